// Topocentric altitude and the Sun-altitude solve; see altitude.hpp. The operations run in the
// order written so that results reproduce bit for bit.
#include "search/altitude.hpp"

#include <cmath>
#include <stdexcept>

#include "core/constants.hpp"
#include "core/solvers.hpp"
#include "core/vec.hpp"
#include "frames/nutation.hpp"
#include "frames/precession.hpp"
#include "frames/sidereal.hpp"

namespace tovra::native {

namespace {

// This observer's ellipsoid carries its own e^2 literal (not the value from the flattening that
// the geodetic conversion uses).
constexpr double kEquatorialRadiusKm = 6378.137;
constexpr double kEccentricitySquared = 0.00669437999014133;
constexpr double kOneMinusEccentricitySquared = 0.9933056200098587;
// Degrees Celsius: the refraction's temperature factor is 283 / (T + 273), so its pole lies at
// -273, not at absolute zero.
constexpr double kTemperatureFactorPoleCelsius = -273.0;

double clamp_unit(double x) {
    if (x > 1.0) x = 1.0;
    if (x < -1.0) x = -1.0;
    return x;
}

}  // namespace

Vec3 position_at(IEvaluator& e, double jd) {
    State6 s{};
    e.evaluate(jd, s);
    return Vec3{s[0], s[1], s[2]};
}

Vec3 aberrated_position(IEvaluator& target, IEvaluator* earth, double jd_tt) {
    Vec3 p = position_at(target, jd_tt);
    if (earth != nullptr) {
        State6 e{};
        earth->evaluate(jd_tt, e);
        if (p.norm() > 1e-10) {
            p = apply_aberration(p, aberration_beta(Vec3{e[3], e[4], e[5]}, BetaForm::times_inverse_c));
        }
    }
    return p;
}

UnrefractedAltitude unrefracted_altitude(IEvaluator& target, double jd_ut, double lat_deg, double lon_deg,
                                         double delta_t, IEvaluator* earth, const NutationPair* nutation) {
    const double jd_tt = jd_ut + delta_t / 86400.0;
    const Vec3 p = aberrated_position(target, earth, jd_tt);

    const double eps_a = mean_obliquity_p03(jd_tt) * kDegToRad;
    const NutationPair nut = nutation != nullptr ? *nutation : compute_nutation_2000a(jd_tt);
    const double dpsi = nut.first;
    const double deps = nut.second;
    const Mat3 pb = precession_bias_matrix(jd_tt);
    const Mat3 n = nutation_matrix(eps_a, dpsi, deps);
    const Vec3 q = Mat3::mul_vec(n, Mat3::mul_vec(pb, p));

    const double gast = apparent_sidereal_time(jd_ut, dpsi * kRadToDeg, (eps_a + deps) * kRadToDeg);
    const double theta = (gast + lon_deg) * kDegToRad;

    const double phi = lat_deg * kDegToRad;
    const double sphi = std::sin(phi);
    const double cphi = std::cos(phi);
    const double n_phi = kEquatorialRadiusKm / std::sqrt(1.0 - kEccentricitySquared * (sphi * sphi));
    const Vec3 observer{n_phi * cphi * std::cos(theta), n_phi * cphi * std::sin(theta),
                        n_phi * kOneMinusEccentricitySquared * sphi};

    const Vec3 d = subtract(divided(q, kKmPerAu), divided(observer, kKmPerAu));
    const double d_norm = d.norm();
    const double dec = std::asin(clamp_unit(d.z / d_norm));
    const double ra = std::atan2(d.y, d.x);
    const double hour_angle = theta - ra;

    const double sin_h = clamp_unit(std::cos(hour_angle) * (cphi * std::cos(dec)) + std::sin(dec) * sphi);
    UnrefractedAltitude out;
    out.altitude = std::asin(sin_h) * kRadToDeg;
    out.position = p;
    out.sin_obliquity = std::fabs(std::sin(eps_a));
    const double q_au = q.norm() / kKmPerAu;
    out.distance_ratio = q_au / d_norm;
    out.observer_ratio = (observer.norm() / kKmPerAu) / d_norm;
    out.declination = dec * kRadToDeg;
    return out;
}

double target_topocentric_altitude(IEvaluator& target, double jd_ut, double lat_deg, double lon_deg,
                                   double pressure_mbar, double temperature_c, bool use_refraction, double delta_t,
                                   IEvaluator* earth) {
    const double h = unrefracted_altitude(target, jd_ut, lat_deg, lon_deg, delta_t, earth, nullptr).altitude;
    if (use_refraction && h > -5.0) {
        // At the factor's pole the altitude is infinite, and below it the refraction changes sign
        // while the result still looks like an altitude. Near -273, T + 273 is exact, so this is
        // the test T + 273 <= 0. A NaN or infinite temperature is left to the arithmetic.
        if (temperature_c <= kTemperatureFactorPoleCelsius && std::isfinite(temperature_c)) {
            throw std::invalid_argument("temperature_c must be above -273 when refraction is applied");
        }
        const double r = (1.02 / std::tan((h + 10.3 / (h + 5.11)) * kDegToRad)) / 60.0 *
                         ((283.0 / (temperature_c + 273.0)) * (pressure_mbar / 1010.0));
        return h + r;
    }
    return h;
}

double sun_altitude_offset(IEvaluator& sun, double t, double lat_deg, double lon_deg, double target_alt,
                           double delta_t, IEvaluator* earth) {
    return target_topocentric_altitude(sun, t, lat_deg, lon_deg, 1013.25, 10.0, false, delta_t, earth) - target_alt;
}

std::optional<double> find_sun_at_alt(IEvaluator& sun, double jd_midnight, double lat_deg, double lon_deg,
                                      double target_alt, bool morning, double delta_t, IEvaluator* earth) {
    const double t0 = morning ? jd_midnight : jd_midnight + 0.5;
    const double t1 = 0.5 + t0;
    const double a0 = target_topocentric_altitude(sun, t0, lat_deg, lon_deg, 1013.25, 10.0, false, delta_t, earth);
    const double a1 = target_topocentric_altitude(sun, t1, lat_deg, lon_deg, 1013.25, 10.0, false, delta_t, earth);
    const ScalarFunction offset = [&](double t) {
        return sun_altitude_offset(sun, t, lat_deg, lon_deg, target_alt, delta_t, earth);
    };
    const bool bracketed = morning ? (a0 <= target_alt && target_alt <= a1) : (a1 <= target_alt && target_alt <= a0);
    if (bracketed) {
        try {
            return brent_root(offset, t0, t1, 1e-10, 100, Objective::pure);
        } catch (...) {
            // An evaluator error at an epoch inside the window counts as not found.
            return std::nullopt;
        }
    }
    if (std::isnan(a0) || std::isnan(a1) || std::isnan(target_alt)) return std::nullopt;
    // The window starts at local mean midnight (or noon), but the Sun's culmination comes up to a
    // quarter of an hour before or after it. Near one end the Sun may then first move away from the
    // target and turn inside the window before crossing it the asked way; the crossing then lies
    // between that turn and the other end. Nothing found above is looked for here again.
    const bool rising = morning;
    const bool below_at_start = a0 <= target_alt;
    const bool below_at_end = a1 <= target_alt;
    // A turn at the start: a minimum for a rise that begins above the target (ends above it too),
    // a maximum for a set that begins below it (and ends below it).
    const bool turn_at_start = rising ? (!below_at_start && !(a1 < target_alt)) : (below_at_start && below_at_end);
    // A turn at the end: a maximum for a rise that ends below the target, a minimum for a set that
    // ends above it.
    const bool turn_at_end = rising ? (below_at_start && a1 < target_alt) : (!(a0 < target_alt) && !below_at_end);
    if (!turn_at_start && !turn_at_end) return std::nullopt;
    // The turn is a minimum when rising from it (or setting into it), a maximum otherwise.
    const bool minimum = turn_at_start == rising;
    try {
        // brent_minimize's tolerance is relative to its abscissa: it runs on the offset from t0.
        const ScalarFunction height = [&](double u) {
            const double v = offset(t0 + u);
            return minimum ? v : -v;
        };
        const double turn = t0 + brent_minimize(height, 0.0, t1 - t0, 1e-10, 100, Objective::pure);
        const double at_turn = offset(turn);
        // The Sun must reach the target at its turn, or there is no crossing the asked way.
        if (minimum ? !(at_turn <= 0.0) : !(at_turn >= 0.0)) return std::nullopt;
        return turn_at_start ? brent_root(offset, turn, t1, 1e-10, 100, Objective::pure)
                             : brent_root(offset, t0, turn, 1e-10, 100, Objective::pure);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace tovra::native
