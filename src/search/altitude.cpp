// Topocentric altitude and the Sun-altitude solve; see altitude.hpp. The operations run in the
// order written so that results reproduce bit for bit.
#include "search/altitude.hpp"

#include <cmath>
#include <memory>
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

// The allowances of altitude_range_over (see its notes in altitude.hpp).
// Relative rounding of a vector's length through aberration, rotation and scaling: a few ulps,
// taken as 1e-14.
constexpr double kLengthRounding = 1e-14;
// The largest displacement-to-distance (and observer-to-distance) ratio accepted: beyond it a
// direction is no longer usefully bounded.
constexpr double kMaxChord = 0.25;
// Annual aberration turns a direction by at most |beta| / (1 - |beta|) <= 1.02 |beta| for
// |beta| <= 0.01 (a velocity that large is no Earth's).
constexpr double kMaxBeta = 0.01;
constexpr double kAberrationTurnPerBeta = 1.02;
// The computed declination against the exact one of its own direction: the two frame products,
// the division by the AU, the observer's subtraction and the arcsine of z / |d| each round by a
// few ulps, amplified by 1 / cos(dec) <= 573 within kMaxDeclination; 1e-10 radian covers all
// with a wide margin, at both ends.
constexpr double kDeclinationRounding = 1e-10;
constexpr double kMaxDeclination = 89.9 * kDegToRad;
// cos H * (cos(phi) * cos(dec)) + sin(dec) * sin(phi) with its sines and cosines: under ten
// roundings of quantities at most 1, and the bound's own cosine one more.
constexpr double kSineRounding = 4e-15;
// The arcsine and the conversion to degrees, relative; and a floor for results near zero.
constexpr double kAltitudeRounding = 1e-15;
constexpr double kAltitudeFloor = 1e-12;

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

std::optional<AltitudeRange> altitude_range_over(const IEvaluator& body, const IEvaluator* earth, double t0,
                                                 double t1, double lat_deg, double delta_t,
                                                 const UnrefractedAltitude& at_t0, const UnrefractedAltitude& at_t1,
                                                 double declination_slack_deg) {
    if (!(t0 <= t1) || !std::isfinite(t0) || !std::isfinite(t1) || !(std::fabs(lat_deg) <= 90.0) ||
        !(declination_slack_deg >= 0.0) || !std::isfinite(declination_slack_deg))
        return std::nullopt;
    // The TT epochs exactly as unrefracted_altitude forms them: every epoch inside lies between.
    const double tt0 = t0 + delta_t / 86400.0;
    const double tt1 = t1 + delta_t / 86400.0;
    if (!(tt0 <= tt1) || !std::isfinite(tt0) || !std::isfinite(tt1)) return std::nullopt;
    const double span = tt1 - tt0;

    // 1. The body's displacement over any part of the window is speed * dt + jitter, and its
    // distance at least the mean of the two end distances less half the whole displacement
    // (the aberrated end positions keep the length up to a few ulps).
    const std::optional<MotionBound> motion = body.motion_bound(tt0, tt1);
    if (!motion) return std::nullopt;
    const double r0 = at_t0.position.norm() * (1.0 - kLengthRounding);
    const double r1 = at_t1.position.norm() * (1.0 - kLengthRounding);
    const double least = (0.5 * ((r0 + r1) - motion->speed * span) - motion->jitter) * (1.0 - kLengthRounding);
    if (!(least > 0.0) || !std::isfinite(least)) return std::nullopt;
    // Two positions at least `least` from the origin and L apart differ in direction by at most
    // 2 asin(L / (2 least)) <= (L / least) / sqrt(1 - (L / (2 least))^2): linear in L once the
    // largest L of the window is kept well below the distance.
    const double chord = (motion->speed * span + motion->jitter) / (2.0 * least);
    if (!(chord <= kMaxChord)) return std::nullopt;
    const double stretch = (1.0 + kLengthRounding) / std::sqrt(1.0 - chord * chord);
    const double turn_rate = stretch * (motion->speed / least);
    const double turn_jitter = stretch * (motion->jitter / least);

    // 2. Aberration: the direction turned by at most 1.02 |v| / c for |v| / c below 1 %.
    double aberration = 0.0;
    if (earth != nullptr) {
        const std::optional<MotionBound> earth_motion = earth->motion_bound(tt0, tt1);
        if (!earth_motion) return std::nullopt;
        const double beta = earth_motion->velocity * kInverseSpeedOfLightDayPerKm * (1.0 + kLengthRounding);
        if (!(beta <= kMaxBeta)) return std::nullopt;
        aberration = kAberrationTurnPerBeta * beta;
    }

    // 3. The frame of date: the precession's rate over the window's centuries, and the slack.
    const double centuries =
        std::fmax(std::fabs(tt0 - kJ2000), std::fabs(tt1 - kJ2000)) / kDaysPerJulianCentury * (1.0 + 1e-12);
    const double precession_rate = precession_bias_rate_bound(centuries);
    if (!std::isfinite(precession_rate)) return std::nullopt;
    const double slack = declination_slack_deg * kDegToRad * (1.0 + kLengthRounding);

    // 4. Parallax, from an observer no farther than the equatorial radius from the centre.
    const double observer_ratio = kEquatorialRadiusKm * (1.0 + kLengthRounding) / least;
    if (!(observer_ratio <= kMaxChord)) return std::nullopt;
    const double parallax = std::asin(observer_ratio) * (1.0 + kLengthRounding);

    // 5. Every declination inside is within rate * dt + fixed of each end's: at most their mean
    // plus half the window's rate term plus the fixed part, at least their mean less as much.
    const double rate = turn_rate + precession_rate;
    const double fixed = turn_jitter + 2.0 * aberration + 2.0 * parallax + slack + kDeclinationRounding;
    const double dec0 = at_t0.declination * kDegToRad;
    const double dec1 = at_t1.declination * kDegToRad;
    const double middle = 0.5 * (dec0 + dec1);
    const double reach = 0.5 * (rate * span) + fixed;
    const double dec_lo = middle - reach;
    const double dec_hi = middle + reach;
    if (!(dec_lo >= -kMaxDeclination) || !(dec_hi <= kMaxDeclination)) return std::nullopt;
    // sin(alt) = cos H cos(phi) cos(dec) + sin(phi) sin(dec) lies in [-cos(phi + dec), cos(phi - dec)]:
    // highest at the declination nearest phi, lowest at the one nearest -phi.
    const double phi = lat_deg * kDegToRad;
    const double nearest = std::fmin(std::fmax(phi, dec_lo), dec_hi);
    const double farthest = std::fmin(std::fmax(-phi, dec_lo), dec_hi);
    // 6. The computed sine of the altitude is within kSineRounding of the exact one (and of
    // these cosines); the arcsine and the conversion to degrees round the result once more.
    const double sin_hi = std::fmin(1.0, std::cos(phi - nearest) + kSineRounding);
    const double sin_lo = std::fmax(-1.0, -std::cos(phi + farthest) - kSineRounding);
    const double hi = std::asin(sin_hi) * kRadToDeg;
    const double lo = std::asin(sin_lo) * kRadToDeg;
    AltitudeRange range;
    range.highest = hi + std::fabs(hi) * kAltitudeRounding + kAltitudeFloor;
    range.lowest = lo - std::fabs(lo) * kAltitudeRounding - kAltitudeFloor;
    if (!(range.lowest <= range.highest)) return std::nullopt;
    return range;
}

namespace {

// Whether the Sun cannot reach target_alt anywhere in [t0, t1], with the nutation at every
// epoch bounded by the registered series; false wherever that is not shown.
bool sun_cannot_reach(const IEvaluator& sun, const IEvaluator* earth, double t0, double t1, double lat_deg,
                      double delta_t, const UnrefractedAltitude& end0, const UnrefractedAltitude& end1,
                      double target_alt) {
    try {
        const std::shared_ptr<const NutationSeries> series = current_nutation_series().first;
        if (!series) return false;
        const double tt0 = t0 + delta_t / 86400.0;
        const double tt1 = t1 + delta_t / 86400.0;
        const double centuries =
            std::fmax(std::fabs(tt0 - kJ2000), std::fabs(tt1 - kJ2000)) / kDaysPerJulianCentury * (1.0 + 1e-12);
        const NutationPair bound = series->bound(centuries);
        // The nutation at an end and at an epoch inside each turn a direction by at most
        // |delta psi| + |delta epsilon|.
        const double slack = 2.0 * (bound.first + bound.second) * kRadToDeg * (1.0 + kLengthRounding);
        if (!std::isfinite(slack)) return false;
        const std::optional<AltitudeRange> range =
            altitude_range_over(sun, earth, t0, t1, lat_deg, delta_t, end0, end1, slack);
        return range && (target_alt < range->lowest || target_alt > range->highest);
    } catch (...) {
        return false;
    }
}

}  // namespace

std::optional<double> find_sun_at_alt(IEvaluator& sun, double jd_midnight, double lat_deg, double lon_deg,
                                      double target_alt, bool morning, double delta_t, IEvaluator* earth) {
    return find_sun_at_alt_deciding(sun, jd_midnight, lat_deg, lon_deg, target_alt, morning, delta_t, earth, true,
                                    nullptr);
}

std::optional<double> find_sun_at_alt_deciding(IEvaluator& sun, double jd_midnight, double lat_deg, double lon_deg,
                                               double target_alt, bool morning, double delta_t, IEvaluator* earth,
                                               bool decide_reach, bool* decided) {
    if (decided != nullptr) *decided = false;
    const double t0 = morning ? jd_midnight : jd_midnight + 0.5;
    const double t1 = 0.5 + t0;
    // The unrefracted altitudes with the nutation computed: the bits of target_topocentric_altitude.
    const UnrefractedAltitude end0 = unrefracted_altitude(sun, t0, lat_deg, lon_deg, delta_t, earth, nullptr);
    const UnrefractedAltitude end1 = unrefracted_altitude(sun, t1, lat_deg, lon_deg, delta_t, earth, nullptr);
    const double a0 = end0.altitude;
    const double a1 = end1.altitude;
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
    // The window starts at 0h or 12h UT, so at most longitudes the Sun culminates (or reaches its
    // lowest) inside it, hours from either end. From one end the Sun may then first move away from
    // the target and turn inside the window before crossing it the asked way; the crossing then
    // lies between that turn and the other end. Nothing found above is looked for here again.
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
    // Where the Sun cannot reach the target anywhere in the window, the turn would not reach it
    // either: no crossing, decided without the search.
    if (decide_reach && sun_cannot_reach(sun, earth, t0, t1, lat_deg, delta_t, end0, end1, target_alt)) {
        if (decided != nullptr) *decided = true;
        return std::nullopt;
    }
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
