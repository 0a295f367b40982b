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

// The lowest and the highest altitude, degrees, that a body can have over a window.
struct AltitudeRange {
    double lowest = 0.0;
    double highest = 0.0;
};

// A sound range of the body's unrefracted topocentric altitude over the UT window [t0, t1], from
// its two ends, or nothing where no sound range is had. Given:
//   at_t0, at_t1  unrefracted_altitude(body, t0 or t1, lat_deg, lon, delta_t, earth, nutation)
//                 for any longitude, with the same arguments here, and a nutation (computed or
//                 given) of the caller's choice at each end;
//   declination_slack_deg  how far, at most, the nutation the caller means at any epoch inside
//                 can turn a direction away from where the nutation of either end turns it
//                 (for ends and epochs all taken with the series' own nutation: twice the sum
//                 of its bounds on |delta psi| and |delta epsilon|), degrees.
// Returned: a range holding the altitude unrefracted_altitude would compute, rounding included,
// at every epoch of [t0, t1] (at any longitude) with such a nutation. It is decided from the
// body's declination of date at the two ends and how far it can move in between:
//  1. the body's motion_bound over the TT window gives its displacement, and its least
//     distance from the two end distances; no bound, or a displacement too large for its
//     distance (the direction no longer bounded), gives nothing;
//  2. annual aberration, when `earth` is given, turns a direction by at most |v| / c from the
//     Earth evaluator's velocity bound, at each end and inside (no bound: nothing);
//  3. the mean frame of date turns at most at the precession's rate bound, valid within 50
//     centuries of J2000 (outside them: nothing), and the nutation by the caller's slack;
//  4. the observer's parallax moves the topocentric direction by at most asin(|O| / distance)
//     at each end and inside;
//  5. every declination inside then lies within the sum of 1-4 of both ends' declinations, and
//     over every hour angle the altitude lies in [|lat + dec| - 90, 90 - |lat - dec|]; the
//     declination band must keep clear of the poles, where its arcsine loses its accuracy;
//  6. explicit allowances cover the rounding of the directions, the declination and the
//     altitude's arcsine, which grows near the zenith and the nadir.
// Reads the evaluators' motion bounds only; evaluates nothing and throws nothing.
std::optional<AltitudeRange> altitude_range_over(const IEvaluator& body, const IEvaluator* earth, double t0,
                                                 double t1, double lat_deg, double delta_t,
                                                 const UnrefractedAltitude& at_t0, const UnrefractedAltitude& at_t1,
                                                 double declination_slack_deg);

// The UT Julian date in [jd_midnight, jd_midnight + 0.5] (morning) or [jd_midnight + 0.5,
// jd_midnight + 1] (evening) at which the Sun's unrefracted altitude is target_alt, crossed the
// right way (rising in the morning, setting in the evening). When the window's ends bracket the
// target that way, the root between them; otherwise, when the Sun turns inside the window (its
// culmination or lower culmination anywhere inside, hours from either end at some longitudes)
// and reaches the target there, the crossing between that turn and the other end. Whether the
// Sun can reach the target at all is first decided by altitude_range_over, with the nutation
// series' bound; only where that range leaves a crossing possible does the turn search run, and
// the result is the same either way. Errors while taking the two end altitudes propagate; any
// error inside the solve gives no result.
std::optional<double> find_sun_at_alt(IEvaluator& sun, double jd_midnight, double lat_deg, double lon_deg,
                                      double target_alt, bool morning, double delta_t, IEvaluator* earth);

// find_sun_at_alt with the reach decision switched on or off, telling whether it decided the
// window (null `decided`: not told). Off, it is the solve with the turn search on every window
// whose ends do not bracket the target; for tests and benchmarks that compare the two.
std::optional<double> find_sun_at_alt_deciding(IEvaluator& sun, double jd_midnight, double lat_deg, double lon_deg,
                                               double target_alt, bool morning, double delta_t, IEvaluator* earth,
                                               bool decide_reach, bool* decided);

}  // namespace tovra::native
