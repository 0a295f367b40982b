// Heliacal rising and setting of a star, day by day, for a place on the Earth: a morning counts
// as visible when the star stands west of the Sun in true ecliptic longitude of date and, when
// the Sun's unrefracted altitude is minus the arcus visionis, the star's unrefracted altitude is
// above -0.5667 degrees. UT Julian dates, delta_t in seconds (varying linearly by
// delta_t_rate_seconds_per_day from jd_start), degrees. The star, Sun and Earth evaluators give
// GCRS positions in km (the Earth also its velocity in km/day, for the Sun's annual aberration).
// No state of its own; a NutationEpochCache passed in is shared under its own mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/evaluator.hpp"
#include "frames/nutation.hpp"

namespace tovra::native {

// Altitude of the star's top edge at the threshold of visibility, degrees.
constexpr double kStarVisibleAltitude = -0.5667;

struct HeliacalEvent {
    std::string event_kind;  // "heliacal_rising" or "heliacal_setting"
    double jd_ut = 0.0;      // the Sun at minus the arcus visionis on the event's morning
    bool is_found = false;
    double arcus_visionis = 0.0;  // degrees
    double elongation = 0.0;      // signed, at local noon of that day, degrees
    double star_altitude = 0.0;   // at jd_ut, no refraction, no aberration, degrees
    std::int32_t day_offset = 0;  // index of the day in the search, from 0
};

// Star minus Sun true ecliptic longitude of date at TT = jd_ut + delta_t / 86400, in (-180, 180]:
// negative when the star is west of the Sun. With `earth`, the Sun alone is aberrated. Nutation
// from `cache` when given, else from the calling thread's ring.
double heliacal_signed_elongation(IEvaluator& star, IEvaluator& sun, double jd_ut, double delta_t, IEvaluator* earth,
                                  NutationEpochCache* cache);

// Required arcus visionis in degrees from the magnitude, the limiting magnitude and the
// extinction coefficient; at least 3.
double arcus_visionis(double mag, double limiting_mag, double extinction_k);

// The result is that of testing every morning with the nutation; without a NutationEpochCache
// most mornings are decided without computing it, from margins that the registered series bounds
// (heliacal.cpp), and the event's own morning is always tested exactly.
// Throw std::invalid_argument on a bad argument, in the documented order, before any evaluation.
// search_days bounds the days tested, one morning a day; the search ends at the first event, and
// at an evaluator's error (a kernel Sun ends it at its coverage), so a large count may stand for
// "no limit".
HeliacalEvent search_heliacal_rising(IEvaluator& star, IEvaluator& sun, double jd_start, double lat, double lon,
                                     double arcus_visionis_val, std::int32_t search_days, double delta_t,
                                     IEvaluator* earth, double delta_t_rate_seconds_per_day,
                                     NutationEpochCache* cache);

HeliacalEvent search_heliacal_setting(IEvaluator& star, IEvaluator& sun, double jd_start, double lat, double lon,
                                      double arcus_visionis_val, std::int32_t search_days, double delta_t,
                                      IEvaluator* earth, double setting_elongation_threshold,
                                      double setting_visibility_factor, double delta_t_rate_seconds_per_day,
                                      NutationEpochCache* cache);

}  // namespace tovra::native
