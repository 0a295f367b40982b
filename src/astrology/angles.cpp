#include "astrology/angles.hpp"

#include "frames/nutation.hpp"

namespace tovra::native {

namespace {

// Of a candidate longitude c and its opposite, the one nearer to the target t; a tie keeps c.
double nearer_of_pair(double c, double t) {
    const double o = norm360(c + 180.0);
    return arc_distance(o, t) < arc_distance(c, t) ? o : c;
}

// Hour angle of an ecliptic longitude, degrees in [0, 360).
double hour_angle(double lon_deg, double armc, double cos_eps) {
    const double l = lon_deg * kDegToRad;
    const double ra = std::atan2(std::sin(l) * cos_eps, std::cos(l)) * kRadToDeg;
    return norm360(armc - ra);
}

// Hour angle in (0, 180) degrees: the point lies west of the meridian.
bool west_of_meridian(double lon_deg, double armc, double cos_eps) {
    const double ha = hour_angle(lon_deg, armc, cos_eps);
    return ha > 0.0 && ha < 180.0;
}

// Hour angle in (180, 360) degrees: the point lies east of the meridian.
bool east_of_meridian(double lon_deg, double armc, double cos_eps) {
    const double ha = hour_angle(lon_deg, armc, cos_eps);
    return ha > 180.0 && ha < 360.0;
}

// Of a candidate longitude c and its opposite, the one on the given side of the meridian when
// exactly one of them is; otherwise the one nearer to the target t.
double side_or_nearer(double c, double armc, double cos_eps, bool (*on_side)(double, double, double), double t) {
    const double o = norm360(c + 180.0);
    const bool c_on = on_side(c, armc, cos_eps);
    const bool o_on = on_side(o, armc, cos_eps);
    return norm360(c_on != o_on ? (c_on ? c : o) : nearer_of_pair(c, t));
}

}  // namespace

double mc_from_armc(double armc, double obliquity) {
    const double a = armc * kDegToRad;
    const double e = obliquity * kDegToRad;
    return norm360(std::atan2(std::sin(a), std::cos(a) * std::cos(e)) * kRadToDeg);
}

double asc_from_armc(double armc, double obliquity, double lat) {
    const double a = armc * kDegToRad;
    const double e = obliquity * kDegToRad;
    const double phi = lat * kDegToRad;
    const double c =
        norm360(std::atan2(-std::cos(a), std::sin(a) * std::cos(e) + std::sin(e) * std::tan(phi)) * kRadToDeg);
    // Beyond the polar circles nearness to ARMC + 90 can pick the setting intersection; the
    // rising one is east of the meridian, which decides whenever exactly one candidate is.
    return side_or_nearer(c, armc, std::cos(e), east_of_meridian, norm360(armc + 90.0));
}

double vertex_from_armc(double armc, double obliquity, double lat) {
    const double a = armc * kDegToRad;
    const double e = obliquity * kDegToRad;
    const double phi = lat * kDegToRad;
    const double sin_phi = std::sin(phi);
    if (std::fabs(sin_phi) < 1e-9) {
        // On the equator the prime vertical is the equator itself and meets the ecliptic at
        // the equinoxes: the one west of the meridian, as just off the equator. With ARMC 0 or
        // 180 (both on the meridian) or not finite, neither is, and 0.0 stands.
        return norm360(armc) > 180.0 ? 180.0 : 0.0;
    }
    const double c = norm360(
        std::atan2(-std::cos(a), std::sin(a) * std::cos(e) - (std::cos(phi) / sin_phi) * std::sin(e)) * kRadToDeg);
    // Nearness to ARMC - 90 picks the wrong one of the pair where the vertex lies near the
    // zenith or nadir (|lat| below the obliquity); the side of the meridian decides instead
    // whenever exactly one candidate lies west of it.
    return side_or_nearer(c, armc, std::cos(e), west_of_meridian, norm360(armc - 90.0));
}

double east_point_from_armc(double armc, double obliquity) {
    const double theta = norm360(armc + 90.0) * kDegToRad;
    const double e = obliquity * kDegToRad;
    return norm360(std::atan2(std::sin(theta) * std::cos(e), std::cos(theta)) * kRadToDeg);
}

LocalAngles reduce_local_angles(double jd_ut, double jd_tt, double lat, double lon) {
    const NutationPair nutation = compute_nutation_2000a(jd_tt);
    const double dpsi = nutation.first * kRadToDeg;
    const double deps = nutation.second * kRadToDeg;
    const double eps = mean_obliquity_p03(jd_tt) + deps;
    // Apparent sidereal time summed as nutation, complementary terms, then mean sidereal time;
    // the stand-alone sidereal time adds the same three in another order (last-bit differences).
    const double gmst = greenwich_mean_sidereal_time(jd_ut);
    const double terms = equinox_complementary_terms(jd_ut);
    const double gast = dpsi * std::cos(eps * kDegToRad) + terms / 3600.0 + reduce360(gmst);
    LocalAngles r;
    r.armc = norm360(reduce360(gast) + lon);
    r.true_obliquity = eps;
    r.nutation_longitude = dpsi;
    r.mc = mc_from_armc(r.armc, eps);
    r.asc = asc_from_armc(r.armc, eps, lat);
    r.vertex = vertex_from_armc(r.armc, eps, lat);
    r.east_point = east_point_from_armc(r.armc, eps);
    return r;
}

}  // namespace tovra::native
