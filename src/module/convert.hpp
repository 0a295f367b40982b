// Generic conversions between Python sequences and native doubles, for the bindings that take a
// plain Python object rather than a pybind11-converted vector, and the result builders of the
// batch bindings. Interpreter lock held throughout.
//
// Fast paths: an exact list or tuple whose items are exact floats (or ints that fit a double,
// or for indices ints that fit the target) is read straight from its item array. The walk runs
// no Python code, so the borrowed item pointers stay valid; anything else makes it give up
// with nothing observable done, and the general conversion then runs from the start, with the
// accepted inputs, the error types and the messages it always had. A buffer of native doubles
// (module/double_buffer.hpp) is copied in one block. Results are built with the CPython list and
// float constructors directly.
//
// A batch binding adopts them in two steps, keeping its signature text:
// - an argument of type `std::vector<double>` becomes `bind::FloatSequence` (the caster below
//   tries the fast path, then the vector caster of vector_caster.hpp), and a plain-object
//   argument is read with `exact_float_items` / `exact_int32_items` before its general loop;
// - a result of type `std::vector<std::array<double, N>>` (or of pairs of arrays) is returned
//   as `bind::Built<ThatType>{float_rows(rows)}`, a `std::vector<double>` as
//   `bind::Built<std::vector<double>>{float_list(v.data(), v.size())}`; pybind11 passes the built
//   object through and shows the signature of ThatType.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "module/binding.hpp"
#include "module/vector_caster.hpp"

namespace tovra::native {

// Item-by-item conversion of a Python sequence (a buffer of doubles in one block, as the vector
// caster reads it); an empty one raises RuntimeError "<label> cannot be empty". Errors of the
// length and item protocols propagate unchanged.
std::vector<double> sequence_to_nonempty_vector(pybind11::handle obj, const char* label);

// A new tuple of floats holding [first, last) in order.
pybind11::tuple doubles_to_tuple(const double* first, const double* last);

// Appends the items of `obj` to `out` when it is an exact list or tuple of exact floats and ints
// (each int converted as float() converts it); otherwise returns false with `out` as it was.
bool exact_float_items(pybind11::handle obj, std::vector<double>& out);
// The same for 32-bit integers: exact ints in range only.
bool exact_int32_items(pybind11::handle obj, std::vector<std::int32_t>& out);

// A single item of the fast path: an exact float, or an exact int that converts without
// overflow; an exact int within the 32-bit range. False leaves no Python error set.
bool exact_float(PyObject* item, double& out) noexcept;
bool exact_int32(PyObject* item, std::int32_t& out) noexcept;

// The items of an exact list or tuple (borrowed, valid while no Python code runs), or null.
PyObject** exact_sequence_items(PyObject* obj, Py_ssize_t& size) noexcept;

// New list of `n` floats, as a new reference; throws pybind11::error_already_set on failure.
PyObject* new_float_list(const double* values, std::size_t n);

// A new list of the `n` floats from `values`.
pybind11::list float_list(const double* values, std::size_t n);

// A new list of `rows` lists of `width` floats, row r from values[r * width]. The row builders
// run with the collector paused (bind::collector_paused).
pybind11::list float_rows(const double* values, std::size_t rows, std::size_t width);

// A new list of lists of floats, one per fixed-size row.
template <std::size_t N>
pybind11::list float_rows(const std::vector<std::array<double, N>>& rows) {
    return bind::collector_paused([&] {
        pybind11::list out(rows.size());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(r), new_float_list(rows[r].data(), N));
        }
        return out;
    });
}

// A new list of 2-tuples of lists of floats, one per pair of rows.
template <std::size_t N, std::size_t M>
pybind11::list float_rows(const std::vector<std::pair<std::array<double, N>, std::array<double, M>>>& rows) {
    return bind::collector_paused([&] {
        pybind11::list out(rows.size());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            PyObject* pair = PyTuple_New(2);
            if (pair == nullptr) throw pybind11::error_already_set();
            // Set into the list first: the list then owns the pair, so a failure below frees it.
            PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(r), pair);
            PyTuple_SET_ITEM(pair, 0, new_float_list(rows[r].first.data(), N));
            PyTuple_SET_ITEM(pair, 1, new_float_list(rows[r].second.data(), M));
        }
        return out;
    });
}

namespace bind {

// A `std::vector<double>` argument read through the fast path first.
struct FloatSequence {
    std::vector<double> values;
};

// A result built in advance, shown in signatures as the type `Shape` would be.
template <class Shape>
struct Built {
    pybind11::object object;
};

}  // namespace bind

}  // namespace tovra::native

namespace pybind11::detail {

template <>
struct type_caster<tovra::native::bind::FloatSequence> {
    PYBIND11_TYPE_CASTER(tovra::native::bind::FloatSequence, make_caster<std::vector<double>>::name);

    bool load(handle src, bool convert) {
        value.values.clear();
        if (tovra::native::exact_float_items(src, value.values)) return true;
        make_caster<std::vector<double>> general;
        if (!general.load(src, convert)) return false;
        value.values = cast_op<std::vector<double>&&>(std::move(general));
        return true;
    }

    static handle cast(const tovra::native::bind::FloatSequence& src, return_value_policy policy, handle parent) {
        return make_caster<std::vector<double>>::cast(src.values, policy, parent);
    }
};

template <class Shape>
struct type_caster<tovra::native::bind::Built<Shape>> {
    static constexpr auto name = make_caster<Shape>::name;

    static handle cast(const tovra::native::bind::Built<Shape>& src, return_value_policy, handle) {
        return src.object.inc_ref();
    }
};

}  // namespace pybind11::detail
