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
// - A result of many container objects (a list per row, a tuple per record) is built inside
//   `collector_paused`, and only there; a result of a few containers needs no pause.
// - Native exceptions go through pybind11's default translation; no translators are registered.
// - Vector arguments convert through module/vector_caster.hpp, which trusts no claimed length
//   with an allocation and copies a buffer of doubles in one block.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "module/vector_caster.hpp"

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

// Runs `build`, which makes a result of many Python containers, with the cyclic collector
// paused, and leaves the collector enabled or disabled as it found it, also when `build` throws.
//
// Every container allocated counts towards the next collection; unpaused, the build schedules
// one that runs as soon as the call returns and traverses every fresh container of the result
// while the caller still holds it, to find them all alive.
//
// `build` holds the interpreter lock throughout and runs no Python code: only the CPython
// constructors and item stores, whose failures free what they made without running any. So no
// other thread runs between the pause and its end: none sees the collector paused, and a
// caller's gc.disable() or gc.enable() from any thread falls before or after the build, never
// inside it; a nested build finds the collector paused and leaves it so, the outermost restores
// the caller's state. Nothing here collects or calls gc.callbacks: the counts grow as they would,
// so if the result is still alive, the next container the program allocates schedules the
// collection the build would have; a result dropped first has taken its counts with it.
template <class F>
decltype(auto) collector_paused(F&& build) {
    struct Pause {
        const int was_enabled = PyGC_Disable();
        Pause() = default;
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;
        ~Pause() {
            if (was_enabled) PyGC_Enable();
        }
    } pause;
    return std::forward<F>(build)();
}

// An evaluator argument bound by reference cannot be None (pybind11 refuses None for
// references before the call); this recovers the shared ownership the native side needs.
template <class T>
std::shared_ptr<T> shared_of(T& object) {
    return std::static_pointer_cast<T>(object.shared_from_this());
}

// A Python callable whose result must be a bound class by value (a Vec3, say): pybind11 casts a
// None result to an empty reference and signals that with its internal "try the next overload"
// error, which its dispatcher then takes for a mismatch of the outer call's arguments, after the
// callable has already run. Report it as the cast failure any other unconvertible result gives.
// An empty function (None passed for the callable) stays empty.
template <class R, class... Args>
std::function<R(Args...)> class_result(std::function<R(Args...)> f) {
    static_assert(!std::is_reference_v<R> && !std::is_pointer_v<R>);
    if (!f) return f;
    return [f = std::move(f)](Args... args) -> R {
        try {
            return f(std::forward<Args>(args)...);
        } catch (const py::reference_cast_error&) {
            // The only way a by-value class cast yields no instance is a None result.
            throw py::cast_error(
                "Unable to cast Python instance of type <class 'NoneType'> to C++ type '?' (#define "
                "PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug mode for details)");
        }
    };
}

}  // namespace tovra::native::bind
