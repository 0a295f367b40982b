// Solar and lunar eclipses and syzygy candidates from a Sun and a Moon evaluator. Only the
// directions and lengths of the two position vectors are used: the evaluators fix the origin
// (the Earth's centre for the lunar parallax terms) and the frame. Epochs are Julian dates on
// the evaluators' scale, radii km, angles degrees. The eclipse roots come from find_roots on
// the longitude difference (tolerance 1e-12 day), each refined to the separation minimum
// within +-1 day (on the offset from the root, tolerance 1e-10 day, then once more within
// +-0.001 day of that answer); the contacts are sought within +-0.1 day (solar) or +-0.2 day (lunar).
#pragma once

#include <string>
#include <vector>

#include "core/evaluator.hpp"

namespace tovra::native {

struct Event {
    std::string type;  // "Solar Eclipse" or "Lunar Eclipse"
    double t_mid = 0.0;
    double t_start = 0.0;
    double t_end = 0.0;
    double value = 0.0;  // separation at t_mid, degrees (anti-Sun to Moon for a lunar eclipse)
    std::string description;
};

// Start and end are checked as every grid search checks them (check_search_span).
std::vector<Event> find_solar_eclipses(IEvaluator& sun, IEvaluator& moon, double jd_start, double jd_end,
                                       double r_sun_km, double r_moon_km, double dt_days);
std::vector<Event> find_lunar_eclipses(IEvaluator& sun, IEvaluator& moon, double jd_start, double jd_end,
                                       double r_sun_km, double r_moon_km, double r_earth_km, double dt_days);

// Epochs of close Sun-Moon approach (or anti-Sun-Moon when lunar), at least step_days apart.
// Throws std::invalid_argument for a null evaluator, non-finite bounds, a separation outside
// (0, 10] degrees or a step outside (0, 5] days, in that order, then for a span of more than
// 2^32 steps.
std::vector<double> find_eclipse_syzygy_candidates(const EvaluatorPtr& sun, const EvaluatorPtr& moon,
                                                   double jd_start_tt, double jd_end_tt, bool lunar,
                                                   double max_separation_deg, double step_days);

}  // namespace tovra::native
