/*
 * Validates and interpolates a row-major table of extinction magnitudes, and resolves photopic and
 * scotopic response weights under a colour warp. The weights are resolved in one order. First
 * every input is checked. Then the differential magnitude is interpolated linearly at each bin
 * start and turned into a natural-log factor, which is shifted so the largest is 0. The
 * exponentiated factors weight the base responses, and each weighted set is summed with
 * compensated_sum. Finally both sums give the ratio and normalise the weights.
 */
#include "search/visibility.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tovra::native {

namespace {

bool positive_finite(double x) { return std::isfinite(x) && x > 0.0; }

// Σ terms in order with Kahan's compensation.
double compensated_sum(const std::vector<double>& terms) {
    double sum = 0.0;
    double c = 0.0;
    for (const double x : terms) {
        const double y = x - c;
        const double t = sum + y;
        // c keeps the part of y lost in sum + y and takes it off the next term; summing 1, 1e-16,
        // 1e-16 ends near 1 + 2.2e-16, where plain addition stays at 1.
        c = (t - sum) - y;
        sum = t;
    }
    return sum;
}

}  // namespace

PhysicalVisibilityDirectExtinctionKernel::PhysicalVisibilityDirectExtinctionKernel(
    std::vector<double> extinction_magnitude, std::uint64_t spectral_bin_count)
    : extinction_magnitude_(std::move(extinction_magnitude)), spectral_bin_count_(spectral_bin_count) {
    // Checked first because row_count divides by the bin count; with 3 bins, 6 values make 2 rows
    // and 7 values throw.
    if (spectral_bin_count_ == 0 || extinction_magnitude_.empty() ||
        extinction_magnitude_.size() % spectral_bin_count_ != 0)
        throw std::invalid_argument("direct-extinction storage must contain complete nonempty rows");
    // A NaN fails isfinite; -0.0 passes, as it is not less than 0.
    for (const double m : extinction_magnitude_)
        if (!std::isfinite(m) || m < 0.0)
            throw std::invalid_argument("direct-extinction storage must be finite and nonnegative");
}

std::pair<std::vector<double>, std::vector<double>>
PhysicalVisibilityDirectExtinctionKernel::interpolate(std::uint64_t low, std::uint64_t high,
                                                      double fraction) const {
    const std::uint64_t rows = row_count();
    // With 2 rows, (0, 1, 0.5) passes, while (1, 0, 0.5), (0, 2, 0.5) or a NaN fraction throw.
    if (high < low || low >= rows || high >= rows || !std::isfinite(fraction) || fraction < 0.0 ||
        fraction > 1.0)
        throw std::out_of_range("direct-extinction interpolation bracket is invalid");
    const std::uint64_t bins = spectral_bin_count_;
    const double* low_row = extinction_magnitude_.data() + low * bins;
    const double* high_row = extinction_magnitude_.data() + high * bins;
    std::pair<std::vector<double>, std::vector<double>> result;
    result.first.resize(bins);
    result.second.resize(bins);
    for (std::uint64_t i = 0; i < bins; ++i) {
        double m = low_row[i];
        // Skipped when high == low, so row low comes back exactly. Example: low 0.2, high 0.6 and
        // fraction 0.25 give 0.2 + 0.4 × 0.25 = 0.3 magnitudes.
        if (high != low) m = m + (high_row[i] - m) * fraction;
        result.first[i] = m;
        // 0.3 magnitudes gives a transmission of about 0.759; 0 gives exactly 1.
        result.second[i] = std::pow(10.0, m * -0.4);
    }
    return result;
}

std::tuple<double, std::vector<double>, std::vector<double>>
physical_visibility_resolve_response_weights(const std::vector<double>& band_wavelength_nm,
                                             const std::vector<double>& band_differential_magnitude,
                                             const std::vector<double>& spectral_bin_start_nm,
                                             double base_scotopic_to_photopic_ratio,
                                             const std::vector<double>& base_photopic,
                                             const std::vector<double>& base_scotopic) {
    const std::vector<double>& W = band_wavelength_nm;
    const std::vector<double>& M = band_differential_magnitude;
    const std::vector<double>& s = spectral_bin_start_nm;
    const std::vector<double>& P = base_photopic;
    const std::vector<double>& Q = base_scotopic;
    const std::size_t n = W.size();
    const std::size_t m = s.size();

    if (n < 2 || M.size() != n)
        throw std::invalid_argument(
            "band wavelengths and differential magnitudes must have equal length >= 2");
    if (m != P.size() || m != Q.size() || m == 0)
        throw std::invalid_argument("spectral bins and response weights must have equal nonzero length");
    if (!positive_finite(base_scotopic_to_photopic_ratio))
        throw std::invalid_argument("base scotopic-to-photopic ratio must be positive and finite");
    // Strict increase keeps upper_bound valid and the denominator W[k] − W[k−1] above zero.
    for (std::size_t k = 0; k < n; ++k)
        if (!std::isfinite(W[k]) || !std::isfinite(M[k]) || (k > 0 && W[k] <= W[k - 1]))
            throw std::invalid_argument(
                "band wavelengths must be finite and strictly increasing; magnitudes must be finite");
    for (std::size_t j = 0; j < m; ++j)
        if (!std::isfinite(s[j]) || !std::isfinite(P[j]) || P[j] < 0.0 || !std::isfinite(Q[j]) ||
            Q[j] < 0.0)
            throw std::invalid_argument(
                "spectral bins and response weights must be finite; weights must be nonnegative");

    // Natural logarithm of the colour-warp transmission factor at each bin start.
    std::vector<double> log_factor(m);
    for (std::size_t j = 0; j < m; ++j) {
        // upper_bound finds the first band wavelength above s[j], so W[k−1] and W[k] bracket it. A
        // start below W[0] gives begin and a start at or above the last wavelength gives end, and
        // both throw. Example: with W = {400, 500, 600}, s = 450 gives k = 1, half way from M[0]
        // to M[1], while s = 600 throws.
        const auto upper = std::upper_bound(W.begin(), W.end(), s[j]);
        if (upper == W.end() || upper == W.begin())
            throw std::out_of_range("spectral wavelength is outside the color-warp domain");
        const std::size_t k = static_cast<std::size_t>(upper - W.begin());
        const double ell =
            ((M[k] - M[k - 1]) * ((s[j] - W[k - 1]) / (W[k] - W[k - 1])) + M[k - 1]) *
            kMagnitudeToLogTransmission;
        // Finite inputs can still overflow here when the magnitudes are near the double limit.
        if (!std::isfinite(ell))
            throw std::runtime_error("color warp produced a nonfinite logarithmic correction");
        log_factor[j] = ell;
    }

    // Scaled so that the largest factor is exactly 1: no overflow, whatever the magnitudes.
    const double ell_max = *std::max_element(log_factor.begin(), log_factor.end());
    std::vector<double> factor(m);
    std::vector<double> photopic(m);
    std::vector<double> scotopic(m);
    for (std::size_t j = 0; j < m; ++j) {
        // Every exponent is at most 0, so each factor lies in (0, 1] and can underflow but not
        // overflow; log factors {−1, −3} give {1, e^−2 ≈ 0.135}.
        factor[j] = std::exp(log_factor[j] - ell_max);
        photopic[j] = P[j] * factor[j];
        scotopic[j] = Q[j] * factor[j];
    }
    const double integral_p = compensated_sum(photopic);
    const double integral_s = compensated_sum(scotopic);
    // An integral is zero when, for instance, all of its base weights are 0.
    if (!positive_finite(integral_p) || !positive_finite(integral_s))
        throw std::runtime_error("resolved response integral is nonpositive or nonfinite");
    // The common factor exp(−ell_max) cancels in this quotient and in the normalisation below, so
    // the shift changes neither result beyond rounding.
    const double ratio = (base_scotopic_to_photopic_ratio * integral_s) / integral_p;
    if (!positive_finite(ratio))
        throw std::runtime_error("resolved scotopic-to-photopic ratio is nonpositive or nonfinite");
    for (std::size_t j = 0; j < m; ++j) {
        // Each weight vector then sums to 1 up to rounding.
        photopic[j] = photopic[j] / integral_p;
        scotopic[j] = scotopic[j] / integral_s;
    }
    return {ratio, std::move(photopic), std::move(scotopic)};
}

}  // namespace tovra::native
