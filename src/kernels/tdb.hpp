// TT to TDB with the periodic term of the NAIF leap-second model,
//   TDB - TT = K sin(E),  E = M + EB sin M,  M = M0 + M1 t  (t: seconds past J2000),
// solved for the TDB epoch by fixed-point iteration on Julian days. The constants are the
// standard kernel's values, fixed here: the conversion never reads the loaded leap-second
// kernel, needs no lock and works before any kernel is loaded.
#pragma once

#include "core/evaluator.hpp"

namespace tovra::native {

// An evaluator at TT epochs over an evaluator at TDB epochs: the state of `raw` at
// convert(jd_tt), passed through unchanged (no rate correction of the velocity).
class TtToTdbEvaluator final : public IEvaluator {
public:
    // Throws std::invalid_argument "TtToTdbEvaluator requires a raw evaluator" for a null raw.
    explicit TtToTdbEvaluator(EvaluatorPtr raw);

    // TDB Julian day of a TT Julian day. Throws std::invalid_argument
    // "TT evaluator epoch must be finite" and, should the iteration run out,
    // std::runtime_error "NAIF LSK TT-to-TDB fixed-point iteration did not converge".
    static double convert(double jd_tt);

    // The raw evaluator's bound over the interval widened by the largest shift TDB - TT can
    // take, with the speed times twice that shift added to the jitter (two epochs each moved).
    std::optional<MotionBound> motion_bound(double t0, double t1) const override;

protected:
    void compute_state(double epoch, State6& out) override;

private:
    EvaluatorPtr raw_;
};

}  // namespace tovra::native
