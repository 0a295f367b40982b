/*
 * Registers two readers, each of which loads one SPK segment's payload from a file with the
 * interpreter lock released and returns it as a dict. The Chebyshev reader splits the flat
 * coefficient array by record, then by component, then into one tuple of coefficients per series.
 * The type 13 reader splits its state array into six rows, each spanning every epoch.
 */
#include <cstdint>
#include <string>

#include "kernels/spk_payload.hpp"
#include "module/binding.hpp"
#include "module/convert.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

void register_read_spk_chebyshev_segment_payload(module_ref m) {
    m.def(
        "read_spk_chebyshev_segment_payload",
        [](const std::string& path, std::int32_t start_i, std::int32_t end_i, bool little_endian,
           std::int32_t data_type) {
            ChebyshevSegmentPayload payload = bind::without_gil([&] {
                return read_spk_chebyshev_payload_file(path, start_i, end_i, little_endian, data_type);
            });
            return bind::collector_paused([&] {
                // The coefficients are record-major, then component, then n per series. With 2
                // records, 3 components and n = 4, record 1's component 2 starts at (1*3 + 2)*4 =
                // 20.
                const auto records = static_cast<std::size_t>(payload.record_count);
                const auto components = static_cast<std::size_t>(payload.component_count);
                const auto n = static_cast<std::size_t>(payload.coefficient_count);
                py::tuple coefficients(records);
                const double* series = payload.coefficients.data();
                for (std::size_t r = 0; r < records; ++r) {
                    py::tuple record(components);
                    // series advances n values per component, so the flat array is walked once in
                    // storage order.
                    for (std::size_t c = 0; c < components; ++c, series += n) {
                        record[c] = doubles_to_tuple(series, series + n);
                    }
                    coefficients[r] = std::move(record);
                }
                py::dict out;
                out["init"] = payload.init;
                out["intlen"] = payload.intlen;
                out["record_count"] = payload.record_count;
                out["component_count"] = payload.component_count;
                out["coefficient_count"] = payload.coefficient_count;
                out["coefficients"] = std::move(coefficients);
                return out;
            });
        },
        py::arg("path"), py::arg("start_i"), py::arg("end_i"), py::arg("little_endian"), py::arg("data_type"));
}

void register_read_spk_type13_segment_payload(module_ref m) {
    m.def(
        "read_spk_type13_segment_payload",
        [](const std::string& path, std::int32_t start_i, std::int32_t end_i, bool little_endian) {
            Type13SegmentPayload payload = bind::without_gil(
                [&] { return read_spk_type13_payload_file(path, start_i, end_i, little_endian); });
            // States are stored component-major: value c for epoch k sits at c*n + k. With n = 10,
            // row 4 starts at index 40.
            const std::size_t n = payload.epochs_jd.size();
            py::list states;
            for (std::size_t c = 0; c < 6; ++c) {
                const double* row = payload.states.data() + c * n;
                states.append(doubles_to_tuple(row, row + n));
            }
            py::dict out;
            out["epochs_jd"] = doubles_to_tuple(payload.epochs_jd.data(), payload.epochs_jd.data() + n);
            out["states"] = std::move(states);
            // Unlike the Chebyshev reader, this dict is built without collector_paused.
            out["window_size"] = payload.window_size;
            return out;
        },
        py::arg("path"), py::arg("start_i"), py::arg("end_i"), py::arg("little_endian"));
}

}  // namespace tovra::native
