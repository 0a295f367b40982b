// CubicSmoothingSpline: the fit runs in the constructor; every call holds the interpreter lock.
#include <vector>

#include "limb/spline.hpp"
#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

void register_cubic_smoothing_spline(module_ref m) {
    bind::unique_class<CubicSmoothingSpline>(m, "CubicSmoothingSpline")
        .def(py::init<std::vector<double>, std::vector<double>, double>(), py::arg("x"), py::arg("y"), py::arg("p"))
        .def("evaluate", &CubicSmoothingSpline::evaluate, py::arg("target"))
        .def("get_knots", &CubicSmoothingSpline::get_knots)
        .def("get_y_hat", &CubicSmoothingSpline::get_y_hat)
        .def("get_M", &CubicSmoothingSpline::get_M);
}

}  // namespace tovra::native
