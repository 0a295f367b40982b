// Physical-visibility kernels: a table of direct-extinction magnitudes by spectral bin,
// interpolated between two rows and turned into transmissions 10^(−0.4·m), and the photopic and
// scotopic response weights of a set of spectral bins under a colour warp given as differential
// magnitudes at band wavelengths (nanometres). Pure functions of their inputs, no shared state.
#pragma once

#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

namespace tovra::native {

// −0.4 · ln 10: exp(m · kMagnitudeToLogTransmission) = 10^(−0.4·m).
inline constexpr double kMagnitudeToLogTransmission = -0.9210340371976184;

// Immutable after construction, so any number of threads may interpolate on one kernel.
class PhysicalVisibilityDirectExtinctionKernel {
public:
    // Row r, bin i at storage[r · spectral_bin_count + i]; every value finite and not negative.
    // std::invalid_argument on incomplete rows or a bad value.
    PhysicalVisibilityDirectExtinctionKernel(std::vector<double> extinction_magnitude,
                                             std::uint64_t spectral_bin_count);

    // (magnitudes, transmissions) of the row low + (high − low)·fraction, bin by bin; row `low`
    // exactly when high == low. std::out_of_range unless low ≤ high < rows and 0 ≤ fraction ≤ 1.
    std::pair<std::vector<double>, std::vector<double>> interpolate(std::uint64_t low,
                                                                    std::uint64_t high,
                                                                    double fraction) const;

    std::uint64_t spectral_bin_count() const { return spectral_bin_count_; }
    std::uint64_t row_count() const { return extinction_magnitude_.size() / spectral_bin_count_; }

private:
    std::vector<double> extinction_magnitude_;
    std::uint64_t spectral_bin_count_;
};

// (resolved scotopic-to-photopic ratio, photopic weights, scotopic weights). Each bin start must
// lie in [W₀, W_{n−1}) of the band wavelengths; the factors are scaled so that the largest is 1
// and both integrals are Kahan-compensated sums in bin order.
std::tuple<double, std::vector<double>, std::vector<double>>
physical_visibility_resolve_response_weights(const std::vector<double>& band_wavelength_nm,
                                             const std::vector<double>& band_differential_magnitude,
                                             const std::vector<double>& spectral_bin_start_nm,
                                             double base_scotopic_to_photopic_ratio,
                                             const std::vector<double>& base_photopic,
                                             const std::vector<double>& base_scotopic);

}  // namespace tovra::native
