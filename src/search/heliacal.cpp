// Heliacal rising and setting; see heliacal.hpp.
#include "search/heliacal.hpp"

#include <cmath>
#include <stdexcept>

#include "frames/precession.hpp"
#include "frames/sidereal.hpp"
#include "search/altitude.hpp"

namespace tovra::native {

namespace {

// Altitude of the star's top edge at the threshold of visibility, degrees.
constexpr double kStarVisibleAltitude = -0.5667;

Vec3 position_at(IEvaluator& e, double jd) {
    State6 s{};
    e.evaluate(jd, s);
    return Vec3{s[0], s[1], s[2]};
}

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
};

}  // namespace

double heliacal_signed_elongation(IEvaluator& star, IEvaluator& sun, double jd_ut, double delta_t, IEvaluator* earth,
                                  NutationEpochCache* cache) {
    const double jd_tt = jd_ut + delta_t / 86400.0;
    const Vec3 s = position_at(star, jd_tt);
    Vec3 u = position_at(sun, jd_tt);
    if (earth != nullptr) {
        State6 e{};
        earth->evaluate(jd_tt, e);
        if (u.norm() > 1e-10) u = apply_aberration(u, aberration_beta(Vec3{e[3], e[4], e[5]}, BetaForm::times_inverse_c));
    }
    const NutationPair nut = cache != nullptr ? cache->get(jd_tt) : compute_nutation_2000a(jd_tt);
    const double star_lon = true_ecliptic_longitude_of_date(s, jd_tt, nut.first, nut.second);
    const double sun_lon = true_ecliptic_longitude_of_date(u, jd_tt, nut.first, nut.second);
    double d = star_lon - sun_lon;
    d = d - 360.0 * std::floor(d / 360.0);
    if (d > 180.0) d = d - 360.0;
    return d;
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

HeliacalEvent search_heliacal_rising(IEvaluator& star, IEvaluator& sun, double jd_start, double lat, double lon,
                                     double arcus_visionis_val, std::int32_t search_days, double delta_t,
                                     IEvaluator* earth, double delta_t_rate_seconds_per_day,
                                     NutationEpochCache* cache) {
    check_common(jd_start, lat, lon, arcus_visionis_val, search_days);
    const Search s{star, sun, jd_start, lat, lon, arcus_visionis_val, delta_t, earth, delta_t_rate_seconds_per_day,
                   cache};
    const double m0 = s.first_midnight();
    std::optional<HeliacalEvent> prev = s.rising_day(-1, m0 - 1.0);
    for (std::int32_t i = 0; i < search_days; ++i) {
        std::optional<HeliacalEvent> cur = s.rising_day(i, i + m0);
        if (!prev && cur && cur->jd_ut >= jd_start) return *cur;
        prev = std::move(cur);
    }
    HeliacalEvent none;
    none.event_kind = "heliacal_rising";
    return none;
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
    const double m0 = s.first_midnight();
    std::optional<HeliacalEvent> candidate;
    for (std::int32_t i = 0; i < search_days; ++i) {
        const double x = i + m0;
        const double noon = x + 0.5;
        const double dt = s.delta_t_at(noon);
        const double e = heliacal_signed_elongation(star, sun, noon, dt, earth, cache);
        if (e < 0.0 && std::fabs(e) >= setting_elongation_threshold) {
            const std::optional<double> t = find_sun_at_alt(sun, x, lat, lon, -arcus_visionis_val, true, dt, earth);
            if (t && *t >= jd_start) {
                const double a = s.star_altitude(*t, dt);
                if (a > kStarVisibleAltitude) {
                    candidate = HeliacalEvent{"heliacal_setting", *t, true, arcus_visionis_val, e, a, i};
                }
            }
        } else if (std::fabs(e) < stop && candidate) {
            return *candidate;
        }
    }
    if (candidate) return *candidate;
    HeliacalEvent none;
    none.event_kind = "heliacal_setting";
    return none;
}

}  // namespace tovra::native
