/*
 * Exposes SpkSegmentEvaluator to Python, along with a loader that builds one from a kernel file.
 * Evaluations write into fixed three-element buffers while the lock is released, and become Python
 * values afterwards. The loader reads the catalog to find the segment's coverage, then reads
 * either a type 13 payload or a Chebyshev payload, chosen by data_type. The payload's arrays are
 * moved into the new evaluator.
 */
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "kernels/daf.hpp"
#include "kernels/spk_payload.hpp"
#include "kernels/spk_segment.hpp"
#include "module/binding.hpp"
#include "module/convert.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

void register_spk_segment_evaluator(module_ref m) {
    using Position = std::array<double, 3>;
    // Registered with IEvaluator as its base, so Python can pass it wherever that base is
    // accepted.
    bind::shared_class<SpkSegmentEvaluator, IEvaluator>(m, "SpkSegmentEvaluator")
        .def(
            "position",
            [](const SpkSegmentEvaluator& self, double jd, double jd2) {
                // The buffer lives on this frame, and the evaluator writes into it through data()
                // while the lock is released.
                Position position{};
                bind::without_gil([&] { self.evaluate_position_split(jd, jd2, position.data()); });
                return position;
            },
            py::arg("jd"), py::arg("jd2") = 0.0)
        .def(
            "position_and_velocity",
            [](const SpkSegmentEvaluator& self, double jd, double jd2) {
                Position position{};
                Position velocity{};
                bind::without_gil(
                    [&] { self.evaluate_state_split(jd, jd2, position.data(), velocity.data()); });
                // The pair is returned as a Python tuple of two three-element sequences: position,
                // then velocity.
                return std::make_pair(position, velocity);
            },
            py::arg("jd"), py::arg("jd2") = 0.0)
        .def("chebyshev_metadata", &SpkSegmentEvaluator::chebyshev_metadata)
        .def(
            "chebyshev_records",
            [](const SpkSegmentEvaluator& self, std::int64_t first, std::int64_t count) {
                // Runs with the lock held. flat holds count records, each made of components
                // series of n coefficients, in that order.
                const std::vector<double> flat = self.chebyshev_records(first, count);
                const std::size_t components = self.component_count();
                const std::size_t n = self.coefficient_count();
                return bind::collector_paused([&] {
                    // count arrives as a signed 64-bit value and sizes the outer tuple after a
                    // cast to size_t.
                    py::tuple records(static_cast<std::size_t>(count));
                    const double* series = flat.data();
                    for (std::size_t r = 0; r < static_cast<std::size_t>(count); ++r) {
                        py::tuple record(components);
                        for (std::size_t c = 0; c < components; ++c, series += n) {
                            record[c] = doubles_to_tuple(series, series + n);
                        }
                        records[r] = std::move(record);
                    }
                    return records;
                });
            },
            py::arg("first"), py::arg("count") = 1);
}

void register_load_spk_segment_evaluator(module_ref m) {
    m.def(
        "load_spk_segment_evaluator",
        [](const std::string& path, std::int32_t start_i, std::int32_t end_i, bool little_endian,
           std::int32_t data_type) -> std::shared_ptr<SpkSegmentEvaluator> {
            const DafCatalog catalog = bind::without_gil([&] { return read_daf_catalog_file(path); });
            // The coverage comes from the catalog descriptor that matches start_i, end_i and
            // data_type. This lookup runs with the lock held, before any payload is read.
            const auto [start_jd, end_jd] = find_descriptor_coverage(catalog.summaries, start_i, end_i, data_type);
            // Data type 13 takes the windowed-states constructor. Every other data_type goes to
            // the Chebyshev reader, which is passed data_type.
            if (data_type == 13) {
                Type13SegmentPayload payload = bind::without_gil(
                    [&] { return read_spk_type13_payload_file(path, start_i, end_i, little_endian); });
                // The epoch and state vectors are moved from the payload, and window_size is
                // widened to 64 bits.
                return std::make_shared<SpkSegmentEvaluator>(
                    std::move(payload.epochs_jd), std::move(payload.states),
                    static_cast<std::uint64_t>(payload.window_size), start_jd, end_jd);
            }
            ChebyshevSegmentPayload payload = bind::without_gil([&] {
                return read_spk_chebyshev_payload_file(path, start_i, end_i, little_endian, data_type);
            });
            // The coverage bounds come from the catalog. init and intlen come from the payload,
            // and the coefficient vector is moved in.
            return std::make_shared<SpkSegmentEvaluator>(
                data_type, false, static_cast<std::uint64_t>(payload.record_count),
                static_cast<std::uint64_t>(payload.component_count),
                static_cast<std::uint64_t>(payload.coefficient_count), start_jd, end_jd, payload.init,
                payload.intlen, std::move(payload.coefficients));
        },
        py::arg("path"), py::arg("start_i"), py::arg("end_i"), py::arg("little_endian"), py::arg("data_type"));
}

}  // namespace tovra::native
