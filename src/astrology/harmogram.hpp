// Harmograms: the harmonic (Fourier) content of sets of ecliptic longitudes. Angles in degrees
// at the interface, radians only inside the cosines and sines. Three pure functions, run on the
// calling thread with no shared state: the components of one set of longitudes, the spectrum
// of a sampled orb ("intensity") function, and a batch over time samples that projects the
// spectrum of all pairwise longitude differences onto an intensity spectrum.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace tovra::native {

// (harmonic, amplitude, phase in degrees [0, 360)); phase 0 when the amplitude is below 1e-12.
using HarmonicComponent = std::tuple<std::int32_t, double, double>;

struct TraceBatchResult {
    std::vector<double> strengths;
    std::vector<std::vector<HarmonicComponent>> components;  // per sample, one per harmonic
};

// Mean (or, with raw_sum, total) of e^{i·h·λ} over the longitudes, for each h in order.
// std::invalid_argument for an empty set.
std::vector<HarmonicComponent> harmogram_compute_components(const std::vector<double>& longitudes_deg,
                                                            const std::vector<std::int32_t>& harmonics,
                                                            bool raw_sum);

// (h0, components of h = harmonic_start … harmonic_stop): the discrete Fourier coefficients with
// e^{−ihθ} of the orb function sampled at θ_k = k·360/sample_count. std::invalid_argument for a
// bad harmonic number or mode, std::length_error("vector") for a negative sample count or an
// inverted harmonic range.
std::pair<double, std::vector<HarmonicComponent>>
harmogram_intensity_components(std::int32_t harmonic_number, std::int32_t harmonic_start,
                               std::int32_t harmonic_stop, std::int32_t sample_count,
                               const std::string& orb_mode, double orb_width_deg,
                               bool include_conjunction, const std::string& orb_scaling_mode,
                               double gaussian_width_deg, bool gaussian_fwhm_mode);

// Per sample: the pairwise differences ("parts") of its source and target longitudes, their
// components at each harmonic, and h0_contribution + Σ_k 2·Re(Z_k·W_k) with W_k the polar form
// of intensity_components[k]. std::invalid_argument when intensity_components is shorter than
// harmonics, or (targets in use) samples_target_lons shorter than samples_source_lons.
TraceBatchResult harmogram_trace_batch(const std::vector<std::vector<double>>& samples_source_lons,
                                       const std::vector<std::vector<double>>& samples_target_lons,
                                       bool same_source_target, bool ordered, bool include_self,
                                       bool raw_sum, double h0_contribution,
                                       const std::vector<std::int32_t>& harmonics,
                                       const std::vector<HarmonicComponent>& intensity_components);

}  // namespace tovra::native
