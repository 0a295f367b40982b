// Longitude and separation searches over evaluators. Epochs are Julian dates on the evaluators'
// time scale (also taken as the TT date where the true ecliptic of date is used); angles are
// degrees, steps days, positions km as the evaluators give them. Every position comes from the
// cached IEvaluator::evaluate, body before observer; every search is a find_roots scan with
// tolerance 1e-12 day whose roots are returned unfiltered: where an objective wraps (through
// +-180, or +-15 for ingresses) the jump is a sign change too and comes back as a root.
// Nothing here keeps state; several threads may search the same evaluators at once.
#pragma once

#include <vector>

#include "core/evaluator.hpp"
#include "core/vec.hpp"

namespace tovra::native {

// The longitude of w in its own frame, degrees in [0, 360); 0 for an exactly zero vector.
double frame_longitude_deg(const Vec3& w);
// x reduced into (-180, 180]; NaN for a NaN or infinite x.
double wrap180(double x);
// The angle between u and v in degrees, [0, 180]; 0 when either is a zero vector.
double separation_deg(const Vec3& u, const Vec3& v);

// The checks every grid search makes before its scan: a non-finite start or end throws
// std::invalid_argument "native evaluator epoch must be finite"; a positive step that would
// cut [start, end] into more than 2^32 steps throws std::invalid_argument
// "native search span holds more than 2^32 steps". A step of 0 or less is left to the scan.
void check_search_span(double start, double end, double step);

// Position of body minus observer at t (body evaluated first).
Vec3 relative_position(IEvaluator& body, IEvaluator& observer, double t);

// wrap180(lon(a - observer) - lon(b - observer)); a, b, observer evaluated in that order.
double longitude_difference(IEvaluator& a, IEvaluator& b, IEvaluator& observer, double t);
// Rate of the frame longitude of body minus observer, degrees per day (0 on the z axis).
double longitude_rate_deg_per_day(IEvaluator& body, IEvaluator& observer, double t);
// Frame longitude of body minus observer relative to the nearest multiple of 30 degrees,
// in (-15, 15].
double ingress_boundary_offset(IEvaluator& body, IEvaluator& observer, double t);
// wrap180(longitude_difference - angle), an angle beyond one turn first reduced by fmod(angle, 360).
double aspect_offset(IEvaluator& a, IEvaluator& b, IEvaluator& observer, double angle, double t);
// wrap180((L - angle1) - angle2), L the true ecliptic longitude of date of body minus observer,
// with nutation from the per-thread ring of compute_nutation_2000a; each angle beyond one turn
// is first reduced by fmod(x, 360).
double aspect_to_longitude_offset(IEvaluator& body, IEvaluator& observer, double angle1, double angle2, double t);
// separation_deg(a - observer, b - observer), positions only.
double angular_separation(IEvaluator& a, IEvaluator& b, IEvaluator& observer, double t);

std::vector<double> longitude_difference_batch(IEvaluator& a, IEvaluator& b, IEvaluator& observer,
                                               const std::vector<double>& epochs);
// True ecliptic longitude of date of body minus observer, degrees in [0, 360] (L + 360 for a
// negative L, nothing more), nutation through one NutationEpochCache made for this call.
std::vector<double> ecliptic_longitude_batch(IEvaluator& body, IEvaluator& observer, const std::vector<double>& epochs);
// Declination of body minus observer in the evaluators' own frame, degrees.
std::vector<double> declination_batch(IEvaluator& body, IEvaluator& observer, const std::vector<double>& epochs);

// The roots of find_roots over aspect_to_longitude_offset; a grid value whose sign the mean
// ecliptic of date and the registered series' bound on |delta psi| decide is not computed.
std::vector<double> find_aspects_to_longitude(IEvaluator& body, IEvaluator& observer, double angle1, double angle2,
                                             double start, double end, double step);
std::vector<double> find_conjunctions(IEvaluator& a, IEvaluator& b, IEvaluator& observer, double start, double end,
                                      double step);
std::vector<double> find_aspects(IEvaluator& a, IEvaluator& b, IEvaluator& observer, double angle, double start,
                                 double end, double step);
std::vector<double> find_stations(IEvaluator& body, IEvaluator& observer, double start, double end, double step);
std::vector<double> find_ingresses(IEvaluator& body, IEvaluator& observer, double start, double end, double step);

}  // namespace tovra::native
