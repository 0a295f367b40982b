// Heliacal rising and setting; see heliacal.hpp.
#include "search/heliacal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/constants.hpp"
#include "core/solvers.hpp"
#include "core/vec.hpp"
#include "frames/precession.hpp"
#include "search/altitude.hpp"

namespace tovra::native {

namespace {

// Altitude of the star's top edge at the threshold of visibility, degrees.
constexpr double kStarVisibleAltitude = -0.5667;

bool positive_finite(double x) { return std::isfinite(x) && x > 0.0; }

// The checks both searches share, in their order.
void check_common(double jd_start, double lat, double lon, double av, std::int32_t search_days) {
    if (!std::isfinite(jd_start)) throw std::invalid_argument("jd_start must be finite");
    if (!std::isfinite(lat) || std::fabs(lat) > 90.0) {
        throw std::invalid_argument("latitude must be finite and in [-90, 90]");
    }
    if (!std::isfinite(lon) || std::fabs(lon) > 180.0) {
        throw std::invalid_argument("longitude must be finite and in [-180, 180]");
    }
    if (!positive_finite(av)) throw std::invalid_argument("arcus_visionis must be positive and finite");
    if (search_days <= 0) throw std::invalid_argument("search_days must be positive");
}

// Star minus Sun elongation from two GCRS positions at jd_tt with the given nutation.
double elongation_of(const Vec3& star, const Vec3& sun, double jd_tt, const NutationPair& nut) {
    const double star_lon = true_ecliptic_longitude_of_date(star, jd_tt, nut.first, nut.second);
    const double sun_lon = true_ecliptic_longitude_of_date(sun, jd_tt, nut.first, nut.second);
    double d = star_lon - sun_lon;
    d = d - 360.0 * std::floor(d / 360.0);
    if (d > 180.0) d = d - 360.0;
    return d;
}

// A morning decided without the nutation, or left to the exact test.
enum class Verdict { invisible, visible, undecided };

// A decided morning, with where its exact Sun's moment lies: within [earliest, latest].
struct Morning {
    Verdict verdict = Verdict::undecided;
    double earliest = 0.0;
    double latest = 0.0;
};

// Deciding a morning without the nutation.
//
// The true ecliptic longitudes of date of the star and of the Sun both carry the same delta psi,
// so their difference, the elongation, depends on the nutation only through rounding: the
// longitudes on the mean ecliptic of date decide its sign and its relation to the setting's
// thresholds wherever they are clear of them by that rounding.
//
// An altitude does depend on the nutation, but by little: the true equator and equinox of date
// with the apparent sidereal time place the observer as the mean ones with the mean sidereal time
// do (the equation of the equinoxes takes up the turn about the pole), but for the tilt of the
// pole, an angle of at most |delta epsilon| + |delta psi| sin(eps) to second order. Leaving the
// nutation out moves a body's altitude by at most that angle times |geocentric| / |topocentric|
// distance; twice the bound of the registered series (the sum of its coefficients' magnitudes)
// covers the second-order terms and distance ratios up to about 2, and the test asks for 1.01.
//
// The Sun's unrefracted altitude S without the nutation then lies within B of the exact one.
// When S at the window's ends is clear of the target by more than B, the exact solve brackets
// the target the same way and runs Brent on the whole window; every sign change of the exact
// objective lies where S is within B of the target. Between latitudes -66 and 66 degrees, for a
// Sun within 30 degrees of the equator that travels at most 2 degrees over the window, the
// Sun's daily swing dominates its drift in declination, so over the morning half-day S falls to
// at most one turn (lower culmination, a few minutes after local mean midnight), then rises to
// at most one other (upper culmination, near noon): with S below the band at the start and above
// it at the end, the band is crossed on the rising stretch only, so every sign change lies
// between two points tlo < thi found on either side of the band. The exact Sun's moment t lies
// there (Brent's last bracket holds a sign change and closes to a few doubles), and the star's
// altitude at t is within B of its altitude without nutation at t, which is within the star's
// largest altitude change over [tlo, thi] of its value at any point of it. Where the margins do
// not decide, the exact test runs.
class FastMorning {
public:
    FastMorning(double lat, double lon, double av, IEvaluator& star, IEvaluator& sun, IEvaluator* earth)
        : lat_(lat), lon_(lon), target_(-av), star_(star), sun_(sun), earth_(earth) {
        const auto [series, generation] = current_nutation_series();
        series_ = series;
        generation_ = generation;
    }

    // False when no series is registered (the exact path then raises its error) or it was
    // replaced since the search began.
    bool usable() const {
        if (!series_) return false;
        return nutation_series_generation() == generation_;
    }

    // The elongation without the nutation at TT jd_tt, and how far the exact one can lie from it.
    struct Elongation {
        double value = std::numeric_limits<double>::quiet_NaN();
        double margin = std::numeric_limits<double>::infinity();
        Vec3 star{};
    };

    Elongation elongation(double jd_tt) const {
        Elongation out;
        out.star = position_at(star_, jd_tt);
        const Vec3 u = aberrated_position(sun_, earth_, jd_tt);
        // One rotation for both: R1(eps_a) . PB, as mean_ecliptic_of_date applies it.
        const Mat3 to_ecliptic =
            Mat3::mul_mat(r1(mean_obliquity_p03(jd_tt) * kDegToRad), precession_bias_matrix(jd_tt));
        const Vec3 ws = Mat3::mul_vec(to_ecliptic, out.star);
        const Vec3 wu = Mat3::mul_vec(to_ecliptic, u);
        double d = std::atan2(ws.y, ws.x) * kRadToDeg - std::atan2(wu.y, wu.x) * kRadToDeg;
        d = d - 360.0 * std::floor(d / 360.0);
        if (d > 180.0) d = d - 360.0;
        out.value = d;
        // The reduction into (-180, 180] rounds at about 360 eps on top of the two longitudes.
        out.margin = ecliptic_longitude_rounding_deg(ws) + ecliptic_longitude_rounding_deg(wu) + 1e-9;
        return out;
    }

    // Whether the exact elongation lies in (lo, hi): true or false when that is certain for every
    // value in [value - margin, value + margin] (an end exactly on a bound is not); nothing
    // otherwise, and nothing when that range holds 0 or reaches +-180, where the reduction's wrap
    // and the signs need not follow the value.
    static std::optional<bool> within(const Elongation& e, double lo, double hi) {
        if (!(e.margin < 1.0)) return std::nullopt;
        const double a = e.value - e.margin;
        const double b = e.value + e.margin;
        if (!(a > -180.0 && b < 180.0) || (a <= 0.0 && b >= 0.0)) return std::nullopt;
        if (a > lo && b < hi) return true;
        if (b < lo || a > hi) return false;
        return std::nullopt;
    }

    // The morning test without the nutation: the star's unrefracted altitude at the Sun's moment
    // on the morning of midnight x, against the threshold. `star_at_noon` is the star's GCRS
    // position at TT noon_tt (for its motion).
    Morning morning(double x, double delta_t, const Vec3& star_at_noon, double noon_tt) const {
        if (!(std::fabs(lat_) <= kMonotoneLatitude)) return Morning{};
        try {
            return decide(x, delta_t, star_at_noon, noon_tt);
        } catch (...) {
            // An evaluator error: the exact test meets it in its own way.
            return Morning{};
        }
    }

private:
    static constexpr double kMonotoneLatitude = 66.0;
    // The zenith's speed among the stars: the Earth's rotation, 360.9856 degrees a day, with the
    // precession of the equinox (0.00014), rounded up. Degrees per day.
    static constexpr double kZenithRate = 361.0;
    // Distance ratios up to which the factor 2 of the nutation bound holds (see above).
    static constexpr double kMaxDistanceRatio = 1.01;
    static constexpr double kMaxObserverRatio = 0.01;
    // The Sun's declination and its travel over the half-day window within which its diurnal
    // swing (at least 360 cos 66 cos 30 = 127 degrees a day) outruns twice its drift in
    // declination (8 degrees a day) except within 4 degrees of hour angle of a culmination:
    // one turn near each end of the window at most. Degrees.
    static constexpr double kMaxSunDeclination = 30.0;
    static constexpr double kMaxSunTravel = 2.0;
    // Brent's last bracket around the exact moment reaches a few doubles beyond [tlo, thi], days.
    static constexpr double kBrentReach = 1e-8;

    // B in degrees for an altitude at TT within `centuries` of J2000.
    double altitude_bound(double centuries, double sin_obliquity) const {
        const NutationPair b = series_->bound(centuries);
        const double psi = b.first;
        const double eps = b.second;
        const double tilt = 2.0 * (psi * (sin_obliquity + eps) + eps) + 4.0 * psi * (psi + eps);
        // The altitudes themselves round at about 1e-8 degree near the zenith (asin near 1).
        return tilt * kRadToDeg * (1.0 + 1e-9) + 1e-7;
    }

    UnrefractedAltitude sun_at(double t, double delta_t) const {
        static const NutationPair none{0.0, 0.0};
        return unrefracted_altitude(sun_, t, lat_, lon_, delta_t, earth_, &none);
    }

    static bool near_enough(const UnrefractedAltitude& a) {
        return a.distance_ratio <= kMaxDistanceRatio && a.observer_ratio <= kMaxObserverRatio;
    }

    Morning decide(double x, double delta_t, const Vec3& star_at_noon, double noon_tt) const {
        const double t0 = x;
        const double t1 = 0.5 + t0;
        // Julian centuries from J2000 beyond every TT epoch of the morning.
        const double centuries =
            (std::fabs(t0 - kJ2000) + 1.0 + std::fabs(delta_t) / 86400.0) / kDaysPerJulianCentury + 1e-6;
        const UnrefractedAltitude s0 = sun_at(t0, delta_t);
        const UnrefractedAltitude s1 = sun_at(t1, delta_t);
        if (!near_enough(s0) || !near_enough(s1)) return Morning{};
        // The shape below needs a Sun that moves like one: near the equator, slowly.
        if (!(std::fabs(s0.declination) <= kMaxSunDeclination && std::fabs(s1.declination) <= kMaxSunDeclination &&
              separation_of(s0.position, s1.position) <= kMaxSunTravel)) {
            return Morning{};
        }
        const double band =
            altitude_bound(centuries, std::max(s0.sin_obliquity, s1.sin_obliquity) + 1e-6);
        if (!(band < 0.5)) return Morning{};
        if (!(s0.altitude < target_ - band && s1.altitude > target_ + band)) return Morning{};

        // The band's crossing without the nutation, roughly: its place only sets [tlo, thi], which
        // the two probes then check. Newton steps from yesterday's crossing a day later (or from
        // the chord of the window), with yesterday's rate (or the chord's).
        const double chord = (s1.altitude - s0.altitude) / (t1 - t0);
        double tc = t0 + (target_ - s0.altitude) / chord;
        double rate = chord;
        if (hint_rate_ > 0.0 && hint_ + 1.0 > t0 && hint_ + 1.0 < t1) {
            tc = hint_ + 1.0;
            rate = hint_rate_;
        }
        hint_rate_ = 0.0;
        for (int step = 0; step < 6; ++step) {
            const double miss = sun_at(tc, delta_t).altitude - target_;
            if (!std::isfinite(miss)) return Morning{};
            if (std::fabs(miss) < 0.25 * band) break;
            tc -= miss / rate;
            if (!(tc > t0 && tc < t1)) return Morning{};
        }
        double half = 1.5 * band / rate + 1e-7;
        double tlo = 0.0;
        double thi = 0.0;
        bool found = false;
        for (int attempt = 0; attempt < 3 && !found; ++attempt, half *= 4.0) {
            tlo = tc - half;
            thi = tc + half;
            if (!(tlo > t0 && thi < t1)) break;
            const UnrefractedAltitude lo = sun_at(tlo, delta_t);
            const UnrefractedAltitude hi = sun_at(thi, delta_t);
            if (!near_enough(lo) || !near_enough(hi)) return Morning{};
            found = lo.altitude < target_ - band && hi.altitude > target_ + band;
            if (found) {
                hint_ = tc;
                hint_rate_ = (hi.altitude - lo.altitude) / (thi - tlo);
            }
        }
        if (!found) return Morning{};

        const UnrefractedAltitude a = unrefracted_star(tc, delta_t);
        if (!near_enough(a) || !std::isfinite(a.altitude)) return Morning{};
        // The star's own motion among the stars, from its positions at noon and at tc, doubled,
        // with a floor for the frame's precession: degrees per day.
        const double jd_tt = tc + delta_t / 86400.0;
        const double apart = std::fabs(noon_tt - jd_tt);
        if (!(apart > 0.05)) return Morning{};
        const double moved = separation_of(star_at_noon, a.position);
        const double motion = 2.0 * moved / apart + 0.01;
        const double rate_bound = kZenithRate * (1.0 + a.observer_ratio) + motion * a.distance_ratio;
        const double reach = std::max(tc - tlo, thi - tc) + kBrentReach;
        const double margin = altitude_bound(centuries, a.sin_obliquity + 1e-6) + rate_bound * reach + 1e-7;
        Morning out{Verdict::undecided, tlo - kBrentReach, thi + kBrentReach};
        if (a.altitude - margin > kStarVisibleAltitude) out.verdict = Verdict::visible;
        if (a.altitude + margin < kStarVisibleAltitude) out.verdict = Verdict::invisible;
        return out;
    }

    UnrefractedAltitude unrefracted_star(double t, double delta_t) const {
        static const NutationPair none{0.0, 0.0};
        return unrefracted_altitude(star_, t, lat_, lon_, delta_t, nullptr, &none);
    }

    // The angle between two directions, degrees (generous near 0: acos is avoided).
    static double separation_of(const Vec3& u, const Vec3& v) {
        const Vec3 c = cross(u, v);
        return std::atan2(c.norm(), dot(u, v)) * kRadToDeg;
    }

    double lat_;
    double lon_;
    double target_;
    IEvaluator& star_;
    IEvaluator& sun_;
    IEvaluator* earth_;
    std::shared_ptr<const NutationSeries> series_;
    std::uint64_t generation_ = 0;
    // The last morning's crossing without the nutation and the Sun's rate there (0: none), as a
    // start for the next: a guess only, checked like any other.
    mutable double hint_ = 0.0;
    mutable double hint_rate_ = 0.0;
};

// Everything a day's test needs besides the day itself.
struct Search {
    IEvaluator& star;
    IEvaluator& sun;
    double jd_start;
    double lat;
    double lon;
    double av;
    double delta_t;
    IEvaluator* earth;
    double delta_t_rate;
    NutationEpochCache* cache;

    // Local mean midnight at or before jd_start, longitude east positive.
    double first_midnight() const { return (std::floor((jd_start + 0.5) + lon / 360.0) - 0.5) - lon / 360.0; }

    double delta_t_at(double noon) const { return (noon - jd_start) * delta_t_rate + delta_t; }

    double star_altitude(double t, double dt) const {
        return target_topocentric_altitude(star, t, lat, lon, 1013.25, 10.0, false, dt, nullptr);
    }

    // The rising's morning test of day i with midnight x.
    std::optional<HeliacalEvent> rising_day(std::int32_t i, double x) const {
        const double noon = 0.5 + x;
        const double dt = delta_t_at(noon);
        const double e = heliacal_signed_elongation(star, sun, noon, dt, earth, cache);
        if (e >= 0.0) return std::nullopt;
        const std::optional<double> t = find_sun_at_alt(sun, x, lat, lon, -av, true, dt, earth);
        if (!t) return std::nullopt;
        const double a = star_altitude(*t, dt);
        // Visible only above the threshold: a NaN altitude is not a visible star.
        if (!(a > kStarVisibleAltitude)) return std::nullopt;
        return HeliacalEvent{"heliacal_rising", *t, true, av, e, a, i};
    }

    // The setting's test of day i with midnight x: whether the day is a candidate (and its
    // event), or stops the search when a candidate exists, or neither.
    struct SettingDay {
        std::optional<HeliacalEvent> candidate;
        bool stops = false;
    };

    SettingDay setting_day(std::int32_t i, double x, double threshold, double stop) const {
        const double noon = x + 0.5;
        const double dt = delta_t_at(noon);
        const double e = heliacal_signed_elongation(star, sun, noon, dt, earth, cache);
        SettingDay day;
        if (e < 0.0 && std::fabs(e) >= threshold) {
            const std::optional<double> t = find_sun_at_alt(sun, x, lat, lon, -av, true, dt, earth);
            if (t && *t >= jd_start) {
                const double a = star_altitude(*t, dt);
                if (a > kStarVisibleAltitude) day.candidate = HeliacalEvent{"heliacal_setting", *t, true, av, e, a, i};
            }
        } else if (std::fabs(e) < stop) {
            day.stops = true;
        }
        return day;
    }
};

HeliacalEvent not_found(const char* kind) {
    HeliacalEvent none;
    none.event_kind = kind;
    return none;
}

// The searches as specified, morning by morning with the nutation.
HeliacalEvent exact_rising(const Search& s, std::int32_t search_days) {
    const double m0 = s.first_midnight();
    std::optional<HeliacalEvent> prev = s.rising_day(-1, m0 - 1.0);
    for (std::int32_t i = 0; i < search_days; ++i) {
        std::optional<HeliacalEvent> cur = s.rising_day(i, i + m0);
        if (!prev && cur && cur->jd_ut >= s.jd_start) return *cur;
        prev = std::move(cur);
    }
    return not_found("heliacal_rising");
}

HeliacalEvent exact_setting(const Search& s, std::int32_t search_days, double threshold, double stop) {
    const double m0 = s.first_midnight();
    std::optional<HeliacalEvent> candidate;
    for (std::int32_t i = 0; i < search_days; ++i) {
        Search::SettingDay day = s.setting_day(i, i + m0, threshold, stop);
        if (day.candidate) {
            candidate = std::move(day.candidate);
        } else if (day.stops && candidate) {
            return *candidate;
        }
    }
    return candidate ? *candidate : not_found("heliacal_setting");
}

// Day i's noon, its delta T and the elongation there without the nutation; nothing where an
// evaluator fails (the exact test then meets the error itself).
struct FastNoon {
    double dt;
    double noon_tt;
    FastMorning::Elongation e;
};

std::optional<FastNoon> fast_noon(const FastMorning& fast, const Search& s, double x) {
    const double noon = x + 0.5;
    FastNoon out;
    out.dt = s.delta_t_at(noon);
    out.noon_tt = noon + out.dt / 86400.0;
    try {
        out.e = fast.elongation(out.noon_tt);
    } catch (...) {
        return std::nullopt;
    }
    return out;
}

// The rising's morning of day i without the nutation.
Verdict fast_rising_day(const FastMorning& fast, const Search& s, double x) {
    const std::optional<FastNoon> n = fast_noon(fast, s, x);
    if (!n) return Verdict::undecided;
    const double dt = n->dt;
    const double noon_tt = n->noon_tt;
    const FastMorning::Elongation& e = n->e;
    const std::optional<bool> east = FastMorning::within(e, 0.0, 180.0);
    if (east && *east) return Verdict::invisible;
    const std::optional<bool> west = FastMorning::within(e, -180.0, 0.0);
    if (!west || !*west) return Verdict::undecided;
    return fast.morning(x, dt, e.star, noon_tt).verdict;
}

// The setting's day i >= 1 without the nutation.
enum class SettingVerdict { candidate, nothing, stops, undecided };

SettingVerdict fast_setting_day(const FastMorning& fast, const Search& s, double x, double threshold, double stop) {
    // A candidate's Sun's moment must not come before jd_start (only day 0's can).
    const std::optional<FastNoon> n = fast_noon(fast, s, x);
    if (!n) return SettingVerdict::undecided;
    const double dt = n->dt;
    const double noon_tt = n->noon_tt;
    const FastMorning::Elongation& e = n->e;
    // e < 0 and |e| >= threshold: e in (-180, -threshold].
    const std::optional<bool> far_west = FastMorning::within(e, -180.0, -threshold);
    if (!far_west) return SettingVerdict::undecided;
    if (*far_west) {
        const Morning m = fast.morning(x, dt, e.star, noon_tt);
        if (m.verdict == Verdict::undecided) return SettingVerdict::undecided;
        if (m.latest < s.jd_start) return SettingVerdict::nothing;
        if (!(m.earliest >= s.jd_start)) return SettingVerdict::undecided;
        return m.verdict == Verdict::visible ? SettingVerdict::candidate : SettingVerdict::nothing;
    }
    const std::optional<bool> close = FastMorning::within(e, -stop, stop);
    if (!close) return SettingVerdict::undecided;
    return *close ? SettingVerdict::stops : SettingVerdict::nothing;
}

}  // namespace

double heliacal_signed_elongation(IEvaluator& star, IEvaluator& sun, double jd_ut, double delta_t, IEvaluator* earth,
                                  NutationEpochCache* cache) {
    const double jd_tt = jd_ut + delta_t / 86400.0;
    const Vec3 s = position_at(star, jd_tt);
    const Vec3 u = aberrated_position(sun, earth, jd_tt);
    const NutationPair nut = cache != nullptr ? cache->get(jd_tt) : compute_nutation_2000a(jd_tt);
    return elongation_of(s, u, jd_tt, nut);
}

double arcus_visionis(double mag, double limiting_mag, double extinction_k) {
    double base = 14.5;
    if (mag <= -4.0) {
        base = 5.0;
    } else if (mag <= -2.0) {
        base = 6.5;
    } else if (mag <= -1.0) {
        base = 7.5;
    } else if (mag <= 0.0) {
        base = 9.0;
    } else if (mag <= 1.0) {
        base = 10.0;
    } else if (mag <= 2.0) {
        base = 11.0;
    } else if (mag <= 3.0) {
        base = 12.0;
    } else if (mag <= 4.0) {
        base = 13.0;
    }
    const double av = (extinction_k - 0.25) * 4.0 + ((6.5 - limiting_mag) * 0.8 + base);
    return av >= 3.0 ? av : 3.0;
}

// A morning that can be the result runs the exact test, and so does every morning whose margins
// leave it undecided, every morning after the series is replaced, and every search given a
// NutationEpochCache (whose entries the caller sees). Should an exact test ever contradict a
// decided morning, the whole search runs exactly.
HeliacalEvent search_heliacal_rising(IEvaluator& star, IEvaluator& sun, double jd_start, double lat, double lon,
                                     double arcus_visionis_val, std::int32_t search_days, double delta_t,
                                     IEvaluator* earth, double delta_t_rate_seconds_per_day,
                                     NutationEpochCache* cache) {
    check_common(jd_start, lat, lon, arcus_visionis_val, search_days);
    const Search s{star, sun, jd_start, lat, lon, arcus_visionis_val, delta_t, earth, delta_t_rate_seconds_per_day,
                   cache};
    const FastMorning fast(lat, lon, arcus_visionis_val, star, sun, earth);
    if (cache != nullptr || !fast.usable()) return exact_rising(s, search_days);
    const double m0 = s.first_midnight();
    // Day -1 only tells whether day 0 follows an invisible morning.
    Verdict before = fast_rising_day(fast, s, m0 - 1.0);
    bool prev_visible =
        before == Verdict::undecided ? s.rising_day(-1, m0 - 1.0).has_value() : before == Verdict::visible;
    for (std::int32_t i = 0; i < search_days; ++i) {
        const double x = i + m0;
        const Verdict v = fast.usable() ? fast_rising_day(fast, s, x) : Verdict::undecided;
        if (v == Verdict::undecided || (v == Verdict::visible && !prev_visible)) {
            std::optional<HeliacalEvent> cur = s.rising_day(i, x);
            if (!prev_visible && cur && cur->jd_ut >= jd_start) return *cur;
            if (v == Verdict::visible && !cur) return exact_rising(s, search_days);
            prev_visible = cur.has_value();
        } else {
            prev_visible = v == Verdict::visible;
        }
    }
    return not_found("heliacal_rising");
}

HeliacalEvent search_heliacal_setting(IEvaluator& star, IEvaluator& sun, double jd_start, double lat, double lon,
                                      double arcus_visionis_val, std::int32_t search_days, double delta_t,
                                      IEvaluator* earth, double setting_elongation_threshold,
                                      double setting_visibility_factor, double delta_t_rate_seconds_per_day,
                                      NutationEpochCache* cache) {
    check_common(jd_start, lat, lon, arcus_visionis_val, search_days);
    if (!positive_finite(setting_elongation_threshold)) {
        throw std::invalid_argument("setting_elongation_threshold must be positive and finite");
    }
    if (!(setting_visibility_factor > 0.0 && setting_visibility_factor <= 1.0)) {
        throw std::invalid_argument("setting_visibility_factor must be in (0, 1]");
    }
    const Search s{star, sun, jd_start, lat, lon, arcus_visionis_val, delta_t, earth, delta_t_rate_seconds_per_day,
                   cache};
    const double threshold = setting_elongation_threshold;
    const double stop = setting_visibility_factor * setting_elongation_threshold;
    const FastMorning fast(lat, lon, arcus_visionis_val, star, sun, earth);
    if (cache != nullptr || !fast.usable()) return exact_setting(s, search_days, threshold, stop);
    const double m0 = s.first_midnight();
    // The candidate so far: an event from an exact test, or a day decided visible whose event is
    // only made if it stays the last.
    std::optional<HeliacalEvent> candidate;
    std::int32_t decided = -1;
    const auto result = [&]() -> HeliacalEvent {
        if (decided >= 0) {
            const Search::SettingDay day = s.setting_day(decided, decided + m0, threshold, stop);
            if (day.candidate) return *day.candidate;
            return exact_setting(s, search_days, threshold, stop);
        }
        return candidate ? *candidate : not_found("heliacal_setting");
    };
    for (std::int32_t i = 0; i < search_days; ++i) {
        const double x = i + m0;
        const SettingVerdict v =
            fast.usable() ? fast_setting_day(fast, s, x, threshold, stop) : SettingVerdict::undecided;
        const bool have = candidate.has_value() || decided >= 0;
        if (v == SettingVerdict::undecided) {
            Search::SettingDay day = s.setting_day(i, x, threshold, stop);
            if (day.candidate) {
                candidate = std::move(day.candidate);
                decided = -1;
            } else if (day.stops && have) {
                return result();
            }
        } else if (v == SettingVerdict::candidate) {
            candidate.reset();
            decided = i;
        } else if (v == SettingVerdict::stops && have) {
            return result();
        }
    }
    return result();
}

}  // namespace tovra::native
