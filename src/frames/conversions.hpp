// Spherical angles to and from Vec3, WGS-84 geodetic to Earth-fixed Cartesian, and ecliptic to
// and from equatorial angles for a given obliquity. Degrees in and out; distances in the
// caller's unit, except the geodetic conversion (metres in, km out). Nothing is validated:
// non-finite inputs give the corresponding floating-point results.
#pragma once

#include <tuple>

#include "core/vec.hpp"

namespace tovra::native {

// WGS-84 as the topocentric evaluator and the geodetic conversion use it.
inline constexpr double kWgs84EquatorialRadiusKm = 6378.137;
inline constexpr double kWgs84EccentricitySquared = 0.0066943799901413165;
inline constexpr double kWgs84OneMinusEccentricitySquared = 0.9933056200098587;

// (d cos b cos a, d cos b sin a, d sin b).
Vec3 radec_to_vec3(double ra_deg, double dec_deg, double dist = 1.0);
Vec3 lonlat_to_vec3(double lon_deg, double lat_deg, double dist = 1.0);

// Longitude first, latitude second; the result in km.
Vec3 geodetic_to_cartesian_wgs84(double lon_deg, double lat_deg, double elevation_m = 0.0);

// (longitude in [0, 360), latitude, length); a zero vector gives (0, 0, 0).
std::tuple<double, double, double> vec3_to_radec(const Vec3& v);
std::tuple<double, double, double> vec3_to_lonlat(const Vec3& v);
// As vec3_to_lonlat with the longitude of atan2, in (-180, 180] (-180 for y = -0, x < 0).
std::tuple<double, double, double> vec3_to_lonlat_signed(const Vec3& v);

// (ra in [0, 360), dec) and (lon in [0, 360), lat).
std::tuple<double, double> ecliptic_to_equatorial(double lon_deg, double lat_deg, double obliquity_deg);
std::tuple<double, double> equatorial_to_ecliptic(double ra_deg, double dec_deg, double obliquity_deg);

}  // namespace tovra::native
