// _vallicor_chebyshev_enclosure: the interval Chebyshev enclosure. The interpreter lock is held
// throughout, since the check of the arithmetic model reads the calling thread's environment.
#include <array>
#include <utility>
#include <vector>

#include "core/interval.hpp"
#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace {

using RecordResult = std::pair<CenteredDifferentialFields, bool>;

RecordResult record_result(const CenteredDifferential& d) {
    return {centered_differential_fields(d), d.centered};
}

}  // namespace

void register_vallicor_chebyshev_enclosure(module_ref m) {
    namespace py = pybind11;
    m.def(
        "_vallicor_chebyshev_enclosure",
        [](const std::vector<double>& coefficients, const CenteredDifferentialFields& argument,
           bool centered) {
            const auto [value, derivative] =
                vallicor_chebyshev_enclosure(coefficients, argument, centered);
            return std::pair<RecordResult, RecordResult>{record_result(value),
                                                         record_result(derivative)};
        },
        py::arg("coefficients"), py::arg("argument"), py::arg("centered"),
        "Private exact-schedule interval Chebyshev value/derivative recurrence.");
}

}  // namespace tovra::native
