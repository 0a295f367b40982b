// Envelope candidates over the lawful azimuth arc. Every stage appends to one roots list; the
// merge at the end removes what several stages found twice.
#include "limb/envelope.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>

namespace tovra::native {

namespace {

constexpr double kRootTolerance = 1e-12;               // km: a value this small is a root
constexpr double kWidthFloor = 1.7453292519943296e-06;  // rad, 1e-4 degree
constexpr int kDepthLimit = 24;
constexpr double kShrink = 0.8;
constexpr double kMergeTolerance = 1e-9;  // rad, the second merge pass

bool is_root(double f) { return std::fabs(f) <= kRootTolerance; }

}  // namespace

double envelope_memo_key(double azimuth) { return std::nearbyint(azimuth * 1e15) / 1e15; }

double envelope_objective(EnvelopeObjective& context, double azimuth) {
    const double key = envelope_memo_key(azimuth);
    if (const auto found = context.memo.find(key); found != context.memo.end()) return found->second;
    const auto candidate = envelope_candidate_at(context.row15, azimuth);
    if (!candidate) throw std::runtime_error("penumbral envelope root escaped its cone arc");
    const std::array<double, 3>& X = candidate->xyz_itrf_km;
    const double f = shadow_clearance(X, context.after) - shadow_clearance(X, context.before);
    if (!std::isfinite(f)) throw std::runtime_error("azimuth root objective must remain finite");
    context.memo.emplace(key, f);
    return f;
}

double bisect_envelope_root(EnvelopeObjective& context, double lo, double hi, double flo) {
    for (int step = 0; step < 56; ++step) {
        const double mid = (lo + hi) / 2;
        const double fm = envelope_objective(context, mid);
        if (is_root(fm)) return mid;
        if (fm * flo <= 0.0) {
            hi = mid;
        } else {
            lo = mid;
            flo = fm;
        }
    }
    return (lo + hi) / 2;
}

void bracket_envelope_roots(EnvelopeObjective& context, int depth, double a, double b, double fa, double fb) {
    const double m = (a + b) / 2;
    const double fm = envelope_objective(context, m);
    // A sign change, a value at a root, a middle value off the line between the ends, or a middle
    // value sunk well below both ends (a pair of roots may hide beneath it).
    const bool suspect = fa * fm < 0.0 || fb * fm < 0.0 || is_root(fa) || is_root(fm) || is_root(fb) ||
                         (fm - fa) * (fb - fm) <= 0.0 || kShrink * std::min(std::fabs(fa), std::fabs(fb)) >= std::fabs(fm);
    if (suspect && depth < kDepthLimit && b - a > kWidthFloor) {
        bracket_envelope_roots(context, depth + 1, a, m, fa, fm);
        bracket_envelope_roots(context, depth + 1, m, b, fm, fb);
        return;
    }
    std::vector<double>& roots = context.roots;
    if (is_root(fa)) {
        roots.push_back(a);
    } else if (fa * fm < 0.0) {
        roots.push_back(is_root(fm) ? m : bisect_envelope_root(context, a, m, fa));
    }
    if (fb * fm < 0.0) {
        if (is_root(fm)) {
            roots.push_back(m);
        } else if (is_root(fb)) {
            roots.push_back(b);
        } else {
            roots.push_back(bisect_envelope_root(context, m, b, fm));
        }
    } else if (is_root(fm)) {
        roots.push_back(m);
    }
    if (is_root(fb)) roots.push_back(b);
}

std::vector<double> normalize_sort_dedupe_angles(std::vector<double> angles, double tolerance) {
    for (double& angle : angles) angle = wrap_two_pi(angle);
    std::sort(angles.begin(), angles.end());
    std::vector<double> kept;
    for (const double angle : angles) {
        if (kept.empty() || std::fabs(angle - kept.back()) > tolerance) kept.push_back(angle);
    }
    if (kept.size() >= 2) {
        const double first = kept.front();
        const double last = kept.back();
        if (std::min(last - first, kTwoPi + first - last) <= tolerance) kept.pop_back();
    }
    return kept;
}

namespace {

// Golden-section refinement around a sampled extremum at theta[j], then a bisection towards
// each neighbour across which the refined value changes sign.
void refine_sampled_extremum(EnvelopeObjective& context, double left, double right, double fp, double fn,
                             bool maximum) {
    const double sign = maximum ? -1.0 : 1.0;
    const double x = golden_section_minimize(
        [&context, sign](double theta) { return sign * envelope_objective(context, theta); }, left, right);
    const double fx = envelope_objective(context, x);
    if (maximum ? !(fx >= -kRootTolerance) : !(fx <= kRootTolerance)) return;
    std::vector<double>& roots = context.roots;
    if (fp * fx <= 0.0) {
        if (is_root(fp)) {
            roots.push_back(left);
        } else if (is_root(fx)) {
            roots.push_back(x);
        } else {
            roots.push_back(bisect_envelope_root(context, left, x, fp));
        }
    }
    if (fx * fn <= 0.0) {
        if (is_root(fx)) {
            roots.push_back(x);
        } else if (is_root(fn)) {
            roots.push_back(right);
        } else {
            roots.push_back(bisect_envelope_root(context, x, right, fx));
        }
    }
}

// Offsets from an end of the arc that close in on it geometrically (down to 2^-44 of the end
// step), for roots that crowd against the limb where the objective changes fastest.
std::vector<double> end_offsets(double end_step) {
    std::vector<double> offsets{0.0, end_step};
    for (int i = 1; i <= 44; ++i) offsets.push_back(end_step * std::ldexp(1.0, -i));
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    return offsets;
}

void refine_end(EnvelopeObjective& context, double edge, double direction, const std::vector<double>& offsets) {
    std::vector<std::pair<double, double>> walk;  // (theta, f) in ascending offset
    walk.reserve(offsets.size());
    for (const double offset : offsets) {
        const double theta = edge + direction * offset;
        walk.emplace_back(theta, envelope_objective(context, theta));
    }
    std::vector<double>& roots = context.roots;
    for (std::size_t k = 0; k + 1 < walk.size(); ++k) {
        const auto& [lo, flo] = walk[k].first <= walk[k + 1].first ? walk[k] : walk[k + 1];
        const auto& [hi, fhi] = walk[k].first <= walk[k + 1].first ? walk[k + 1] : walk[k];
        if (walk[k].second * walk[k + 1].second < 0.0) {
            if (is_root(flo)) {
                roots.push_back(lo);
            } else if (is_root(fhi)) {
                roots.push_back(hi);
            } else {
                roots.push_back(bisect_envelope_root(context, lo, hi, flo));
            }
        } else if (is_root(flo)) {
            roots.push_back(lo);
        } else if (is_root(fhi)) {
            roots.push_back(hi);
        }
    }
}

}  // namespace

std::vector<PenumbralEnvelopeCandidate> penumbral_envelope_candidates(const std::array<double, 15>& python_row,
                                                                      const ShadowRow& before,
                                                                      const ShadowRow& after) {
    EnvelopeObjective context;
    context.row15 = basis_row_from_python(python_row);
    context.before = before;
    context.after = after;
    validate_shadow_row_with_basis(context.row15);
    validate_shadow_row(context.before);
    validate_shadow_row(context.after);

    const LawfulAzimuthInterval arc = lawful_azimuth_interval(context.row15);
    const double width = arc.end - arc.start;

    // Samples at most a degree apart (width is below 4*pi, so the count fits easily).
    const auto n = static_cast<std::size_t>(std::ceil(width / kDegToRad));
    const std::size_t count = std::max<std::size_t>(n, 1);
    const double h = width / static_cast<double>(count);
    std::vector<double> theta(count + 1);
    std::vector<double> f(count + 1);
    for (std::size_t j = 0; j <= count; ++j) {
        theta[j] = static_cast<double>(j) * h + arc.start;
        f[j] = envelope_objective(context, theta[j]);
    }

    for (std::size_t j = 0; j < count; ++j) bracket_envelope_roots(context, 0, theta[j], theta[j + 1], f[j], f[j + 1]);

    for (std::size_t j = 1; j < count; ++j) {
        const double fp = f[j - 1], fc = f[j], fn = f[j + 1];
        if (fc >= fp && fc >= fn) {
            refine_sampled_extremum(context, theta[j - 1], theta[j + 1], fp, fn, true);
        } else if (fc <= fp && fc <= fn) {
            refine_sampled_extremum(context, theta[j - 1], theta[j + 1], fp, fn, false);
        }
    }

    const std::vector<double> offsets = end_offsets(std::min(width / 2, kDegToRad));
    refine_end(context, arc.start, +1.0, offsets);
    refine_end(context, arc.end, -1.0, offsets);

    // The last stage needs no objective values: give the memo's memory back before it.
    std::map<double, double>().swap(context.memo);
    std::vector<double> merged = normalize_sort_dedupe_angles(std::move(context.roots), kWidthFloor);
    merged = normalize_sort_dedupe_angles(std::move(merged), kMergeTolerance);

    std::vector<PenumbralEnvelopeCandidate> candidates;
    candidates.reserve(merged.size());
    for (const double azimuth : merged) {
        if (auto candidate = envelope_candidate_at(context.row15, azimuth)) candidates.push_back(*candidate);
    }
    return candidates;
}

}  // namespace tovra::native
