// Earth rotation angle, Greenwich mean and apparent sidereal time, the relativistic aberration
// formula, the first-order frame bias as a function and plain 3x3 products. Sidereal times take a
// UT Julian date (also where the IAU 2006 expression asks for TT: the date is not split) and
// return degrees; aberration takes km and km/day. Pure functions: no state, any thread.
#pragma once

#include "core/vec.hpp"

namespace tovra::native {

// Speed of light in km/day, and its reciprocal in day/km.
inline constexpr double kSpeedOfLightKmPerDay = 25902068371.199997;
inline constexpr double kInverseSpeedOfLightDayPerKm = 3.860695546274908e-11;

// x - 360 floor(x / 360), with no further correction (a tiny negative x gives 360).
double reduce360(double x);

// Degrees in [0, 360).
double earth_rotation_angle(double jd_ut);
// Degrees, reduce360.
double greenwich_mean_sidereal_time(double jd_ut);
// Complementary terms of the equation of the equinoxes at a UT Julian date, arcseconds.
double equinox_complementary_terms(double jd_ut);
// nutation_longitude (delta psi) and obliquity in degrees; result in degrees, reduce360.
double apparent_sidereal_time(double jd_ut, double nutation_longitude, double obliquity);

Mat3 rotation_matrix_multiply(const Mat3& a, const Mat3& b);
Vec3 rotation_matrix_apply(const Mat3& m, const Vec3& v);

// How the observer's velocity becomes beta: divided by c, or multiplied by 1/c. The two differ
// in the last bit; each caller names the one it is specified with.
enum class BetaForm { divide_by_c, times_inverse_c };

Vec3 aberration_beta(const Vec3& velocity_km_per_day, BetaForm form);

// The system's one aberration formula, for a position (any length unit) and a dimensionless
// beta: u = p/|p|, f = u.beta, gamma = 1/sqrt(1 - beta.beta), h = 1 + f/(gamma + 1),
// w = (u + h beta) / ((1 + f) gamma); the result is |p| w / |w|. A position shorter than 1e-10
// is returned unchanged (a NaN length is not).
Vec3 apply_aberration(const Vec3& position, const Vec3& beta);

// apply_aberration with beta = velocity / c (velocity in km/day).
Vec3 apply_aberration_velocity(const Vec3& position, const Vec3& velocity_km_per_day);

// B . p: GCRS to the mean equator and equinox of J2000 (see frame_bias_matrix).
Vec3 apply_frame_bias(const Vec3& position);

}  // namespace tovra::native
