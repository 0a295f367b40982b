/*
 * Implements the scalar primary-direction geometry. A significator's pole height comes either from
 * the Regiomontanus construction, which scales sin(latitude) by the Campanus-Regiomontanus sine
 * value, or from the Topocentric ratio of distance from the meridian to semi-arc.
 * under_pole_arc_native then turns that pole into a W value for each point and takes their
 * difference modulo 360. Every asin argument passes through clamp_spherical_argument, so rounding
 * just past ±1 is absorbed while real excess raises. The Placidian functions are plain piecewise
 * arithmetic on semi-arcs.
 */
#include "astrology/directions.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "astrology/angles.hpp"

namespace tovra::native {

namespace {

// These labels become the message prefixes through clamp_spherical_argument.
constexpr const char* kPoleLabel = "Campanus-Regiomontanus pole";
constexpr const char* kObliqueLabel = "Oblique ascension under pole";

bool finite(double x) { return std::isfinite(x); }

}  // namespace

double clamp_spherical_argument(const char* label, double x) {
    if (!finite(x)) throw std::invalid_argument(std::string(label) + " requires a finite spherical argument");
    // The 1e-12 tolerance absorbs rounding only: 1.0000000000005 clamps to 1, while 1.00001 raises
    // domain_error.
    if (std::fabs(x) > 1.000000000001) throw std::domain_error(std::string(label) + " has no real spherical solution");
    return x < -1.0 ? -1.0 : (x > 1.0 ? 1.0 : x);
}

double campanus_regio_sin_zenith_distance(double dec, double ha, double geo_lat) {
    if (!finite(geo_lat) || std::fabs(geo_lat) >= 90.0) {
        throw std::invalid_argument("Campanus-Regiomontanus geometry requires geographic latitude in (-90, 90)");
    }
    if (!finite(dec) || !finite(ha)) {
        throw std::invalid_argument("Campanus-Regiomontanus geometry requires finite equatorial coordinates");
    }
    const double h_ = ha * kDegToRad, d = dec * kDegToRad, p = geo_lat * kDegToRad;
    // a = sin H cos d and b = cos φ cos d cos H + sin d sin φ; dividing |a| by hypot(a, b) gives a
    // value in [0, 1] whatever the signs, with no quadrant branch.
    const double a = std::sin(h_) * std::cos(d);
    const double b = std::cos(p) * std::cos(d) * std::cos(h_) + std::sin(d) * std::sin(p);
    const double h = std::hypot(a, b);
    // Only when both a and b vanish; for example ha 90, dec 0 gives a = 1, b = 0 and the result 1.
    if (h <= 1e-15) {
        // The celestial pole seen from the equator lies on every circle through the horizon's
        // north and south points.
        if (std::fabs(dec) >= 89.999999999 && std::fabs(geo_lat) <= 1e-9) return 1.0;
        throw std::domain_error("Campanus-Regiomontanus house circle is singular at the horizon axis");
    }
    return std::fabs(a) / h;
}

double regiomontanus_pole_height(double dec, double ha, double geo_lat) {
    const double z = campanus_regio_sin_zenith_distance(dec, ha, geo_lat);
    // Because z lies in [0, 1], the pole keeps the latitude's sign and is at most |lat| in size:
    // at lat 45, z = 1 gives 45 and z = 0 gives 0.
    return std::asin(clamp_spherical_argument(kPoleLabel, std::sin(geo_lat * kDegToRad) * z)) * kRadToDeg;
}

double topocentric_pole_height(double ha, double dsa, double nsa, bool upper, double geo_lat) {
    if (!finite(geo_lat) || std::fabs(geo_lat) >= 90.0) {
        throw std::invalid_argument("Topocentric pole requires geographic latitude in (-90, 90)");
    }
    // The hour angle is checked only for being finite; its sign is dropped by the fabs below.
    if (!finite(std::fabs(ha))) throw std::invalid_argument("Topocentric pole requires finite equatorial coordinates");
    const double s = upper ? dsa : nsa;
    // This also rejects zero and negative semi-arcs of the chosen half.
    if (s <= 1e-9) throw std::domain_error("Topocentric pole requires a non-zero semi-arc");
    // k is the distance from the meridian on the chosen half. With lat 45, upper, ha 30 and dsa
    // 90: tan 45 · 30/90 = 1/3, so the pole is atan(1/3) ≈ 18.43.
    const double k = upper ? std::fabs(ha) : 180.0 - std::fabs(ha);
    return std::atan(std::tan(geo_lat * kDegToRad) * (k / s)) * kRadToDeg;
}

double under_pole_w(double ra, double dec, double pole_deg, bool is_eastern) {
    // The tangents are computed here so that this path and callers that reuse them go through
    // identical code.
    return under_pole_w_with_tangents(ra, dec, pole_deg, is_eastern, std::tan(pole_deg * kDegToRad),
                                      std::tan(dec * kDegToRad));
}

double under_pole_w_with_tangents(double ra, double dec, double pole_deg, bool is_eastern, double tan_pole,
                                  double tan_dec) {
    if (!finite(ra) || !finite(dec) || !finite(pole_deg)) {
        throw std::invalid_argument("Oblique ascension under pole requires finite coordinates");
    }
    // With pole 45 and dec 45, x = 1 and ad = 90; with pole 60 and dec 60, x = 3 and the call
    // raises domain_error.
    const double x = tan_pole * tan_dec;
    const double ad = std::asin(clamp_spherical_argument(kObliqueLabel, x)) * kRadToDeg;
    // Eastern points subtract, western points add: ra 10 with ad 20 gives 350 when eastern and 30
    // when western.
    return is_eastern ? norm360(ra - ad) : norm360(ra + ad);
}

double under_pole_arc_native(double sig_ra, double sig_dec, bool sig_is_eastern, double prom_ra, double prom_dec,
                             double pole_deg) {
    const double w_sig = under_pole_w(sig_ra, sig_dec, pole_deg, sig_is_eastern);
    const double w_prom = under_pole_w(prom_ra, prom_dec, pole_deg, sig_is_eastern);
    // W_sig 350 and W_prom 10 give an arc of 20, not -340.
    return norm360(w_prom - w_sig);
}

double regiomontanus_under_pole_arc(double sig_ra, double sig_dec, double sig_ha, bool sig_is_eastern,
                                    double prom_ra, double prom_dec, double geo_lat) {
    // The pole is taken from the significator's own declination and hour angle, and the promissor
    // is measured under it.
    const double pole = regiomontanus_pole_height(sig_dec, sig_ha, geo_lat);
    return under_pole_arc_native(sig_ra, sig_dec, sig_is_eastern, prom_ra, prom_dec, pole);
}

double topocentric_under_pole_arc(double sig_ra, double sig_dec, double sig_ha, double sig_dsa, double sig_nsa,
                                  bool sig_upper, bool sig_is_eastern, double prom_ra, double prom_dec,
                                  double geo_lat) {
    const double pole = topocentric_pole_height(sig_ha, sig_dsa, sig_nsa, sig_upper, geo_lat);
    return under_pole_arc_native(sig_ra, sig_dec, sig_is_eastern, prom_ra, prom_dec, pole);
}

double placidian_required_ha(double f, double dsa, double nsa) {
    // Inside the diurnal semi-arc the fraction scales linearly: f = 0.5 with dsa 100 gives 50.
    if (std::fabs(f) <= 1.0) return f * dsa;
    // Beyond the horizon the excess runs through the nocturnal semi-arc: f = 1.5 with dsa 100 and
    // nsa 80 gives 140.
    if (f > 1.0) return dsa + (f - 1.0) * nsa;
    // Mirror image for f < -1: f = -1.5 gives -140.
    return -dsa - (-1.0 - f) * nsa;
}

double placidian_mundane_arc(double sig_f, double prom_ha, double prom_dsa, double prom_nsa) {
    // A required hour angle of 50 against a promissor at ha 80 gives norm360(-30) = 330.
    return norm360(placidian_required_ha(sig_f, prom_dsa, prom_nsa) - prom_ha);
}

}  // namespace tovra::native
