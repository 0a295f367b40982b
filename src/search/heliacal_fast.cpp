// Heliacal mornings decided without the nutation; see heliacal_fast.hpp, whose notes the numbers
// here follow.
#include "search/heliacal_fast.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/constants.hpp"
#include "frames/precession.hpp"
#include "frames/sidereal.hpp"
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
// rounding, the band's own arithmetic by kArithmeticSlack.
constexpr double kMaxDistanceRatio = 1.01;
constexpr double kMaxObserverRatio = 0.01;
constexpr double kMaxBand = 0.5;
constexpr double kSinObliquitySlack = 1e-6;

// Note 3: the rounding allowance of an altitude away from the zenith and nadir (asin there rounds
// far below it: at 89.5 degrees a unit of 1e-16 in the sine moves the angle by 1.3e-14 radian),
// and the arcus visionis up to which the Sun's compared altitudes stay there. Degrees.
constexpr double kAltitudeRounding = 1e-7;
constexpr double kMaxArcusVisionis = 89.0;
// kStarRounding (heliacal_fast.hpp): a star at a celestial pole, whose declination's asin near 1
// rounds at up to sqrt(2 * 4e-16) = 2.8e-8 radian = 1.6e-6 degree; six times that.

// Note 4: the latitudes, the Sun's declination and its drift in declination (degrees a day)
// within which the window's shape holds. Every epoch of the half-day window lies within
// kHalfWindow day of one of its ends. The observer lies within kObserverReach km of the Earth's
// centre (6378.137 / sqrt(1 - e^2) = 6399.6) and moves at most kObserverSpeed km a day
// (6399.6 km at 361 degrees a day); the frame of date turns against the GCRS by the precession,
// 0.00004 degree a day, within kFrameRate. Aberration turns a direction by at most
// kAberrationGrowth * beta for a speed beta of at most kMaxBeta of light's.
constexpr double kMonotoneLatitude = 66.0;
constexpr double kMaxSunDeclination = 30.0;
constexpr double kMaxSunDrift = 8.0;
constexpr double kHalfWindow = 0.25;
constexpr double kObserverReach = 6400.0;
constexpr double kObserverSpeed = 40400.0;
constexpr double kFrameRate = 0.001;
constexpr double kAberrationGrowth = 1.01;
constexpr double kMaxBeta = 1e-3;

// Note 5: the search for the crossing. Newton steps stop once the miss is within this fraction of
// the band (the probes then sit 1.5 band / rate away, beyond the crossing's reach by the band and
// the remaining miss), at most kNewtonSteps of them; the probes widen kProbeGrowth-fold up to
// kProbeAttempts times from a start a little over a double's reach; Brent's last bracket around
// the exact moment reaches a few doubles beyond [tlo, thi] (its tolerance is 1e-10). Days where
// not a fraction.
constexpr double kNewtonTolerance = 0.25;
constexpr int kNewtonSteps = 6;
constexpr double kProbeSpan = 1.5;
constexpr double kProbeFloor = 1e-7;
constexpr int kProbeAttempts = 3;
constexpr double kProbeGrowth = 4.0;
constexpr double kBrentReach = 1e-8;

// Note 6: the zenith's speed among the stars, the Earth's rotation 360.9856 degrees a day with the
// precession of the equinox (0.00014), rounded up; degrees a day. The star may move by at most
// kMaxStarShift of its topocentric distance over [tlo, thi], so that its distance ratios stay
// within 1.01 * 1.1 / 0.9 = 1.24 (below the band's 2) and its observer ratio within twice the
// one at tc.
constexpr double kZenithRate = 361.0;
constexpr double kMaxStarShift = 0.1;

// Relative widening of the bounds' own arithmetic.
constexpr double kArithmeticSlack = 1e-9;

bool near_enough(const UnrefractedAltitude& a) {
    return a.distance_ratio <= kMaxDistanceRatio && a.observer_ratio <= kMaxObserverRatio;
}

const NutationPair kNoNutation{0.0, 0.0};

}  // namespace

NoonElongation noon_elongation(IEvaluator& star, IEvaluator& sun, IEvaluator* earth, double jd_tt) {
    NoonElongation out;
    const Vec3 star_at = position_at(star, jd_tt);
    const Vec3 u = aberrated_position(sun, earth, jd_tt);
    // One rotation for both: R1(eps_a) . PB, as mean_ecliptic_of_date applies it.
    const Mat3 to_ecliptic =
        Mat3::mul_mat(r1(mean_obliquity_p03(jd_tt) * kDegToRad), precession_bias_matrix(jd_tt));
    const Vec3 ws = Mat3::mul_vec(to_ecliptic, star_at);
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

double AltitudeBand::turn_degrees(double centuries) const {
    const NutationPair b = series_->bound(centuries);
    return 2.0 * (b.first + b.second) * kRadToDeg * (1.0 + kArithmeticSlack);
}

double AltitudeBand::degrees(double centuries, double sin_obliquity) const {
    // Note 2: twice the tilt, its second-order terms bounded by 4 psi (psi + eps).
    const NutationPair b = series_->bound(centuries);
    const double psi = b.first;
    const double eps = b.second;
    const double tilt = 2.0 * (psi * (sin_obliquity + eps) + eps) + 4.0 * psi * (psi + eps);
    // Note 3.
    return tilt * kRadToDeg * (1.0 + kArithmeticSlack) + kAltitudeRounding;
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
    return morning(x, dt, hint).verdict;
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
        const Morning m = morning(x, dt, hint);
        if (m.verdict == Verdict::undecided) return SettingVerdict::undecided;
        if (!m.crossing || m.latest < jd_start) return SettingVerdict::nothing;
        if (!(m.earliest >= jd_start)) return SettingVerdict::undecided;
        return m.verdict == Verdict::visible ? SettingVerdict::candidate : SettingVerdict::nothing;
    }
    const std::optional<bool> close = elongation_within(*e, -stop, stop);
    if (!close) return SettingVerdict::undecided;
    return *close ? SettingVerdict::stops : SettingVerdict::nothing;
}

Morning FastMornings::morning(double x, double dt, CrossingHint& hint) const {
    try {
        const double t0 = x;
        const double t1 = 0.5 + t0;
        const UnrefractedAltitude s0 = unrefracted_altitude(sun_, t0, lat_, lon_, dt, earth_, &kNoNutation);
        const UnrefractedAltitude s1 = unrefracted_altitude(sun_, t1, lat_, lon_, dt, earth_, &kNoNutation);
        // Note 2.
        if (!near_enough(s0) || !near_enough(s1)) return Morning{};
        // Julian centuries from J2000 beyond every TT epoch of the morning.
        const double centuries =
            (std::fabs(t0 - kJ2000) + 1.0 + std::fabs(dt) / 86400.0) / kDaysPerJulianCentury + 1e-6;
        // Note 7, at every latitude: the exact altitudes all lie on one side of -av.
        const std::optional<AltitudeRange> range =
            altitude_range_over(sun_, earth_, t0, t1, lat_, dt, s0, s1, band_.turn_degrees(centuries));
        if (range && (range->highest < target_ || range->lowest > target_)) {
            return Morning{Verdict::invisible, false, 0.0, 0.0};
        }
        // Notes 3 and 4.
        if (!(std::fabs(lat_) <= kMonotoneLatitude) || !(-target_ <= kMaxArcusVisionis)) return Morning{};
        return decide(x, dt, s0, s1, centuries, hint);
    } catch (...) {
        return Morning{};
    }
}

std::optional<double> FastMornings::sun_spread(double t0, double t1, double dt, const UnrefractedAltitude& s0,
                                               const UnrefractedAltitude& s1) const {
    const double tt0 = t0 + dt / 86400.0;
    const double tt1 = t1 + dt / 86400.0;
    if (!(tt0 <= tt1) || !std::isfinite(tt0) || !std::isfinite(tt1)) return std::nullopt;
    const std::optional<MotionBound> sun = sun_.motion_bound(tt0, tt1);
    if (!sun) return std::nullopt;
    double beta = 0.0;
    if (earth_ != nullptr) {
        const std::optional<MotionBound> earth = earth_->motion_bound(tt0, tt1);
        if (!earth) return std::nullopt;
        beta = earth->velocity * kInverseSpeedOfLightDayPerKm;
        if (!(beta <= kMaxBeta)) return std::nullopt;
    }
    // The Sun's topocentric distance over the window, from below (aberration keeps lengths).
    const double at_ends = std::min(s0.position.norm(), s1.position.norm());
    const double nearest = at_ends - (sun->speed * kHalfWindow + sun->jitter) - kObserverReach;
    if (!(nearest > 0.5 * at_ends)) return std::nullopt;
    // The smooth part of its drift (the body's and the observer's motion, the frame's turn), and
    // what the bounds cannot make smooth: aberration and the evaluator's jitter, at any epoch.
    const double slack = 1.0 + kArithmeticSlack;
    const double drift = (sun->speed + kObserverSpeed) / nearest * kRadToDeg * slack + kFrameRate;
    const double offset = (kAberrationGrowth * beta + sun->jitter / nearest) * kRadToDeg * slack;
    const double declination =
        std::max(std::fabs(s0.declination), std::fabs(s1.declination)) + drift * kHalfWindow + 2.0 * offset;
    if (!(drift <= kMaxSunDrift && declination <= kMaxSunDeclination)) return std::nullopt;
    // S is a shaped altitude within `offset` of S at every epoch: comparisons with S that clear
    // the band by twice that hold for the shaped one.
    return 2.0 * offset;
}

std::optional<double> FastMornings::star_reach(const UnrefractedAltitude& a, double tc, double earliest,
                                               double latest, double dt) const {
    const double tt0 = earliest + dt / 86400.0;
    const double tt1 = latest + dt / 86400.0;
    if (!(tt0 <= tt1) || !std::isfinite(tt0) || !std::isfinite(tt1)) return std::nullopt;
    const std::optional<MotionBound> star = star_.motion_bound(tt0, tt1);
    if (!star) return std::nullopt;
    const double span = std::max(tc - earliest, latest - tc);
    // The star's own shift against its topocentric distance; then the zenith's turn.
    const double shift = (star->speed * span + star->jitter) * a.distance_ratio / a.position.norm();
    if (!(shift <= kMaxStarShift)) return std::nullopt;
    const double own = std::asin(shift) * kRadToDeg;
    const double zenith = kZenithRate * (1.0 + 2.0 * a.observer_ratio) * span;
    return (own + zenith) * (1.0 + kArithmeticSlack);
}

Morning FastMornings::decide(double x, double dt, const UnrefractedAltitude& s0, const UnrefractedAltitude& s1,
                             double centuries, CrossingHint& hint) const {
    const auto sun_at = [&](double t) { return unrefracted_altitude(sun_, t, lat_, lon_, dt, earth_, &kNoNutation); };
    const double t0 = x;
    const double t1 = 0.5 + t0;
    // Note 2.
    const double nutation = band_.degrees(centuries, std::max(s0.sin_obliquity, s1.sin_obliquity) + kSinObliquitySlack);
    if (!(nutation < kMaxBand)) return Morning{};
    // Note 4.
    const std::optional<double> spread = sun_spread(t0, t1, dt, s0, s1);
    if (!spread) return Morning{};
    const double band = nutation + *spread;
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
    Morning out{Verdict::undecided, true, tlo - kBrentReach, thi + kBrentReach};
    const std::optional<double> moved = star_reach(a, tc, out.earliest, out.latest, dt);
    if (!moved) return Morning{};
    out.at = tc;
    out.star_altitude = a.altitude;
    out.star_band = band_.degrees(centuries, a.sin_obliquity + kSinObliquitySlack);
    out.star_motion = *moved;
    const double margin = out.star_band + out.star_motion + kStarRounding;
    // The verdict follows from the fields above with the allowance of note 3: a test checks that.
    if (a.altitude - margin > kStarVisibleAltitude) out.verdict = Verdict::visible;
    if (a.altitude + margin < kStarVisibleAltitude) out.verdict = Verdict::invisible;
    return out;
}

}  // namespace tovra::native
