// Occultations: the times at which two bodies of given radii overlap as seen from an observer.
// Epochs are Julian dates on the evaluators' scale, radii and positions km, angles degrees.
// Candidates are the local extrema of the separation (find_extrema, tolerance 1e-12 day); a
// candidate is an event when the angular radii there add up to more than the separation, and
// its contacts are sought at most one refinement step (dt, capped at 0.1 day) either side.
#pragma once

#include <vector>

#include "core/evaluator.hpp"

namespace tovra::native {

struct OccultationEvent {
    double t_mid = 0.0;           // the candidate epoch
    double separation_min = 0.0;  // separation at t_mid, degrees
    double t_start = 0.0;         // first contact, or t_mid when none was found
    double t_end = 0.0;           // last contact, or t_mid when none was found
    bool is_total = false;        // one disk wholly inside the other at t_mid
};

// Start and end checked as every grid search checks them (check_search_span). Errors of the
// evaluators end the call, except inside the contact refinement, where the contacts fall back
// to t_mid.
std::vector<OccultationEvent> find_occultations(IEvaluator& target1, double r1_km, IEvaluator& target2, double r2_km,
                                                IEvaluator& observer, double a, double b, double dt);

}  // namespace tovra::native
