/*
 * Binds the Type13 evaluator, built by moving its epoch and state vectors into a shared instance,
 * and also exposes it under the name LagrangeEvaluator. A one-shot function interpolates a single
 * six-element state at jd from plain sequences. It checks the shape first, then runs
 * validate_type13_inputs, and only then calls the native interpolator.
 */
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/bind_sequences.hpp"
#include "core/hermite13.hpp"
#include "module/binding.hpp"
#include "module/convert.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

void register_type13_evaluator(module_ref m) {
    bind::shared_class<Type13Evaluator, IEvaluator>(m, "Type13Evaluator")
        .def(py::init([](std::vector<double> epochs, std::vector<double> states,
                         std::uint64_t window) {
            return std::make_shared<Type13Evaluator>(std::move(epochs), std::move(states), window);
        }));
}

void register_lagrange_evaluator_alias(module_ref m) {
    // The alias binds the same class object, so construction and isinstance checks behave the same
    // under either name.
    m.attr("LagrangeEvaluator") = m.attr("Type13Evaluator");
}

void register_spk_type13_record(module_ref m) {
    m.def(
        "spk_type13_record",
        [](py::sequence epochs, py::sequence states, std::uint64_t window_size, double jd) {
            const std::vector<double> times = sequence_to_nonempty_vector(epochs, "Type13 epochs");
            const SequenceMatrix rows = sequence_to_matrix(states, "Type13 states");
            // The states must form 6 rows with one column per epoch; for example, 10 epochs need a
            // 6 × 10 nested sequence.
            if (rows.rows != 6 || rows.columns != times.size())
                throw std::invalid_argument("Type13 states must have shape (6, epoch_count)");
            validate_type13_inputs(times, rows.values, window_size, "spk_type13_record");
            std::vector<double> out(6, 0.0);
            hermite_type13_state(times.data(), rows.values.data(), times.size(), window_size,
                                 out.data(), jd);
            return out;
        },
        py::arg("epochs"), py::arg("states"), py::arg("window_size"), py::arg("jd"));
}

}  // namespace tovra::native
