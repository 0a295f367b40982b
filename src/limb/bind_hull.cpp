// Point2D, convex_hull_2d and ray_hull_intersection: the interpreter lock is held throughout.
#include <vector>

#include "limb/hull.hpp"
#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

// Point2D gets a constructor from x and y through aggregate initialization, and both fields stay
// assignable from Python.
void register_point2d(module_ref m) {
    bind::unique_class<lola::Point2D>(m, "Point2D")
        .def(py::init([](double x, double y) { return lola::Point2D{x, y}; }))
        .def_readwrite("x", &lola::Point2D::x)
        .def_readwrite("y", &lola::Point2D::y);
}

void register_convex_hull_2d(module_ref m) {
    // Both functions are bound directly with named arguments, so their argument conversion and
    // their work run with the lock held.
    m.def("convex_hull_2d", &convex_hull_2d, py::arg("points"));
}

void register_ray_hull_intersection(module_ref m) {
    m.def("ray_hull_intersection", &ray_hull_intersection, py::arg("hull"), py::arg("position_angle_deg"),
          py::arg("fallback_radius_km"));
}

}  // namespace tovra::native
