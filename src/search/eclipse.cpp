#include "search/eclipse.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/constants.hpp"
#include "core/solvers.hpp"
#include "core/vec.hpp"
#include "search/longitude.hpp"

namespace tovra::native {

namespace {

struct SunMoon {
    Vec3 sun;
    Vec3 moon;
};

// The Sun first, then the Moon.
SunMoon positions(IEvaluator& sun, IEvaluator& moon, double t) {
    State6 s{};
    State6 m{};
    sun.evaluate(t, s);
    moon.evaluate(t, m);
    return SunMoon{Vec3{s[0], s[1], s[2]}, Vec3{m[0], m[1], m[2]}};
}

// Angular size in degrees of a radius r at distance d: a radius beyond the distance gives 90,
// a negative one down to -90.
double ang(double r, double d) {
    double x = r / d;
    if (!(x <= 1.0)) x = 1.0;
    if (!(x > -1.0)) x = -1.0;
    return std::asin(x) * kRadToDeg;
}

// Near its minimum the separation rounds by about 1e-12 degree (acos near 1), which hides the
// minimum within some 1e-7 day. The minimiser's last steps are shorter than that, so the
// rounding can close its bracket where its parabola through points hours apart has put it, up
// to 0.15 s from the minimum. A second pass within +-0.001 day of that answer starts from points
// close enough to land within the rounding. It stays within the first pass's day either side of
// the root r (the first answer may lie at that window's edge, the separation still falling
// beyond it), and where it cannot evaluate, the first answer stands.
double polish(const ScalarFunction& sep, double r, double t_first) noexcept {
    // t_first = r + u rounded with |u| <= 1 lies within r - 1.0 and r + 1.0 as rounded, and
    // the offsets to them are exact wherever |r| >= 3 (Sterbenz); the last clamp serves epochs
    // nearer 0, where they may not be.
    const double lo = std::max(-1e-3, (r - 1.0) - t_first);
    const double hi = std::min(1e-3, (r + 1.0) - t_first);
    try {
        const ScalarFunction from_first = [&](double u) { return sep(t_first + u); };
        const double t = t_first + brent_minimize(from_first, lo, hi, 1e-10, 100, Objective::pure);
        return std::min(std::max(t, r - 1.0), r + 1.0);
    } catch (...) {
        return t_first;
    }
}

// One search for both kinds: the objective, the separation, the overlap reach and the contact
// window differ.
template <class Shadow, class Separation, class Reach>
std::vector<Event> find_eclipses(IEvaluator& sun, IEvaluator& moon, double jd_start, double jd_end, double dt_days,
                                 const char* type, double window, Shadow objective, Separation separation,
                                 Reach reach) {
    check_search_span(jd_start, jd_end, dt_days);
    const ScalarFunction f = [&](double t) { return objective(positions(sun, moon, t)); };
    const ScalarFunction sep = [&](double t) { return separation(positions(sun, moon, t)); };
    const ScalarFunction margin = [&](double t) {
        const SunMoon p = positions(sun, moon, t);
        return separation(p) - reach(p);
    };
    std::vector<Event> events;
    for (const double r : find_roots(f, jd_start, jd_end, dt_days, 1e-12, Objective::pure)) {
        double t_mid = r;
        try {
            // brent_minimize's tolerance is relative to the abscissa: on the Julian date itself
            // 1e-10 would allow some 2e-4 day, so it runs on the offset from the root.
            const ScalarFunction from_root = [&](double u) { return sep(r + u); };
            t_mid = polish(sep, r, r + brent_minimize(from_root, -1.0, 1.0, 1e-10, 100, Objective::pure));
        } catch (...) {
            t_mid = r;
        }
        const double sigma = sep(t_mid);
        if (!(reach(positions(sun, moon, t_mid)) > sigma)) continue;
        Event event{type, t_mid, t_mid, t_mid, sigma, ""};
        try {
            const double ts = t_mid - window;
            const double te = t_mid + window;
            event.t_start =
                margin(ts) * margin(t_mid) < 0.0 ? brent_root(margin, ts, t_mid, 1e-12, 100, Objective::pure) : t_mid;
            event.t_end =
                margin(t_mid) * margin(te) < 0.0 ? brent_root(margin, t_mid, te, 1e-12, 100, Objective::pure) : t_mid;
        } catch (...) {
            // Contacts beyond the evaluators' reach: the event stands without them.
            event.t_start = t_mid;
            event.t_end = t_mid;
        }
        events.push_back(std::move(event));
    }
    return events;
}

}  // namespace

std::vector<Event> find_solar_eclipses(IEvaluator& sun, IEvaluator& moon, double jd_start, double jd_end,
                                       double r_sun_km, double r_moon_km, double dt_days) {
    return find_eclipses(
        sun, moon, jd_start, jd_end, dt_days, "Solar Eclipse", 0.1,
        [](const SunMoon& p) { return wrap180(frame_longitude_deg(p.sun) - frame_longitude_deg(p.moon)); },
        [](const SunMoon& p) { return separation_deg(p.sun, p.moon); },
        [&](const SunMoon& p) { return ang(r_moon_km, p.moon.norm()) + ang(r_sun_km, p.sun.norm()); });
}

std::vector<Event> find_lunar_eclipses(IEvaluator& sun, IEvaluator& moon, double jd_start, double jd_end,
                                       double r_sun_km, double r_moon_km, double r_earth_km, double dt_days) {
    return find_eclipses(
        sun, moon, jd_start, jd_end, dt_days, "Lunar Eclipse", 0.2,
        [](const SunMoon& p) { return wrap180((frame_longitude_deg(p.sun) - frame_longitude_deg(p.moon)) - 180.0); },
        [](const SunMoon& p) { return separation_deg(negated(p.sun), p.moon); },
        [&](const SunMoon& p) {
            // The Moon's semidiameter plus the penumbra's radius, the Moon's parallax enlarged
            // by 1 % for the atmosphere.
            const double d_sun = p.sun.norm();
            const double d_moon = p.moon.norm();
            const double s_moon = ang(r_moon_km, d_moon);
            const double s_sun = ang(r_sun_km, d_sun);
            const double p_moon = ang(r_earth_km, d_moon);
            const double p_sun = ang(r_earth_km, d_sun);
            return s_moon + ((1.01 * p_moon + s_sun) + p_sun);
        });
}

std::vector<double> find_eclipse_syzygy_candidates(const EvaluatorPtr& sun, const EvaluatorPtr& moon,
                                                   double jd_start_tt, double jd_end_tt, bool lunar,
                                                   double max_separation_deg, double step_days) {
    if (!sun || !moon) throw std::invalid_argument("eclipse syzygy candidates require Sun and Moon evaluators");
    if (!std::isfinite(jd_start_tt) || !std::isfinite(jd_end_tt)) {
        throw std::invalid_argument("eclipse syzygy candidate bounds must be finite");
    }
    if (!(max_separation_deg > 0.0 && max_separation_deg <= 10.0)) {
        throw std::invalid_argument("eclipse syzygy candidate separation must be in (0, 10] degrees");
    }
    if (!(step_days > 0.0 && step_days <= 5.0)) {
        throw std::invalid_argument("eclipse syzygy candidate step must be in (0, 5] days");
    }
    check_search_span(jd_start_tt, jd_end_tt, step_days);
    std::vector<double> kept;
    if (jd_start_tt > jd_end_tt || 2.0 * step_days > jd_end_tt - jd_start_tt) return kept;
    IEvaluator& s = *sun;
    IEvaluator& m = *moon;
    const ScalarFunction angle = [&](double t) {
        const SunMoon p = positions(s, m, t);
        return separation_deg(lunar ? negated(p.sun) : p.sun, p.moon);
    };
    for (const double t : find_extrema(angle, jd_start_tt, jd_end_tt, step_days, 1e-9, Objective::pure)) {
        if (angle(t) > max_separation_deg) continue;
        if (!kept.empty() && !(std::fabs(t - kept.back()) >= step_days)) continue;
        kept.push_back(t);
    }
    return kept;
}

}  // namespace tovra::native
