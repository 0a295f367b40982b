#include "kernels/tdb.hpp"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/constants.hpp"

namespace tovra::native {

namespace {

// The standard leap-second kernel's DELTET values.
constexpr double kAmplitude = 0.001657;       // K, s
constexpr double kEccentricity = 0.01671;     // EB
constexpr double kMeanAnomaly0 = 6.239996;    // M0, rad at J2000
constexpr double kMeanMotion = 1.99096871e-7; // M1, rad/s
constexpr double kTolerance = 1e-15;          // s, between successive corrections
constexpr int kRefinements = 7;

// TDB - TT in seconds at the Julian day y.
double correction(double y) {
    const double t = (y - 2451545.0) * 86400.0;
    const double m = std::remainder(t * kMeanMotion + kMeanAnomaly0, kTwoPi);
    const double e = m + kEccentricity * std::sin(m);
    return kAmplitude * std::sin(e);
}

}  // namespace

TtToTdbEvaluator::TtToTdbEvaluator(EvaluatorPtr raw) : raw_(std::move(raw)) {
    if (!raw_) throw std::invalid_argument("TtToTdbEvaluator requires a raw evaluator");
}

double TtToTdbEvaluator::convert(double jd_tt) {
    if (!std::isfinite(jd_tt)) throw std::invalid_argument("TT evaluator epoch must be finite");
    double previous = std::nan("");  // δ(n-1); none before the first refinement
    double current = correction(jd_tt);  // δ(n)
    for (int n = 0; n < kRefinements; ++n) {
        const double next = correction(jd_tt + current / 86400.0);
        if (std::isfinite(current) && std::fabs(next - current) <= kTolerance) return jd_tt + next / 86400.0;
        // One ulp of the trial Julian day (about 40 µs) moves the correction by more than the
        // tolerance, so where TDB - TT falls the trial epoch can flip between two adjacent
        // doubles for ever. A repeat of the correction two steps back is that cycle: stop on it.
        if (next == previous) return jd_tt + next / 86400.0;
        previous = current;
        current = next;
    }
    throw std::runtime_error("NAIF LSK TT-to-TDB fixed-point iteration did not converge");
}

void TtToTdbEvaluator::compute_state(double epoch, State6& out) { raw_->evaluate(convert(epoch), out); }

}  // namespace tovra::native
