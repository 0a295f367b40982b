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
#include "search/heliacal_fast.hpp"

namespace tovra::native {

namespace {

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

// The searches as specified, morning by morning. `fast` (null: none) decides the mornings it can
// without the nutation and every other morning takes the exact test, so that without it each is
// the specified search itself. A decided morning that can be the result takes the exact test as
// well; should an exact test ever contradict a decided morning, the search runs again without
// the decider.
HeliacalEvent rising_search(const Search& s, std::int32_t search_days, const FastMornings* fast) {
    CrossingHint hint;
    const auto decide = [&](double x) {
        return fast != nullptr ? fast->rising(x, s.delta_t_at(x + 0.5), hint) : Verdict::undecided;
    };
    const double m0 = s.first_midnight();
    // Day -1 only tells whether day 0 follows an invisible morning.
    const Verdict before = decide(m0 - 1.0);
    bool prev_visible =
        before == Verdict::undecided ? s.rising_day(-1, m0 - 1.0).has_value() : before == Verdict::visible;
    for (std::int32_t i = 0; i < search_days; ++i) {
        const double x = i + m0;
        const Verdict v = decide(x);
        if (v == Verdict::undecided || (v == Verdict::visible && !prev_visible)) {
            std::optional<HeliacalEvent> cur = s.rising_day(i, x);
            if (!prev_visible && cur && cur->jd_ut >= s.jd_start) return *cur;
            if (v == Verdict::visible && !cur) return rising_search(s, search_days, nullptr);
            prev_visible = cur.has_value();
        } else {
            prev_visible = v == Verdict::visible;
        }
    }
    return not_found("heliacal_rising");
}

HeliacalEvent setting_search(const Search& s, std::int32_t search_days, double threshold, double stop,
                             const FastMornings* fast) {
    CrossingHint hint;
    const auto decide = [&](double x) {
        return fast != nullptr ? fast->setting(x, s.delta_t_at(x + 0.5), threshold, stop, s.jd_start, hint)
                               : SettingVerdict::undecided;
    };
    const double m0 = s.first_midnight();
    // The candidate so far: an event from an exact test, or a day decided visible whose event is
    // only made if it stays the last.
    std::optional<HeliacalEvent> candidate;
    std::int32_t decided = -1;
    const auto result = [&]() -> HeliacalEvent {
        if (decided >= 0) {
            const Search::SettingDay day = s.setting_day(decided, decided + m0, threshold, stop);
            if (day.candidate) return *day.candidate;
            return setting_search(s, search_days, threshold, stop, nullptr);
        }
        return candidate ? *candidate : not_found("heliacal_setting");
    };
    for (std::int32_t i = 0; i < search_days; ++i) {
        const double x = i + m0;
        const SettingVerdict v = decide(x);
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

// Without a NutationEpochCache (whose entries the caller sees) the mornings are decided without
// the nutation where heliacal_fast.hpp's contract allows.
HeliacalEvent search_heliacal_rising(IEvaluator& star, IEvaluator& sun, double jd_start, double lat, double lon,
                                     double arcus_visionis_val, std::int32_t search_days, double delta_t,
                                     IEvaluator* earth, double delta_t_rate_seconds_per_day,
                                     NutationEpochCache* cache) {
    check_common(jd_start, lat, lon, arcus_visionis_val, search_days);
    const Search s{star, sun, jd_start, lat, lon, arcus_visionis_val, delta_t, earth, delta_t_rate_seconds_per_day,
                   cache};
    const FastMornings fast(lat, lon, arcus_visionis_val, star, sun, earth);
    return rising_search(s, search_days, cache == nullptr && fast.usable() ? &fast : nullptr);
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
    const double stop = setting_visibility_factor * setting_elongation_threshold;
    const FastMornings fast(lat, lon, arcus_visionis_val, star, sun, earth);
    return setting_search(s, search_days, setting_elongation_threshold, stop,
                          cache == nullptr && fast.usable() ? &fast : nullptr);
}

}  // namespace tovra::native
