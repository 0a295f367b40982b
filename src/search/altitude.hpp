// Topocentric altitude of an evaluator's body for a ground observer, and the time at which the
// Sun reaches a given altitude within a half-day window. Epochs: jd_ut a UT Julian date, the
// evaluators read at TT = UT + delta_t / 86400 (delta_t in seconds). Positions in km in the
// GCRS, the Earth evaluator's velocity in km/day. Degrees in and out; pressure in millibar,
// temperature in degrees Celsius. No state of its own; the evaluators' own caches and the
// calling thread's nutation ring are the only shared things touched.
#pragma once

#include <optional>

#include "core/evaluator.hpp"
#include "core/vec.hpp"
#include "frames/nutation.hpp"

namespace tovra::native {

// The position of `e` at jd (TT), km.
Vec3 position_at(IEvaluator& e, double jd);

// The target's position at TT jd_tt, with annual aberration by `earth`'s velocity when `earth` is
// given (null: none) and the position is longer than 1e-10 km; its length is kept.
Vec3 aberrated_position(IEvaluator& target, IEvaluator* earth, double jd_tt);

// Altitude in degrees: optional annual aberration from `earth` (null: none), precession-bias and
// nutation to the true equator of date, apparent sidereal time, an observer at zero height on
// the ellipsoid, and refraction when asked and the unrefracted altitude is above -5 degrees.
// Errors of the evaluators and of the nutation series propagate. When refraction is applied, a
// finite temperature_c at or below -273.15 throws std::invalid_argument.
double target_topocentric_altitude(IEvaluator& target, double jd_ut, double lat_deg, double lon_deg,
                                   double pressure_mbar, double temperature_c, bool use_refraction, double delta_t,
                                   IEvaluator* earth);

// The unrefracted altitude and what a caller needs to bound how much the nutation could move it.
struct UnrefractedAltitude {
    double altitude = 0.0;        // degrees
    Vec3 position{};              // the target's GCRS position at TT, aberrated when `earth` is given, km
    double sin_obliquity = 0.0;   // |sin| of the mean obliquity of date
    double distance_ratio = 0.0;  // |geocentric position| / |topocentric position|
    double observer_ratio = 0.0;  // |observer| / |topocentric position|
    double declination = 0.0;     // topocentric, degrees
};

// The altitude of target_topocentric_altitude without refraction, with the nutation given
// (radians) instead of computed when `nutation` is not null; with nutation null, the same bits.
UnrefractedAltitude unrefracted_altitude(IEvaluator& target, double jd_ut, double lat_deg, double lon_deg,
                                         double delta_t, IEvaluator* earth, const NutationPair* nutation);

// The solve's objective: the Sun's unrefracted altitude at t minus target_alt.
double sun_altitude_offset(IEvaluator& sun, double t, double lat_deg, double lon_deg, double target_alt,
                           double delta_t, IEvaluator* earth);

// The UT Julian date in [jd_midnight, jd_midnight + 0.5] (morning) or [jd_midnight + 0.5,
// jd_midnight + 1] (evening) at which the Sun's unrefracted altitude is target_alt, crossed the
// right way (rising in the morning, setting in the evening). When the window's ends bracket the
// target that way, the root between them; otherwise, when the Sun turns inside the window (a
// culmination just after its start or just before its end) and reaches the target there, the
// crossing between that turn and the other end. Errors while taking the two end altitudes
// propagate; any error inside the solve gives no result.
std::optional<double> find_sun_at_alt(IEvaluator& sun, double jd_midnight, double lat_deg, double lon_deg,
                                      double target_alt, bool morning, double delta_t, IEvaluator* earth);

}  // namespace tovra::native
