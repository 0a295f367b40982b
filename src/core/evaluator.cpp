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
        if (cache_filled_ && cached_epoch_ == epoch) {
            out = cached_state_;
            return;
        }
    }
    compute_state(epoch, out);
    std::lock_guard<std::mutex> lock(cache_mutex_);
    cached_state_ = out;
    cached_epoch_ = epoch;
    cache_filled_ = true;
}

std::optional<MotionBound> IEvaluator::motion_bound(double, double) const { return std::nullopt; }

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

SumEvaluator::SumEvaluator(EvaluatorPtr first, EvaluatorPtr second)
    : first_(std::move(first)), second_(std::move(second)) {
    if (!first_ || !second_) throw std::invalid_argument("SumEvaluator requires two evaluators");
}

void SumEvaluator::compute_state(double epoch, State6& out) {
    State6 a{};
    State6 b{};
    first_->evaluate(epoch, a);
    second_->evaluate(epoch, b);
    for (std::size_t k = 0; k < 6; ++k) out[k] = a[k] + b[k];
}

RelativeEvaluator::RelativeEvaluator(EvaluatorPtr target, EvaluatorPtr origin)
    : target_(std::move(target)), origin_(std::move(origin)) {
    if (!target_ || !origin_) throw std::invalid_argument("RelativeEvaluator requires two evaluators");
}

void RelativeEvaluator::compute_state(double epoch, State6& out) {
    State6 a{};
    State6 b{};
    target_->evaluate(epoch, a);
    origin_->evaluate(epoch, b);
    for (std::size_t k = 0; k < 6; ++k) out[k] = a[k] - b[k];
}

}  // namespace tovra::native
