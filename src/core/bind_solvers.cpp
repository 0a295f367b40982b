// The solvers take std::function parameters: pybind11 wraps a Python callable (taking the
// interpreter lock for each call) and unwraps a bound stateless native function of the same
// signature, which then runs without the interpreter. None becomes an empty function, which
// fails at its first evaluation. The lock is held throughout. A target callable's None result is
// a cast failure like any other unconvertible result (bind::class_result). A callable keeps every
// evaluation the iteration makes (Objective::callable), whatever it is.
#include <pybind11/functional.h>

#include <functional>

#include "core/solvers.hpp"
#include "core/vec.hpp"
#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

void register_brent_root(module_ref m) {
    m.def(
        "brent_root",
        [](const ScalarFunction& f, double a, double b, double tol, int max_iter) {
            return brent_root(f, a, b, tol, max_iter, Objective::callable);
        },
        py::arg("f"), py::arg("a"), py::arg("b"), py::arg("tol") = 1e-12,
          py::arg("max_iter") = 100);
}

void register_brent_minimize(module_ref m) {
    m.def(
        "brent_minimize",
        [](const ScalarFunction& f, double a, double b, double tol, int max_iter) {
            return brent_minimize(f, a, b, tol, max_iter, Objective::callable);
        },
        py::arg("f"), py::arg("a"), py::arg("b"), py::arg("tol") = 1e-12,
          py::arg("max_iter") = 100);
}

void register_newton_safe(module_ref m) {
    m.def("newton_safe", &newton_safe, py::arg("f"), py::arg("df"), py::arg("a"), py::arg("b"),
          py::arg("tol") = 1e-12, py::arg("max_iter") = 100);
}

void register_find_roots(module_ref m) {
    m.def(
        "find_roots",
        [](const ScalarFunction& f, double a, double b, double dt, double tol) {
            return find_roots(f, a, b, dt, tol, Objective::callable);
        },
        py::arg("f"), py::arg("a"), py::arg("b"), py::arg("dt"), py::arg("tol") = 1e-12);
}

void register_find_extrema(module_ref m) {
    m.def(
        "find_extrema",
        [](const ScalarFunction& f, double a, double b, double dt, double tol) {
            return find_extrema(f, a, b, dt, tol, Objective::callable);
        },
        py::arg("f"), py::arg("a"), py::arg("b"), py::arg("dt"),
          py::arg("tol") = 1e-12);
}

void register_solve_light_time(module_ref m) {
    m.def(
        "solve_light_time",
        [](const TargetFunction& target, const Vec3& observer, double t_obs, double initial_tau, double tol,
           int max_iter) {
            return solve_light_time(bind::class_result(target), observer, t_obs, initial_tau, tol, max_iter);
        },
        py::arg("target_ephemeris"), py::arg("observer_pos"), py::arg("t_obs"), py::arg("initial_tau") = 0.0,
        py::arg("tol") = 1e-12, py::arg("max_iter") = 10);
}

}  // namespace tovra::native
