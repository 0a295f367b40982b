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

std::optional<MotionBound> TtToTdbEvaluator::motion_bound(double t0, double t1) const {
    if (!(t0 <= t1) || !std::isfinite(t0) || !std::isfinite(t1)) return std::nullopt;
    // |K sin E| <= K, divided by 86400 and added to the TT day: two roundings, the second by
    // at most an ulp of the day itself.
    const double ulps = 4.0 * 1.1102230246251565e-16 * std::fmax(std::fabs(t0), std::fabs(t1));
    const double shift = kAmplitude / 86400.0 * (1.0 + 1e-12) + ulps;
    const std::optional<MotionBound> raw = raw_->motion_bound(t0 - shift, t1 + shift);
    if (!raw) return std::nullopt;
    MotionBound out = *raw;
    out.jitter = round_up_bound(raw->jitter + 2.0 * shift * raw->speed);
    if (!std::isfinite(out.jitter)) return std::nullopt;
    return out;
}

void TtToTdbEvaluator::compute_state(double epoch, State6& out) { raw_->evaluate(convert(epoch), out); }

}  // namespace tovra::native
