// Heliacal mornings decided without the nutation; see heliacal_fast.hpp, whose notes the numbers
// here follow.
#include "search/heliacal_fast.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/constants.hpp"
#include "frames/precession.hpp"
#include "search/altitude.hpp"
#include "search/heliacal.hpp"

namespace tovra::native {

namespace {

// Note 1: the reduction into (-180, 180] rounds at about 360 eps on top of the two longitudes,
// degrees; an elongation margin of a degree or more means a body too close to tell apart.
constexpr double kReductionRounding = 1e-9;
constexpr double kMaxElongationMargin = 1.0;

// Note 2: distance ratios up to which the factor 2 of the band holds; a band of this many degrees
// or more decides nothing. The obliquity's sine is widened by kSinObliquitySlack for its
// rounding, the band's own arithmetic by kBandRelativeSlack.
constexpr double kMaxDistanceRatio = 1.01;
constexpr double kMaxObserverRatio = 0.01;
constexpr double kMaxBand = 0.5;
constexpr double kSinObliquitySlack = 1e-6;
constexpr double kBandRelativeSlack = 1e-9;

// Note 3: the rounding allowance of an altitude away from the zenith and nadir (asin there rounds
// far below it: at 89.5 degrees a unit of 1e-16 in the sine moves the angle by 1.3e-14 radian),
// and the arcus visionis up to which the Sun's compared altitudes stay there. Degrees.
constexpr double kAltitudeRounding = 1e-7;
constexpr double kMaxArcusVisionis = 89.0;
// A star at a celestial pole: its declination's asin near 1 rounds at up to sqrt(2 * 4e-16) =
// 2.8e-8 radian = 1.6e-6 degree; six times that. Degrees.
constexpr double kStarRounding = 1e-5;

// Note 4: the latitudes, the Sun's declination and its daily drift in declination within which
// the window's shape holds. Degrees, degrees a day.
constexpr double kMonotoneLatitude = 66.0;
constexpr double kMaxSunDeclination = 30.0;
constexpr double kMaxSunTravel = 2.0;

// Note 5: the search for the crossing. Newton steps stop once the miss is within this fraction of
// the band (the probes then sit 1.5 band / rate away, beyond the crossing's reach by the band and
// the remaining miss), at most kNewtonSteps of them; the probes widen kProbeGrowth-fold up to
// kProbeAttempts times from a start a little over a double's reach; Brent's last bracket around
// the exact moment reaches a few doubles beyond [tlo, thi]. Days where not a fraction.
constexpr double kNewtonTolerance = 0.25;
constexpr int kNewtonSteps = 6;
constexpr double kProbeSpan = 1.5;
constexpr double kProbeFloor = 1e-7;
constexpr int kProbeAttempts = 3;
constexpr double kProbeGrowth = 4.0;
constexpr double kBrentReach = 1e-8;

// Note 6: the zenith's speed among the stars, the Earth's rotation 360.9856 degrees a day with the
// precession of the equinox (0.00014), rounded up; degrees a day.
constexpr double kZenithRate = 361.0;
// The star's own motion, today measured from noon to the morning: its positions must lie this
// many days apart, and the frame's precession adds a floor in degrees a day.
constexpr double kMinMotionSpan = 0.05;
constexpr double kMotionFloor = 0.01;

// The angle between two directions, degrees (generous near 0: acos is avoided).
double separation_of(const Vec3& u, const Vec3& v) {
    const Vec3 c = cross(u, v);
    return std::atan2(c.norm(), dot(u, v)) * kRadToDeg;
}

bool near_enough(const UnrefractedAltitude& a) {
    return a.distance_ratio <= kMaxDistanceRatio && a.observer_ratio <= kMaxObserverRatio;
}

const NutationPair kNoNutation{0.0, 0.0};

}  // namespace

NoonElongation noon_elongation(IEvaluator& star, IEvaluator& sun, IEvaluator* earth, double jd_tt) {
    NoonElongation out;
    out.star = position_at(star, jd_tt);
    const Vec3 u = aberrated_position(sun, earth, jd_tt);
    // One rotation for both: R1(eps_a) . PB, as mean_ecliptic_of_date applies it.
    const Mat3 to_ecliptic =
        Mat3::mul_mat(r1(mean_obliquity_p03(jd_tt) * kDegToRad), precession_bias_matrix(jd_tt));
    const Vec3 ws = Mat3::mul_vec(to_ecliptic, out.star);
    const Vec3 wu = Mat3::mul_vec(to_ecliptic, u);
    double d = std::atan2(ws.y, ws.x) * kRadToDeg - std::atan2(wu.y, wu.x) * kRadToDeg;
    d = d - 360.0 * std::floor(d / 360.0);
    if (d > 180.0) d = d - 360.0;
    out.value = d;
    out.margin = ecliptic_longitude_rounding_deg(ws) + ecliptic_longitude_rounding_deg(wu) + kReductionRounding;
    return out;
}

std::optional<bool> elongation_within(const NoonElongation& e, double lo, double hi) {
    // Note 1: a NaN margin fails here too.
    if (!(e.margin < kMaxElongationMargin)) return std::nullopt;
    const double a = e.value - e.margin;
    const double b = e.value + e.margin;
    if (!(a > -180.0 && b < 180.0) || (a <= 0.0 && b >= 0.0)) return std::nullopt;
    if (a > lo && b < hi) return true;
    if (b < lo || a > hi) return false;
    return std::nullopt;
}

AltitudeBand::AltitudeBand() {
    const auto [series, generation] = current_nutation_series();
    series_ = series;
    generation_ = generation;
}

bool AltitudeBand::usable() const { return series_ && nutation_series_generation() == generation_; }

double AltitudeBand::degrees(double centuries, double sin_obliquity) const {
    // Note 2: twice the tilt, its second-order terms bounded by 4 psi (psi + eps).
    const NutationPair b = series_->bound(centuries);
    const double psi = b.first;
    const double eps = b.second;
    const double tilt = 2.0 * (psi * (sin_obliquity + eps) + eps) + 4.0 * psi * (psi + eps);
    // Note 3.
    return tilt * kRadToDeg * (1.0 + kBandRelativeSlack) + kAltitudeRounding;
}

FastMornings::FastMornings(double lat, double lon, double av, IEvaluator& star, IEvaluator& sun, IEvaluator* earth)
    : lat_(lat), lon_(lon), target_(-av), star_(star), sun_(sun), earth_(earth) {}

std::optional<NoonElongation> FastMornings::noon(double x, double dt) const {
    try {
        return noon_elongation(star_, sun_, earth_, x + 0.5 + dt / 86400.0);
    } catch (...) {
        // An evaluator error: the exact test meets it in its own way.
        return std::nullopt;
    }
}

Verdict FastMornings::rising(double x, double dt, CrossingHint& hint) const {
    if (!usable()) return Verdict::undecided;
    const std::optional<NoonElongation> e = noon(x, dt);
    if (!e) return Verdict::undecided;
    const std::optional<bool> east = elongation_within(*e, 0.0, 180.0);
    if (east && *east) return Verdict::invisible;
    const std::optional<bool> west = elongation_within(*e, -180.0, 0.0);
    if (!west || !*west) return Verdict::undecided;
    return morning(x, dt, e->star, x + 0.5 + dt / 86400.0, hint).verdict;
}

SettingVerdict FastMornings::setting(double x, double dt, double threshold, double stop, double jd_start,
                                     CrossingHint& hint) const {
    if (!usable()) return SettingVerdict::undecided;
    const std::optional<NoonElongation> e = noon(x, dt);
    if (!e) return SettingVerdict::undecided;
    // e < 0 and |e| >= threshold: e in (-180, -threshold].
    const std::optional<bool> far_west = elongation_within(*e, -180.0, -threshold);
    if (!far_west) return SettingVerdict::undecided;
    if (*far_west) {
        const Morning m = morning(x, dt, e->star, x + 0.5 + dt / 86400.0, hint);
        if (m.verdict == Verdict::undecided) return SettingVerdict::undecided;
        if (!m.crossing || m.latest < jd_start) return SettingVerdict::nothing;
        if (!(m.earliest >= jd_start)) return SettingVerdict::undecided;
        return m.verdict == Verdict::visible ? SettingVerdict::candidate : SettingVerdict::nothing;
    }
    const std::optional<bool> close = elongation_within(*e, -stop, stop);
    if (!close) return SettingVerdict::undecided;
    return *close ? SettingVerdict::stops : SettingVerdict::nothing;
}

Morning FastMornings::morning(double x, double dt, const Vec3& star_at_noon, double noon_tt,
                              CrossingHint& hint) const {
    // Notes 3 and 4.
    if (!(std::fabs(lat_) <= kMonotoneLatitude) || !(-target_ <= kMaxArcusVisionis)) return Morning{};
    try {
        return decide(x, dt, star_at_noon, noon_tt, hint);
    } catch (...) {
        return Morning{};
    }
}

Morning FastMornings::decide(double x, double dt, const Vec3& star_at_noon, double noon_tt,
                             CrossingHint& hint) const {
    const auto sun_at = [&](double t) { return unrefracted_altitude(sun_, t, lat_, lon_, dt, earth_, &kNoNutation); };
    const double t0 = x;
    const double t1 = 0.5 + t0;
    // Julian centuries from J2000 beyond every TT epoch of the morning.
    const double centuries =
        (std::fabs(t0 - kJ2000) + 1.0 + std::fabs(dt) / 86400.0) / kDaysPerJulianCentury + 1e-6;
    const UnrefractedAltitude s0 = sun_at(t0);
    const UnrefractedAltitude s1 = sun_at(t1);
    // Note 2.
    if (!near_enough(s0) || !near_enough(s1)) return Morning{};
    // Note 4.
    if (!(std::fabs(s0.declination) <= kMaxSunDeclination && std::fabs(s1.declination) <= kMaxSunDeclination &&
          separation_of(s0.position, s1.position) <= kMaxSunTravel)) {
        return Morning{};
    }
    const double band = band_.degrees(centuries, std::max(s0.sin_obliquity, s1.sin_obliquity) + kSinObliquitySlack);
    if (!(band < kMaxBand)) return Morning{};
    // Note 5: the window's ends.
    if (!(s0.altitude < target_ - band && s1.altitude > target_ + band)) return Morning{};

    // The crossing without the nutation, roughly: its place only sets [tlo, thi], which the two
    // probes then check. Newton steps from the hint's crossing a day later (or from the chord of
    // the window), with the hint's rate (or the chord's).
    const double chord = (s1.altitude - s0.altitude) / (t1 - t0);
    double tc = t0 + (target_ - s0.altitude) / chord;
    double rate = chord;
    if (hint.rate > 0.0 && hint.t + 1.0 > t0 && hint.t + 1.0 < t1) {
        tc = hint.t + 1.0;
        rate = hint.rate;
    }
    hint.rate = 0.0;
    for (int step = 0; step < kNewtonSteps; ++step) {
        const double miss = sun_at(tc).altitude - target_;
        if (!std::isfinite(miss)) return Morning{};
        if (std::fabs(miss) < kNewtonTolerance * band) break;
        tc -= miss / rate;
        if (!(tc > t0 && tc < t1)) return Morning{};
    }
    // Note 5: the probes.
    double half = kProbeSpan * band / rate + kProbeFloor;
    double tlo = 0.0;
    double thi = 0.0;
    bool found = false;
    for (int attempt = 0; attempt < kProbeAttempts && !found; ++attempt, half *= kProbeGrowth) {
        tlo = tc - half;
        thi = tc + half;
        if (!(tlo > t0 && thi < t1)) break;
        const UnrefractedAltitude lo = sun_at(tlo);
        const UnrefractedAltitude hi = sun_at(thi);
        if (!near_enough(lo) || !near_enough(hi)) return Morning{};
        found = lo.altitude < target_ - band && hi.altitude > target_ + band;
        if (found) {
            hint.t = tc;
            hint.rate = (hi.altitude - lo.altitude) / (thi - tlo);
        }
    }
    if (!found) return Morning{};

    // Note 6.
    const UnrefractedAltitude a = unrefracted_altitude(star_, tc, lat_, lon_, dt, nullptr, &kNoNutation);
    if (!near_enough(a) || !std::isfinite(a.altitude)) return Morning{};
    const double jd_tt = tc + dt / 86400.0;
    const double apart = std::fabs(noon_tt - jd_tt);
    if (!(apart > kMinMotionSpan)) return Morning{};
    const double moved = separation_of(star_at_noon, a.position);
    const double motion = 2.0 * moved / apart + kMotionFloor;
    const double rate_bound = kZenithRate * (1.0 + a.observer_ratio) + motion * a.distance_ratio;
    const double reach = std::max(tc - tlo, thi - tc) + kBrentReach;
    const double margin =
        band_.degrees(centuries, a.sin_obliquity + kSinObliquitySlack) + rate_bound * reach + kStarRounding;
    Morning out{Verdict::undecided, true, tlo - kBrentReach, thi + kBrentReach};
    if (a.altitude - margin > kStarVisibleAltitude) out.verdict = Verdict::visible;
    if (a.altitude + margin < kStarVisibleAltitude) out.verdict = Verdict::invisible;
    return out;
}

}  // namespace tovra::native
