// Penumbral envelope candidates: the points on the WGS-84 ellipsoid, along the generators of the
// cone at one instant, where a site lies exactly as deep inside the cone of a later instant as
// inside the cone of an earlier one. The objective along the lawful azimuth arc is
// f(theta) = clearance(X, after) - clearance(X, before) at the generator's intersection X (km);
// its roots are found by sampling at most a degree apart, recursive bracketing, refinement around
// sampled extrema and at both ends of the arc, then merged within 1e-4 degree across 2*pi.
//
// Everything lives for one call: the objective's memo is private to the call, so concurrent calls
// do not interact. Runtime errors are geometric failures; invalid rows are invalid-argument errors.
#pragma once

#include <array>
#include <map>
#include <vector>

#include "limb/shadow.hpp"

namespace tovra::native {

// The per-call context: the rows, the memo of objective values keyed by the azimuth rounded to
// 1e-15 rad (before any reduction to [0, 2*pi)), and the roots found so far (not reduced,
// repeats allowed until the merge).
struct EnvelopeObjective {
    BasisShadowRow row15{};
    ShadowRow after{};
    ShadowRow before{};
    std::map<double, double> memo;
    std::vector<double> roots;
};

// The memo key of an azimuth: nearbyint(azimuth * 1e15) / 1e15.
double envelope_memo_key(double azimuth);

// f at the azimuth, from the memo when its key is there. Throws std::runtime_error when the
// generator yields no candidate or f is not finite (and passes envelope_candidate_at's on).
double envelope_objective(EnvelopeObjective& context, double azimuth);

// Appends the roots of f on [a, b] (fa, fb its values at the ends), bisecting suspect halves
// down to 1e-4 degree or depth 24.
void bracket_envelope_roots(EnvelopeObjective& context, int depth, double a, double b, double fa, double fb);

// 56 halvings of [lo, hi] (flo = f(lo)); returns early at a value within the root tolerance.
double bisect_envelope_root(EnvelopeObjective& context, double lo, double hi, double flo);

// Each angle reduced with wrap_two_pi, sorted, and thinned: an angle within `tolerance` of the
// last one kept is dropped, and so is the last one kept when it lies within `tolerance` of the
// first across 2*pi.
std::vector<double> normalize_sort_dedupe_angles(std::vector<double> angles, double tolerance);

// The whole search; `python_row` is the 15-value row in Python order (P, A, t, m, k, U, V).
// Candidates in ascending azimuth.
std::vector<PenumbralEnvelopeCandidate> penumbral_envelope_candidates(const std::array<double, 15>& python_row,
                                                                      const ShadowRow& before,
                                                                      const ShadowRow& after);

}  // namespace tovra::native
