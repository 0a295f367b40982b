// CubicSmoothingSpline: the fit runs in the constructor; every call holds the interpreter lock.
#include <utility>
#include <vector>

#include "limb/spline.hpp"
#include "module/binding.hpp"
#include "module/convert.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

namespace {

// A fresh list of one of the fit's columns, built as floats directly.
bind::Built<std::vector<double>> column_list(const std::vector<double>& v) {
    return {float_list(v.data(), v.size())};
}

}  // namespace

void register_cubic_smoothing_spline(module_ref m) {
    bind::unique_class<CubicSmoothingSpline>(m, "CubicSmoothingSpline")
        .def(py::init([](bind::FloatSequence x, bind::FloatSequence y, double p) {
                 return CubicSmoothingSpline(std::move(x.values), std::move(y.values), p);
             }),
             py::arg("x"), py::arg("y"), py::arg("p"))
        .def("evaluate", &CubicSmoothingSpline::evaluate, py::arg("target"))
        .def("get_knots", [](const CubicSmoothingSpline& s) { return column_list(s.get_knots()); })
        .def("get_y_hat", [](const CubicSmoothingSpline& s) { return column_list(s.get_y_hat()); })
        .def("get_M", [](const CubicSmoothingSpline& s) { return column_list(s.get_M()); });
}

}  // namespace tovra::native
