/*
 * Implements the cached `evaluate` wrapper, the conservative bound helpers, and three composite
 * evaluators that combine child evaluators state by state and bound by bound. A composite's
 * `compute_state` calls each child's public `evaluate`, so every child consults its own cache. The
 * composite's mutex is released before `compute_state` runs, so no thread ever holds two cache
 * mutexes at once.
 */
#include "core/evaluator.hpp"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace tovra::native {

IEvaluator::~IEvaluator() = default;

void IEvaluator::evaluate(double epoch, State6& out) {
    if (!std::isfinite(epoch)) throw std::invalid_argument("native evaluator epoch must be finite");
    {
        std::lock_guard<std::mutex> lock(cache_mutex_);
        // Epochs are compared exactly, so a hit needs the identical double. Two threads missing on
        // different epochs both compute, and whichever stores last wins the single cache entry.
        if (cache_filled_ && cached_epoch_ == epoch) {
            out = cached_state_;
            return;
        }
    }
    // Runs between the two lock scopes so children can lock their own caches. If it throws, the
    // cache keeps its previous entry.
    compute_state(epoch, out);
    std::lock_guard<std::mutex> lock(cache_mutex_);
    cached_state_ = out;
    cached_epoch_ = epoch;
    cache_filled_ = true;
}

std::optional<MotionBound> IEvaluator::motion_bound(double, double) const { return std::nullopt; }

// Example: x = 1 gives about 1 + 8.9e-16, and x = 0 gives 1e-300.
double round_up_bound(double x) {
    // Eight units of roundoff cover the few roundings of a bound's own sums and products; the
    // floor keeps a bound of zero above the underflow of the values it bounds.
    return x * (1.0 + 8.0 * 1.1102230246251565e-16) + 1e-300;
}

std::optional<MotionBound> sum_motion_bound(const std::optional<MotionBound>& a, const std::optional<MotionBound>& b) {
    if (!a || !b) return std::nullopt;
    constexpr double u = 1.1102230246251565e-16;
    MotionBound out;
    // Speeds add because |(a+b)(t) − (a+b)(t')| is at most the sum of the two movements; the same
    // holds for differences.
    out.speed = round_up_bound(a->speed + b->speed);
    out.reach = round_up_bound((a->reach + b->reach) * (1.0 + u));
    out.jitter = round_up_bound(a->jitter + b->jitter + 2.0 * u * (a->reach + b->reach));
    out.velocity = round_up_bound((a->velocity + b->velocity) * (1.0 + u));
    // A sum that overflows to infinity cannot meet the finite-member rule, so no bound is
    // returned.
    if (!std::isfinite(out.speed) || !std::isfinite(out.reach) || !std::isfinite(out.jitter) ||
        !std::isfinite(out.velocity))
        return std::nullopt;
    return out;
}

void IEvaluator::evaluate_batch(const double* epochs, std::uint64_t n, State6* out) {
    for (std::uint64_t i = 0; i < n; ++i) evaluate(epochs[i], out[i]);
}

NegateEvaluator::NegateEvaluator(EvaluatorPtr source) : source_(std::move(source)) {
    if (!source_) throw std::invalid_argument("NegateEvaluator requires a source evaluator");
}

void NegateEvaluator::compute_state(double epoch, State6& out) {
    source_->evaluate(epoch, out);
    for (double& v : out) v = -v;
}

std::optional<MotionBound> NegateEvaluator::motion_bound(double t0, double t1) const {
    return source_->motion_bound(t0, t1);
}

SumEvaluator::SumEvaluator(EvaluatorPtr first, EvaluatorPtr second)
    : first_(std::move(first)), second_(std::move(second)) {
    if (!first_ || !second_) throw std::invalid_argument("SumEvaluator requires two evaluators");
}

void SumEvaluator::compute_state(double epoch, State6& out) {
    State6 a{};
    State6 b{};
    first_->evaluate(epoch, a);
    second_->evaluate(epoch, b);
    // Each component is rounded once, which is the single rounding `sum_motion_bound` allows for.
    for (std::size_t k = 0; k < 6; ++k) out[k] = a[k] + b[k];
}

std::optional<MotionBound> SumEvaluator::motion_bound(double t0, double t1) const {
    return sum_motion_bound(first_->motion_bound(t0, t1), second_->motion_bound(t0, t1));
}

RelativeEvaluator::RelativeEvaluator(EvaluatorPtr target, EvaluatorPtr origin)
    : target_(std::move(target)), origin_(std::move(origin)) {
    if (!target_ || !origin_) throw std::invalid_argument("RelativeEvaluator requires two evaluators");
}

std::optional<MotionBound> RelativeEvaluator::motion_bound(double t0, double t1) const {
    // A difference moves no more than a sum of the same magnitudes, so the sum bound also holds
    // for target minus origin.
    return sum_motion_bound(target_->motion_bound(t0, t1), origin_->motion_bound(t0, t1));
}

void RelativeEvaluator::compute_state(double epoch, State6& out) {
    State6 a{};
    State6 b{};
    target_->evaluate(epoch, a);
    origin_->evaluate(epoch, b);
    for (std::size_t k = 0; k < 6; ++k) out[k] = a[k] - b[k];
}

}  // namespace tovra::native
