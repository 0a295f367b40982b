// Shared binding conventions. Every bind_*.cpp file of every subsystem goes through these
// helpers, so that holders, lock release and None handling are decided once.
//
// - The 13 shared classes (IEvaluator and its subclasses, the kernel handles, the planetary
//   evaluator) use `shared_class`; every other class uses `unique_class`.
// - No class docstrings and no constructors unless the class has one in Python: pybind11 then
//   raises "<module>.<Class>: No constructor defined!" by itself.
// - Operations that release the interpreter lock convert every argument first, run only native
//   code inside `without_gil`, and build Python results after it returns (or throws: the lock is
//   retaken by the guard's destructor before pybind11 translates the exception).
// - Native exceptions go through pybind11's default translation; no translators are registered.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace tovra::native::bind {

namespace py = pybind11;

template <class T, class... Base>
using shared_class = py::class_<T, Base..., std::shared_ptr<T>>;

template <class T>
using unique_class = py::class_<T>;

// Runs native work with the interpreter lock released. `work` must touch no Python object.
template <class F>
decltype(auto) without_gil(F&& work) {
    py::gil_scoped_release release;
    return std::forward<F>(work)();
}

// An evaluator argument bound by reference cannot be None (pybind11 refuses None for
// references before the call); this recovers the shared ownership the native side needs.
template <class T>
std::shared_ptr<T> shared_of(T& object) {
    return std::static_pointer_cast<T>(object.shared_from_this());
}

}  // namespace tovra::native::bind
