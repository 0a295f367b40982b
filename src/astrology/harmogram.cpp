/*
 * Computes harmonic (Fourier) components in three ways: over a set of ecliptic longitudes, over an
 * orb weighting function sampled round the circle, and, per time sample, over the pairwise
 * differences of longitudes. In that last case each sample's components are projected onto
 * intensity components to give one strength per sample. Every complex sum becomes (harmonic,
 * amplitude, phase in degrees) through component_of. harmogram_trace_batch takes intensity
 * components of the shape harmogram_intensity_components returns, converts them with polar, and
 * combines them through the Annex G style multiply so that non-finite values give the same parts
 * on every platform.
 */
#include "astrology/harmogram.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

#include "astrology/angles.hpp"
#include "core/caller_text.hpp"

namespace tovra::native {

namespace {

// Full width at half maximum of a unit Gaussian.
constexpr double kGaussianFwhm = 2.3548200450309493;
// The NaN that polar returns for its undefined cases.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An amplitude below 1e-12 reports phase 0, and a phase that norm360 leaves within 1e-12 of 360 is
// also reported as 0. For example re = 0, im = 1 gives amplitude 1 and phase 90.
HarmonicComponent component_of(std::int32_t h, double re, double im) {
    const double amplitude = std::hypot(re, im);
    double phase = 0.0;
    if (amplitude >= 1e-12) {
        phase = norm360(std::atan2(im, re) * kRadToDeg);
        if (std::fabs(phase - 360.0) < 1e-12) phase = 0.0;
    }
    return {h, amplitude, phase};
}

struct Complex {
    double re;
    double im;
};

// The sums of cos(h a) and sin(h a) over the angles a (degrees), added in the angles' order.
Complex harmonic_sums(const std::vector<double>& angles_deg, double h) {
    // The sums are strictly sequential, so a given input order always gives the same bits.
    double re = 0.0;
    double im = 0.0;
    for (const double a : angles_deg) {
        // The product a*h is formed in degrees before the conversion to radians, which fixes the
        // rounding order.
        const double angle = (a * h) * kDegToRad;
        re = re + std::cos(angle);
        im = im + std::sin(angle);
    }
    return {re, im};
}

// The polar form as the target platform's library builds it, written out so that every
// platform gives the same parts for non-finite or negative moduli.
Complex polar(double rho, double theta) {
    // A negative rho, including -0.0, counts like NaN and gives NaN + NaN·i.
    if (std::isnan(rho) || std::signbit(rho)) return {kNaN, kNaN};
    if (std::isnan(theta)) return std::isinf(rho) ? Complex{rho, theta} : Complex{kNaN, kNaN};
    if (std::isinf(theta)) return std::isinf(rho) ? Complex{rho, kNaN} : Complex{kNaN, kNaN};
    // This NaN arises only as infinity times zero: rho = inf with theta = 0 gives x = inf and sin
    // 0 · inf = NaN, so the result is (inf, 0).
    double x = rho * std::cos(theta);
    if (std::isnan(x)) x = 0.0;
    double y = rho * std::sin(theta);
    if (std::isnan(y)) y = 0.0;
    return {x, y};
}

// For an infinite x this gives ±1, and ±0 for anything else, keeping x's sign.
double unit_or_zero(double x) { return std::copysign(std::isinf(x) ? 1.0 : 0.0, x); }
// NaN becomes 0 carrying NaN's sign bit; other values pass through.
double zero_if_nan(double x) { return std::isnan(x) ? std::copysign(0.0, x) : x; }

// (a + bi)(c + di) with the recovery of infinite results of C's Annex G: a product that comes
// out NaN + NaN·i although a factor or a partial product is infinite is recomputed as an
// infinity in the right direction.
Complex multiply(Complex z, Complex w) {
    double a = z.re, b = z.im, c = w.re, d = w.im;
    const double ac = a * c, bd = b * d, ad = a * d, bc = b * c;
    double x = ac - bd;
    double y = ad + bc;
    // Recovery is attempted only when both parts came out NaN; a single NaN part is returned as it
    // is.
    if (std::isnan(x) && std::isnan(y)) {
        bool recalc = false;
        if (std::isinf(a) || std::isinf(b)) {
            a = unit_or_zero(a);
            b = unit_or_zero(b);
            c = zero_if_nan(c);
            d = zero_if_nan(d);
            recalc = true;
        }
        if (std::isinf(c) || std::isinf(d)) {
            c = unit_or_zero(c);
            d = unit_or_zero(d);
            a = zero_if_nan(a);
            b = zero_if_nan(b);
            recalc = true;
        }
        // This case applies only when neither factor is infinite but a partial product overflowed
        // to infinity.
        if (!recalc && (std::isinf(ac) || std::isinf(bd) || std::isinf(ad) || std::isinf(bc))) {
            a = zero_if_nan(a);
            b = zero_if_nan(b);
            c = zero_if_nan(c);
            d = zero_if_nan(d);
            recalc = true;
        }
        if (recalc) {
            const double inf = std::numeric_limits<double>::infinity();
            // For z = (inf, inf) and w = (1, 0): ac = inf and bd = NaN, so both parts are NaN.
            // Recovery sets a = b = 1, c = 1, d = 0 and returns (inf, inf).
            x = inf * (a * c - b * d);
            y = inf * (a * d + b * c);
        }
    }
    return {x, y};
}

// unknown stands for any string other than the four names.
enum class OrbMode { top_hat, gaussian, triangular, cosine_bell, unknown };

OrbMode orb_mode_of(const std::string& mode) {
    if (mode == "top_hat") return OrbMode::top_hat;
    if (mode == "gaussian") return OrbMode::gaussian;
    if (mode == "triangular") return OrbMode::triangular;
    if (mode == "cosine_bell") return OrbMode::cosine_bell;
    return OrbMode::unknown;
}

}  // namespace

std::vector<HarmonicComponent> harmogram_compute_components(const std::vector<double>& longitudes_deg,
                                                            const std::vector<std::int32_t>& harmonics,
                                                            bool raw_sum) {
    // Rejecting empty input keeps count at 1 or more for the division below.
    if (longitudes_deg.empty()) throw std::invalid_argument("longitudes_deg must not be empty");
    const double count = static_cast<double>(longitudes_deg.size());
    std::vector<HarmonicComponent> result;
    result.reserve(harmonics.size());
    for (const std::int32_t h : harmonics) {
        const Complex sums = harmonic_sums(longitudes_deg, static_cast<double>(h));
        double s = sums.im;
        double c = sums.re;
        // The mean is used unless raw_sum is set. For longitudes 0 and 180: h = 1 sums to (0, 0),
        // giving amplitude 0 and phase 0, while h = 2 sums to (2, 0), giving mean amplitude 1 and
        // phase 0.
        if (!raw_sum) {
            s = s / count;
            c = c / count;
        }
        result.push_back(component_of(h, c, s));
    }
    return result;
}

std::pair<double, std::vector<HarmonicComponent>>
harmogram_intensity_components(std::int32_t harmonic_number, std::int32_t harmonic_start,
                               std::int32_t harmonic_stop, std::int32_t sample_count,
                               const std::string& orb_mode, double orb_width_deg,
                               bool include_conjunction, const std::string& orb_scaling_mode,
                               double gaussian_width_deg, bool gaussian_fwhm_mode) {
    if (harmonic_number < 1) throw std::invalid_argument("harmonic_number must be positive");
    // Only this one scaling mode is accepted; any other raises before any sampling.
    if (orb_scaling_mode != "equated_to_harmonic_one")
        throw std::invalid_argument("unsupported orb_scaling_mode: " + caller_text(orb_scaling_mode));

    const double n = static_cast<double>(harmonic_number);
    // n = 3 gives aspects at 0, 120 and 240, with 0 dropped when include_conjunction is false. An
    // orb of 12 gives half_width 4.
    const double aspect_step = 360.0 / n;
    const std::int32_t first_aspect = include_conjunction ? 0 : 1;
    const double half_width = orb_width_deg / n;
    const OrbMode mode = orb_mode_of(orb_mode);
    double sigma = 0.0;
    if (mode == OrbMode::gaussian) {
        // The Gaussian width shrinks with the harmonic like the orb; in FWHM mode it is further
        // divided by 2.3548 to get sigma.
        sigma = gaussian_width_deg / n;
        if (gaussian_fwhm_mode) sigma = sigma / kGaussianFwhm;
    }

    // A negative count is rejected before any vector is sized.
    if (sample_count < 0) throw std::length_error("vector");
    const std::size_t k_count = static_cast<std::size_t>(sample_count);
    const double kd = static_cast<double>(sample_count);
    std::vector<double> weight(k_count, 0.0);
    std::vector<double> theta_rad(k_count);
    for (std::size_t k = 0; k < k_count; ++k) {
        // sample_count 4 gives theta = 0, 90, 180, 270.
        const double theta = (static_cast<double>(k) * 360.0) / kd;
        theta_rad[k] = theta * kDegToRad;
        double w = 0.0;
        for (std::int32_t j = first_aspect; j < harmonic_number; ++j) {
            const double p = norm360(theta - static_cast<double>(j) * aspect_step);
            // d is the shortest angular distance to the aspect, in [0, 180].
            const double d = p < 180.0 ? p : 360.0 - p;
            // A sample exactly at half_width still counts as in orb.
            if (d > half_width) continue;
            double v = 0.0;
            switch (mode) {
            case OrbMode::top_hat: v = 1.0; break;
            case OrbMode::gaussian: v = std::exp((-0.5 * (d / sigma)) * (d / sigma)); break;
            // The triangle falls from 1 at d = 0 to 0 at d = half_width.
            case OrbMode::triangular: v = 1.0 - d / half_width; break;
            // The cosine bell falls from 1 at d = 0 to 0 at d = half_width.
            case OrbMode::cosine_bell: v = (std::cos(d * kPi / half_width) + 1.0) * 0.5; break;
            case OrbMode::unknown: throw std::invalid_argument("unknown orb_mode: " + caller_text(orb_mode));
            }
            // Overlapping orbs take the larger weight, not the sum.
            if (v > w) w = v;
        }
        weight[k] = w;
    }

    double total = 0.0;
    for (const double w : weight) total = total + w;
    // h0 is the mean weight over all samples.
    const double h0 = total / kd;

    // 64-bit, so that the extremes of the 32-bit range neither wrap nor loop for ever.
    const std::int64_t harmonic_count =
        static_cast<std::int64_t>(harmonic_stop) - static_cast<std::int64_t>(harmonic_start) + 1;
    // A stop equal to start - 1 gives an empty list; a stop lower than that raises.
    if (harmonic_count < 0) throw std::length_error("vector");
    const double inverse_count = 1.0 / kd;
    std::vector<HarmonicComponent> components;
    components.reserve(static_cast<std::size_t>(harmonic_count));
    for (std::int64_t i = 0; i < harmonic_count; ++i) {
        const std::int64_t h = static_cast<std::int64_t>(harmonic_start) + i;
        // The negative exponent gives the e^{-ihθ} sign convention, which sets the sign of the
        // returned phases.
        const double minus_h = static_cast<double>(-h);
        double re = 0.0;
        double im = 0.0;
        for (std::size_t k = 0; k < k_count; ++k) {
            const double angle = minus_h * theta_rad[k];
            re = re + weight[k] * std::cos(angle);
            im = im + weight[k] * std::sin(angle);
        }
        // The cast back is exact because h lies between harmonic_start and harmonic_stop, both
        // 32-bit.
        components.push_back(component_of(static_cast<std::int32_t>(h), inverse_count * re, inverse_count * im));
    }
    return {h0, std::move(components)};
}

TraceBatchResult harmogram_trace_batch(const std::vector<std::vector<double>>& samples_source_lons,
                                       const std::vector<std::vector<double>>& samples_target_lons,
                                       bool same_source_target, bool ordered, bool include_self,
                                       bool raw_sum, double h0_contribution,
                                       const std::vector<std::int32_t>& harmonics,
                                       const std::vector<HarmonicComponent>& intensity_components) {
    const std::size_t harmonic_count = harmonics.size();
    const std::size_t sample_count = samples_source_lons.size();
    // Any intensity components beyond the count of harmonics are ignored.
    if (intensity_components.size() < harmonic_count)
        throw std::invalid_argument("intensity_components must have at least as many entries as harmonics");
    // When same_source_target is set, the target rows are never read.
    if (!same_source_target && samples_target_lons.size() < sample_count)
        throw std::invalid_argument(
            "samples_target_lons must have at least as many samples as samples_source_lons");

    std::vector<Complex> intensity(harmonic_count);
    // Each (amplitude, phase) pair becomes a complex number once, ahead of the per-sample loop.
    for (std::size_t k = 0; k < harmonic_count; ++k)
        intensity[k] = polar(std::get<1>(intensity_components[k]),
                             std::get<2>(intensity_components[k]) * kDegToRad);

    TraceBatchResult result;
    result.strengths.resize(sample_count);
    result.components.resize(sample_count);
    // parts is reused across samples; clear keeps its capacity.
    std::vector<double> parts;
    for (std::size_t s = 0; s < sample_count; ++s) {
        const std::vector<double>& src = samples_source_lons[s];
        const std::size_t n = src.size();
        parts.clear();
        // Each unordered pair is taken once with m < i, and include_self adds the m == i zero
        // differences: n = 3 gives 3 parts without self and 6 with it.
        if (same_source_target && !ordered) {
            for (std::size_t m = 0; m < n; ++m)
                for (std::size_t i = include_self ? m : m + 1; i < n; ++i) parts.push_back(norm360(src[m] - src[i]));
        } else {
            // Here every (i, j) pair is taken, and skip_self drops only the diagonal: with n = 3,
            // same source and target, and no self pairs, there are 6 parts.
            const std::vector<double>& tgt = same_source_target ? src : samples_target_lons[s];
            const bool skip_self = same_source_target && !include_self;
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < tgt.size(); ++j) {
                    if (skip_self && j == i) continue;
                    parts.push_back(norm360(src[i] - tgt[j]));
                }
        }
        // With no parts the sums are zero, so the norm of 1 leaves every component at amplitude 0.
        const double norm = (raw_sum || parts.empty()) ? 1.0 : 1.0 / static_cast<double>(parts.size());

        double strength = h0_contribution;
        std::vector<HarmonicComponent>& components = result.components[s];
        components.reserve(harmonic_count);
        for (std::size_t k = 0; k < harmonic_count; ++k) {
            const std::int32_t h = harmonics[k];
            const Complex sums = harmonic_sums(parts, static_cast<double>(h));
            const Complex z{norm * sums.re, norm * sums.im};
            components.push_back(component_of(h, z.re, z.im));
            // strength = h0_contribution + 2 Σ Re(z_k · I_k). Only the real part of each product
            // is used.
            strength = strength + 2.0 * multiply(z, intensity[k]).re;
        }
        result.strengths[s] = strength;
    }
    return result;
}

}  // namespace tovra::native
