/*
 * Exposes the Chebyshev evaluator to Python as a shared-pointer subclass of IEvaluator, built
 * through a factory, plus a private module function that returns what runtime_avx2_available
 * reports.
 */
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/chebyshev.hpp"
#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

void register_chebyshev_evaluator(module_ref m) {
    bind::shared_class<ChebyshevEvaluator, IEvaluator>(m, "ChebyshevEvaluator")
        .def(py::init([](double init, double intlen, std::uint64_t record_count,
                         std::uint64_t component_count, std::uint64_t coefficient_count,
                         std::vector<double> coefficients) {
            // pybind11 converts the coefficient argument into a by-value vector, so moving it
            // hands that buffer to the evaluator without a second copy.
            return std::make_shared<ChebyshevEvaluator>(init, intlen, record_count,
                                                        component_count, coefficient_count,
                                                        std::move(coefficients));
        }));
}

void register_runtime_avx2_available(module_ref m) {
    m.def("_runtime_avx2_available", [] { return runtime_avx2_available(); });
}

}  // namespace tovra::native
