// Coordinate conversions; see conversions.hpp.
#include "frames/conversions.hpp"

#include <cmath>

#include "frames/precession.hpp"

namespace tovra::native {

namespace {

// x - 360 floor(x / 360), then 0 when rounding left it outside [0, 360); NaN passes.
double reduce_longitude(double deg) {
    // Examples: -30 gives -30 - 360·(-1) = 330, and 720 gives 0. For -1e-20 the sum rounds to
    // exactly 360, which the next line folds to 0.
    double r = deg - 360.0 * std::floor(deg / 360.0);
    if (r < 0.0 || r >= 360.0) r = 0.0;
    return r;
}

// Clamped to [-1, 1]; NaN passes.
double clamp_unit(double x) {
    // Rounding can push v.z / r, or a computed sine, slightly past ±1, where asin would return
    // NaN.
    if (x > 1.0) return 1.0;
    if (x < -1.0) return -1.0;
    return x;
}

// a is the angle in the xy-plane from +x and b the angle above that plane. d scales the unit
// vector, so a negative d points the opposite way.
Vec3 angles_to_vec3(double a_deg, double b_deg, double d) {
    const double a = a_deg * kDegToRad;
    const double b = b_deg * kDegToRad;
    const double cb = std::cos(b);
    return Vec3{d * cb * std::cos(a), d * cb * std::sin(a), d * std::sin(b)};
}

std::tuple<double, double, double> vec3_to_angles(const Vec3& v, bool reduce) {
    const double s = dot(v, v);
    // A zero vector has no direction, and returning zeros here avoids the 0/0 in v.z / r.
    if (s == 0.0) return {0.0, 0.0, 0.0};
    const double r = std::sqrt(s);
    double lon = std::atan2(v.y, v.x) * kRadToDeg;
    // Without reduce, the longitude keeps atan2's range; vec3_to_lonlat_signed relies on that.
    if (reduce) lon = reduce_longitude(lon);
    const double lat = std::asin(clamp_unit(v.z / r)) * kRadToDeg;
    return {lon, lat, r};
}

}  // namespace

Vec3 radec_to_vec3(double ra_deg, double dec_deg, double dist) { return angles_to_vec3(ra_deg, dec_deg, dist); }

Vec3 lonlat_to_vec3(double lon_deg, double lat_deg, double dist) { return angles_to_vec3(lon_deg, lat_deg, dist); }

Vec3 geodetic_to_cartesian_wgs84(double lon_deg, double lat_deg, double elevation_m) {
    const double lam = lon_deg * kDegToRad;
    const double phi = lat_deg * kDegToRad;
    // Elevation in metres is converted to km to match the radius, which is given in km.
    const double h = elevation_m / 1000.0;
    const double sphi = std::sin(phi);
    // n is the prime-vertical radius of curvature. It equals the equatorial radius at the equator
    // and grows with |latitude| because e² > 0.
    const double n = kWgs84EquatorialRadiusKm / std::sqrt(1.0 - kWgs84EccentricitySquared * (sphi * sphi));
    const double cphi = std::cos(phi);
    // z uses n(1 - e²) instead of n, so a point at h = 0 lies on the flattened ellipsoid rather
    // than on a sphere of radius n.
    return Vec3{(h + n) * cphi * std::cos(lam), (h + n) * cphi * std::sin(lam),
                (n * kWgs84OneMinusEccentricitySquared + h) * sphi};
}

std::tuple<double, double, double> vec3_to_radec(const Vec3& v) { return vec3_to_angles(v, true); }

// This is the same computation as vec3_to_radec; only the names of the angles differ.
std::tuple<double, double, double> vec3_to_lonlat(const Vec3& v) { return vec3_to_angles(v, true); }

std::tuple<double, double, double> vec3_to_lonlat_signed(const Vec3& v) { return vec3_to_angles(v, false); }

std::tuple<double, double> ecliptic_to_equatorial(double lon_deg, double lat_deg, double obliquity_deg) {
    const double lam = lon_deg * kDegToRad;
    const double bet = lat_deg * kDegToRad;
    const double eps = obliquity_deg * kDegToRad;
    const double se = std::sin(eps);
    const double ce = std::cos(eps);
    const double sl = std::sin(lam);
    const double sin_dec = clamp_unit(std::sin(bet) * ce + std::cos(bet) * se * sl);
    // A rotation about the x-axis by ε. Using atan2 with cos λ as the x part keeps the quadrant: λ
    // = 180°, β = 0 gives ra ≈ 180°.
    const double ra = std::atan2(sl * ce - std::tan(bet) * se, std::cos(lam));
    return {reduce_longitude(ra * kRadToDeg), std::asin(sin_dec) * kRadToDeg};
}

std::tuple<double, double> equatorial_to_ecliptic(double ra_deg, double dec_deg, double obliquity_deg) {
    const double alp = ra_deg * kDegToRad;
    const double del = dec_deg * kDegToRad;
    const double eps = obliquity_deg * kDegToRad;
    const double se = std::sin(eps);
    const double ce = std::cos(eps);
    const double sa = std::sin(alp);
    const double sin_lat = clamp_unit(std::sin(del) * ce - std::cos(del) * se * sa);
    // The same rotation with ε reversed, so converting one way and back returns the inputs up to
    // rounding.
    const double lon = std::atan2(std::tan(del) * se + sa * ce, std::cos(alp));
    return {reduce_longitude(lon * kRadToDeg), std::asin(sin_lat) * kRadToDeg};
}

}  // namespace tovra::native
