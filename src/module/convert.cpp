/*
 * Reads Python sequences into native doubles or 32-bit ints, and builds lists and tuples of floats
 * with the CPython constructors directly. The readers try three paths in turn: an exact list or
 * tuple walked through its own item array, then a one-block copy of a buffer, then item-by-item
 * conversion through the sequence protocol. The fast walk runs no Python code, so the borrowed
 * item pointers stay valid throughout. A refused item leaves the output vector at its old length,
 * with no Python error set. Lists of rows are built with the cyclic collector paused.
 */
#include "module/convert.hpp"

#include <limits>
#include <stdexcept>
#include <string>

namespace tovra::native {

namespace py = pybind11;

PyObject** exact_sequence_items(PyObject* obj, Py_ssize_t& size) noexcept {
    // Only exact types pass, so the macros below read the list's or tuple's own item array.
    if (!PyList_CheckExact(obj) && !PyTuple_CheckExact(obj)) return nullptr;
    size = PySequence_Fast_GET_SIZE(obj);
    return PySequence_Fast_ITEMS(obj);
}

bool exact_float(PyObject* item, double& out) noexcept {
    if (PyFloat_CheckExact(item)) {
        out = PyFloat_AS_DOUBLE(item);
        return true;
    }
    if (!PyLong_CheckExact(item)) return false;
    // What float(item) gives; an int past the double range is left to the general conversion.
    const double value = PyLong_AsDouble(item);
    // An int beyond the double range makes PyLong_AsDouble return -1.0 with an error set; clearing
    // that error lets the general conversion start clean.
    if (value == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    out = value;
    return true;
}

bool exact_int32(PyObject* item, std::int32_t& out) noexcept {
    if (!PyLong_CheckExact(item)) return false;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(item, &overflow);
    // Overflow is reported through the flag rather than as an error; a -1 with an error set covers
    // other failures.
    if (overflow != 0 || (value == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    // The value 2^31 = 2147483648 fits a long long but exceeds 2147483647, so it is refused here.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return false;
    out = static_cast<std::int32_t>(value);
    return true;
}

namespace {

// Appends every item read by `read`; on the first item it refuses, restores `out` and says no.
template <class T, bool (*read)(PyObject*, T&) noexcept>
bool exact_items(py::handle obj, std::vector<T>& out) {
    Py_ssize_t size = 0;
    PyObject** items = exact_sequence_items(obj.ptr(), size);
    if (items == nullptr) return false;
    const std::size_t start = out.size();
    // The vector is resized once and written in place; resizing back to `start` on a refusal keeps
    // the earlier contents and drops only this call's items.
    out.resize(start + static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        if (!read(items[i], out[start + static_cast<std::size_t>(i)])) {
            out.resize(start);
            return false;
        }
    }
    return true;
}

}  // namespace

bool exact_float_items(py::handle obj, std::vector<double>& out) { return exact_items<double, exact_float>(obj, out); }

bool exact_int32_items(py::handle obj, std::vector<std::int32_t>& out) {
    return exact_items<std::int32_t, exact_int32>(obj, out);
}

std::vector<double> sequence_to_nonempty_vector(py::handle obj, const char* label) {
    const auto held = py::reinterpret_borrow<py::object>(obj);
    std::vector<double> values;
    // A refusal leaves `values` empty, so the later paths start from nothing.
    if (exact_float_items(held, values)) {
        if (values.empty()) throw std::runtime_error(std::string(label) + " cannot be empty");
        return values;
    }
    const Py_ssize_t size = PyObject_Size(held.ptr());
    if (size < 0) throw py::error_already_set();
    // Only sequences of at least kBlockReadAtLeast items ask for a buffer, and the block is taken
    // only when its length equals the reported size.
    if (static_cast<std::size_t>(size) >= kBlockReadAtLeast) {
        const DoubleBuffer block(held, 1);
        if (block && block.size() == static_cast<std::size_t>(size)) {
            block.append_to(values);
            return values;
        }
    }
    values.reserve(reservable(held, static_cast<std::size_t>(size)));
    const Py_ssize_t n = PySequence_Size(held.ptr());
    if (n < 0) throw py::error_already_set();
    if (n == 0) throw std::runtime_error(std::string(label) + " cannot be empty");
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* raw = PySequence_GetItem(held.ptr(), i);
        if (raw == nullptr) throw py::error_already_set();
        const auto item = py::reinterpret_steal<py::object>(raw);
        // Each item goes through pybind11's double conversion, which raises for an item it cannot
        // convert.
        values.push_back(py::cast<double>(item));
    }
    return values;
}

py::list iterated_items(py::handle iterable) {
    const auto iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(iterable.ptr()));
    if (!iterator) throw py::error_already_set();
    // The hint is checked only for failure, so a failing length hint raises before any item is
    // consumed.
    if (PyObject_LengthHint(iterable.ptr(), 0) < 0) throw py::error_already_set();
    py::list items;
    while (PyObject* raw = PyIter_Next(iterator.ptr())) {
        const auto item = py::reinterpret_steal<py::object>(raw);
        if (PyList_Append(items.ptr(), item.ptr()) < 0) throw py::error_already_set();
    }
    // PyIter_Next returns null both at the end and on an error; the error check tells the two
    // apart.
    if (PyErr_Occurred()) throw py::error_already_set();
    return items;
}

py::tuple record_tuple(py::handle record) {
    // A tuple is returned as it is; anything else is iterated exactly once.
    if (py::isinstance<py::tuple>(record)) return py::reinterpret_borrow<py::tuple>(record);
    return py::tuple(iterated_items(record));
}

py::tuple doubles_to_tuple(const double* first, const double* last) {
    const auto n = static_cast<std::size_t>(last - first);
    py::tuple result(n);
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* value = PyFloat_FromDouble(first[i]);
        if (value == nullptr) throw py::error_already_set();
        // The tuple takes the float's reference; if a later float fails, the tuple's destructor
        // frees those set so far.
        PyTuple_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), value);
    }
    return result;
}

PyObject* new_float_list(const double* values, std::size_t n) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
    if (list == nullptr) throw py::error_already_set();
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* value = PyFloat_FromDouble(values[i]);
        if (value == nullptr) {
            // The list already owns the floats stored in it, so this one release frees them too.
            Py_DECREF(list);
            throw py::error_already_set();
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), value);
    }
    return list;
}

py::list float_list(const double* values, std::size_t n) {
    return py::reinterpret_steal<py::list>(new_float_list(values, n));
}

py::list float_rows(const double* values, std::size_t rows, std::size_t width) {
    return bind::collector_paused([&] {
        py::list out(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            // With rows = 2 and width = 3, row 1 is read from values[3..5]. Each row list goes
            // straight into its slot, so if a later row fails, `out` frees the rows made so far.
            PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(r), new_float_list(values + r * width, width));
        }
        return out;
    });
}

}  // namespace tovra::native
