/*
 * Binds the evaluator interface and three evaluators built from other evaluators, all held by
 * shared pointer. Single and batch evaluation release the interpreter lock only while the native
 * code runs, and write into output storage allocated beforehand. The constructors of the relative
 * and sum evaluators take shared ownership of their operands through bind::shared_of.
 */
#include <memory>
#include <vector>

#include "core/evaluator.hpp"
#include "module/binding.hpp"
#include "module/convert.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

void register_ievaluator(module_ref m) {
    bind::shared_class<IEvaluator>(m, "IEvaluator")
        .def("evaluate",
             [](IEvaluator& self, double epoch) {
                 State6 out{};
                 // The lock is dropped only around the native call; out lives on this frame and is
                 // converted for return after the lock is taken back.
                 bind::without_gil([&] { self.evaluate(epoch, out); });
                 return out;
             })
        .def("evaluate_batch", [](IEvaluator& self, const bind::FloatSequence& sequence) {
            const std::vector<double>& epochs = sequence.values;
            // One zero-initialised row per epoch lets evaluate_batch write every state in place by
            // index, with no allocation while the lock is released.
            std::vector<State6> rows(epochs.size(), State6{});
            bind::without_gil([&] { self.evaluate_batch(epochs.data(), epochs.size(), rows.data()); });
            return bind::Built<std::vector<State6>>{float_rows(rows)};
        });
}

// Sum and Relative take references, so pybind11 turns None away as an unmatched argument;
// Negate takes a shared pointer, so None reaches the constructor's own check.
void register_relative_evaluator(module_ref m) {
    bind::shared_class<RelativeEvaluator, IEvaluator>(m, "RelativeEvaluator")
        .def(py::init([](IEvaluator& target, IEvaluator& origin) {
            return std::make_shared<RelativeEvaluator>(bind::shared_of(target), bind::shared_of(origin));
        }));
}

void register_sum_evaluator(module_ref m) {
    bind::shared_class<SumEvaluator, IEvaluator>(m, "SumEvaluator")
        .def(py::init([](IEvaluator& first, IEvaluator& second) {
            return std::make_shared<SumEvaluator>(bind::shared_of(first), bind::shared_of(second));
        }));
}

void register_negate_evaluator(module_ref m) {
    bind::shared_class<NegateEvaluator, IEvaluator>(m, "NegateEvaluator")
        .def(py::init([](std::shared_ptr<IEvaluator> source) {
            return std::make_shared<NegateEvaluator>(std::move(source));
        }));
}

}  // namespace tovra::native
