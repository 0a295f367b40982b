// Evaluators: the common currency of positions. An IEvaluator maps one epoch (a Julian date on
// the evaluator's own time scale) to a State6 (position, then velocity, in the evaluator's units:
// km and km/day for kernel segments). `evaluate` keeps a one-entry cache under its own mutex;
// `compute_state` runs outside that mutex, so no code path ever holds two evaluator mutexes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace tovra::native {

using State6 = std::array<double, 6>;

// How far an evaluator's computed states can move over an epoch interval [t0, t1]: for any two
// epochs t, t' in it, |p(t) - p(t')| <= speed * |t - t'| + jitter, |p(t)| <= reach and
// |v(t)| <= velocity, where p and v are the position and velocity as this evaluator computes
// them, rounding included (v need not be p's derivative: some kernels store it apart). Units:
// the evaluator's own (km and km/day for kernel segments). Every member is finite and
// non-negative.
struct MotionBound {
    double speed = 0.0;
    double jitter = 0.0;
    double reach = 0.0;
    double velocity = 0.0;
};

class IEvaluator : public std::enable_shared_from_this<IEvaluator> {
public:
    IEvaluator() = default;
    IEvaluator(const IEvaluator&) = delete;
    IEvaluator& operator=(const IEvaluator&) = delete;
    virtual ~IEvaluator();

    // Cached evaluation. Throws std::invalid_argument "native evaluator epoch must be finite"
    // for NaN or infinite epochs without touching the cache; a failed compute leaves the cache.
    void evaluate(double epoch, State6& out);

    // Evaluates epochs[0..n) into out[0..n) in order, each through the cache; the first failure
    // aborts the batch (earlier rows written).
    virtual void evaluate_batch(const double* epochs, std::uint64_t n, State6* out);

    // A sound MotionBound over [t0, t1] (t0 <= t1, both finite), or nothing where none is had:
    // an interval outside the data, or an evaluator whose motion has no such bound here. Reads
    // only what construction fixed, so it takes no lock. Nothing by default.
    virtual std::optional<MotionBound> motion_bound(double t0, double t1) const;

protected:
    // The uncached evaluation at a finite epoch.
    virtual void compute_state(double epoch, State6& out) = 0;

private:
    std::mutex cache_mutex_;
    bool cache_filled_ = false;
    double cached_epoch_ = 0.0;
    State6 cached_state_{};
};

using EvaluatorPtr = std::shared_ptr<IEvaluator>;

// The bound of states formed as a(t) + b(t) or a(t) - b(t), each component rounded once: the two
// bounds added, the jitter widened by both roundings (each at most u |a + b|, at both epochs),
// the reach and velocity by one. Nothing when either is nothing or a sum is not finite.
std::optional<MotionBound> sum_motion_bound(const std::optional<MotionBound>& a, const std::optional<MotionBound>& b);

// x widened up by a few ulps, for a bound formed from rounded operations.
double round_up_bound(double x);

// -source(t), all six values negated.
class NegateEvaluator final : public IEvaluator {
public:
    explicit NegateEvaluator(EvaluatorPtr source);

    // The source's: negation is exact.
    std::optional<MotionBound> motion_bound(double t0, double t1) const override;

protected:
    void compute_state(double epoch, State6& out) override;

private:
    EvaluatorPtr source_;
};

// first(t) + second(t), element by element.
class SumEvaluator final : public IEvaluator {
public:
    SumEvaluator(EvaluatorPtr first, EvaluatorPtr second);

    // See sum_motion_bound.
    std::optional<MotionBound> motion_bound(double t0, double t1) const override;

protected:
    void compute_state(double epoch, State6& out) override;

private:
    EvaluatorPtr first_;
    EvaluatorPtr second_;
};

// target(t) − origin(t): the target's state relative to the origin.
class RelativeEvaluator final : public IEvaluator {
public:
    RelativeEvaluator(EvaluatorPtr target, EvaluatorPtr origin);

    // See sum_motion_bound.
    std::optional<MotionBound> motion_bound(double t0, double t1) const override;

protected:
    void compute_state(double epoch, State6& out) override;

private:
    EvaluatorPtr target_;
    EvaluatorPtr origin_;
};

}  // namespace tovra::native
