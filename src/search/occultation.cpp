#include "search/occultation.hpp"

#include <cmath>

#include "core/constants.hpp"
#include "core/solvers.hpp"
#include "core/vec.hpp"
#include "search/longitude.hpp"

namespace tovra::native {

namespace {

// Angular radius in degrees of a body of radius r_km at distance d_km; a body nearer than its
// radius fills 90 degrees, a radius of 0 or less gives 0.
double angular_radius(double r_km, double d_km) {
    double x = r_km / d_km;
    if (!(x <= 1.0)) x = 1.0;
    return x > 0.0 ? std::asin(x) * kRadToDeg : 0.0;
}

}  // namespace

std::vector<OccultationEvent> find_occultations(IEvaluator& target1, double r1_km, IEvaluator& target2, double r2_km,
                                                IEvaluator& observer, double a, double b, double dt) {
    check_search_span(a, b, dt);
    const ScalarFunction sep = [&](double t) { return angular_separation(target1, target2, observer, t); };
    const std::vector<double> candidates = find_extrema(sep, a, b, dt, 1e-12, Objective::pure);
    std::vector<OccultationEvent> events;
    if (candidates.empty()) return events;
    const double step = dt < 0.1 ? dt : 0.1;
    for (const double t : candidates) {
        const double s = sep(t);
        const double rho1 = angular_radius(r1_km, relative_position(target1, observer, t).norm());
        const double rho2 = angular_radius(r2_km, relative_position(target2, observer, t).norm());
        if (!(rho1 + rho2 > s)) continue;
        OccultationEvent event;
        event.t_mid = t;
        event.separation_min = s;
        event.is_total = std::fabs(rho1 - rho2) > s;
        const double reach = rho1 + rho2;
        const ScalarFunction margin = [&](double u) { return sep(u) - reach; };
        try {
            const double ts = t - step;
            event.t_start = margin(t) * margin(ts) < 0.0 ? brent_root(margin, ts, t, 1e-12, 100, Objective::pure) : t;
            const double te = step + t;
            event.t_end = margin(te) * margin(t) < 0.0 ? brent_root(margin, t, te, 1e-12, 100, Objective::pure) : t;
        } catch (...) {
            // An evaluation beyond the evaluators' coverage near an end of the span: keep the
            // event, without contacts.
            event.t_start = t;
            event.t_end = t;
        }
        events.push_back(event);
    }
    return events;
}

}  // namespace tovra::native
