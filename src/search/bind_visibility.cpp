/*
 * Exposes two visibility routines to Python through pybind11: a kernel class with an `interpolate`
 * method, and a module function that resolves response weights. Each converts its Python inputs
 * into C++ vectors first, runs the computation with the GIL released, and then packs the vector
 * results into Python tuples.
 */
#include <cstdint>
#include <utility>
#include <vector>

#include "module/binding.hpp"
#include "module/convert.hpp"
#include "module/registrations.hpp"
#include "search/visibility.hpp"

namespace tovra::native {

namespace py = pybind11;

namespace {

// Turns a whole vector into a tuple by passing its data range to doubles_to_tuple, so an empty
// vector gives an empty range.
py::tuple tuple_of(const std::vector<double>& values) {
    return doubles_to_tuple(values.data(), values.data() + values.size());
}

}  // namespace

void register_physical_visibility_direct_extinction_kernel(module_ref m) {
    bind::unique_class<PhysicalVisibilityDirectExtinctionKernel>(
        m, "_PhysicalVisibilityDirectExtinctionKernel")
        .def(py::init<std::vector<double>, std::uint64_t>(), py::arg("extinction_magnitude"),
             py::arg("spectral_bin_count"))
        .def(
            "interpolate",
            [](const PhysicalVisibilityDirectExtinctionKernel& kernel, std::uint64_t low,
               std::uint64_t high, double fraction) {
                // The kernel call runs without the GIL, and the tuples are built only afterwards,
                // because creating Python objects needs the GIL. The two rows of the returned pair
                // become two separate tuples.
                auto rows = bind::without_gil([&] { return kernel.interpolate(low, high, fraction); });
                return py::make_tuple(tuple_of(rows.first), tuple_of(rows.second));
            },
            py::arg("low"), py::arg("high"), py::arg("fraction"));
}

void register_physical_visibility_resolve_response_weights(module_ref m) {
    m.def(
        "_physical_visibility_resolve_response_weights",
        [](py::object band_wavelength_nm, py::object band_differential_magnitude,
           py::object spectral_bin_start_nm, double base_scotopic_to_photopic_ratio,
           py::object base_photopic, py::object base_scotopic) {
            // All five sequences are read while the GIL is still held, since reading them touches
            // Python objects. Each conversion gets its own label, and the resulting vectors are
            // local copies for the worker to read.
            const std::vector<double> wavelengths =
                sequence_to_nonempty_vector(band_wavelength_nm, "Band wavelengths");
            const std::vector<double> magnitudes =
                sequence_to_nonempty_vector(band_differential_magnitude, "Band differential magnitudes");
            const std::vector<double> bins = sequence_to_nonempty_vector(spectral_bin_start_nm, "Spectral bins");
            const std::vector<double> photopic =
                sequence_to_nonempty_vector(base_photopic, "Base photopic weights");
            const std::vector<double> scotopic =
                sequence_to_nonempty_vector(base_scotopic, "Base scotopic weights");
            // The resolver's result unpacks into a ratio and two weight vectors, returned in that
            // order.
            auto [ratio, p, q] = bind::without_gil([&] {
                return physical_visibility_resolve_response_weights(
                    wavelengths, magnitudes, bins, base_scotopic_to_photopic_ratio, photopic, scotopic);
            });
            return py::make_tuple(ratio, tuple_of(p), tuple_of(q));
        },
        py::arg("band_wavelength_nm"), py::arg("band_differential_magnitude"),
        py::arg("spectral_bin_start_nm"), py::arg("base_scotopic_to_photopic_ratio"),
        py::arg("base_photopic"), py::arg("base_scotopic"),
        "Resolve one doctrine-free physical-visibility response-weight kernel.");
}

}  // namespace tovra::native
