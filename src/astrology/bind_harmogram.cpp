/*
 * Python bindings for three harmogram computations: components of a set of longitudes, the
 * spectrum of a sampled orb function, and a batch trace over many time samples. Each binding lets
 * pybind11 convert its arguments into std::vector values, runs the native computation inside
 * bind::without_gil on those copies, and then builds the Python result with the lock held again.
 * Each list of (harmonic, amplitude, phase_deg) components is turned into tuples inside
 * bind::collector_paused. Nested float rows arrive as bind::FloatSequence and are moved into plain
 * vectors before the computation.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "astrology/harmogram.hpp"
#include "module/binding.hpp"
#include "module/convert.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

namespace {

// The rows of a nested float argument, each read through the exact-sequence fast path.
std::vector<std::vector<double>> rows_of(std::vector<bind::FloatSequence>&& rows) {
    // Each row's values are moved out, so the FloatSequence rows taken by rvalue are left emptied;
    // the row order is kept.
    std::vector<std::vector<double>> out;
    out.reserve(rows.size());
    for (bind::FloatSequence& row : rows) out.push_back(std::move(row.values));
    return out;
}

// The (harmonic, amplitude, phase_deg) tuples, as pybind11 converts them, with the collector paused.
template <class Components>
py::object as_tuples(const Components& components) {
    // HarmonicComponent is read with std::get elsewhere, so py::cast gives a list of 3-tuples in
    // the order of the vector.
    return bind::collector_paused([&] { return py::cast(components); });
}

}  // namespace

void register_harmogram_compute_components(module_ref m) {
    m.def(
        "harmogram_compute_components",
        [](const std::vector<double>& longitudes_deg, const std::vector<std::int32_t>& harmonics,
           bool raw_sum) {
            // The computation sees only C++ vectors already copied from the arguments, so it runs
            // with the lock released.
            const std::vector<HarmonicComponent> components = bind::without_gil(
                [&] { return harmogram_compute_components(longitudes_deg, harmonics, raw_sum); });
            // The Python list is built once here and handed back wrapped in bind::Built.
            return bind::Built<std::vector<HarmonicComponent>>{as_tuples(components)};
        },
        py::arg("longitudes_deg"), py::arg("harmonics"), py::arg("raw_sum"),
        "Compute harmonic vector components (amplitude, phase) for a set of ecliptic longitudes. "
        "Returns list of (harmonic, amplitude, phase_deg).");
}

void register_harmogram_trace_batch(module_ref m) {
    m.def(
        "harmogram_trace_batch",
        [](std::vector<bind::FloatSequence> source_rows, std::vector<bind::FloatSequence> target_rows,
           bool same_source_target, bool ordered, bool include_self, bool raw_sum, double h0_contribution,
           const std::vector<std::int32_t>& harmonics,
           const std::vector<HarmonicComponent>& intensity_components) {
            // Both nested arguments are flattened into plain vectors while the lock is still held.
            const std::vector<std::vector<double>> samples_source_lons = rows_of(std::move(source_rows));
            const std::vector<std::vector<double>> samples_target_lons = rows_of(std::move(target_rows));
            TraceBatchResult result = bind::without_gil([&] {
                return harmogram_trace_batch(samples_source_lons, samples_target_lons, same_source_target,
                                             ordered, include_self, raw_sum, h0_contribution, harmonics,
                                             intensity_components);
            });
            // strengths has one float per source sample; the components become one list of tuples
            // per sample.
            py::object strengths = float_list(result.strengths.data(), result.strengths.size());
            // The result has the shape (strengths, components): a list of N floats and N lists of
            // H tuples.
            return py::make_tuple(strengths, as_tuples(result.components));
        },
        py::arg("samples_source_lons"), py::arg("samples_target_lons"), py::arg("same_source_target"),
        py::arg("ordered"), py::arg("include_self"), py::arg("raw_sum"), py::arg("h0_contribution"),
        py::arg("harmonics"), py::arg("intensity_components"),
        "Batch ZA-parts Fourier + intensity projection for N time samples, parallelised via OpenMP. "
        "Returns (total_strengths[N], sample_components[N][H]) where each component is (harmonic, "
        "amplitude, phase_deg).");
}

void register_harmogram_intensity_components(module_ref m) {
    m.def(
        "harmogram_intensity_components",
        [](std::int32_t harmonic_number, std::int32_t harmonic_start, std::int32_t harmonic_stop,
           std::int32_t sample_count, const std::string& orb_mode, double orb_width_deg,
           bool include_conjunction, const std::string& orb_scaling_mode, double gaussian_width_deg,
           bool gaussian_fwhm_mode) {
            using Spectrum = std::pair<double, std::vector<HarmonicComponent>>;
            // The pair holds the h0 amplitude first and then the components for harmonic_start
            // through harmonic_stop.
            const Spectrum spectrum = bind::without_gil([&] {
                return harmogram_intensity_components(harmonic_number, harmonic_start, harmonic_stop,
                                                      sample_count, orb_mode, orb_width_deg,
                                                      include_conjunction, orb_scaling_mode,
                                                      gaussian_width_deg, gaussian_fwhm_mode);
            });
            // The tuple (h0, list of tuples) mirrors the pair, with the list built inside the
            // paused collector.
            return bind::Built<Spectrum>{py::make_tuple(spectrum.first, as_tuples(spectrum.second))};
        },
        py::arg("harmonic_number"), py::arg("harmonic_start"), py::arg("harmonic_stop"),
        py::arg("sample_count"), py::arg("orb_mode"), py::arg("orb_width_deg"),
        py::arg("include_conjunction"), py::arg("orb_scaling_mode"), py::arg("gaussian_width_deg") = 0.0,
        py::arg("gaussian_fwhm_mode") = false,
        "Sample the intensity orb function and compute its DFT spectrum. Returns (h0_amplitude, "
        "[(harmonic, amplitude, phase_deg), ...]).");
}

}  // namespace tovra::native
