#include "core/bind_sequences.hpp"

#include <stdexcept>
#include <string>

namespace tovra::native {

namespace py = pybind11;

namespace {

std::size_t length_of(py::handle obj) {
    const Py_ssize_t size = PyObject_Size(obj.ptr());
    if (size < 0) throw py::error_already_set();
    return static_cast<std::size_t>(size);
}

py::object item_of(py::handle obj, std::size_t i) {
    PyObject* raw = PySequence_GetItem(obj.ptr(), static_cast<Py_ssize_t>(i));
    if (raw == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(raw);
}

[[noreturn]] void fail(const char* label, const char* reason) {
    throw std::runtime_error(std::string(label) + reason);
}

void append_items(py::handle row, std::size_t count, std::vector<double>& values) {
    for (std::size_t i = 0; i < count; ++i) values.push_back(py::cast<double>(item_of(row, i)));
}

}  // namespace

SequenceMatrix sequence_to_matrix(py::handle obj, const char* label) {
    const auto held = py::reinterpret_borrow<py::object>(obj);
    SequenceMatrix result;
    result.rows = length_of(held);
    if (result.rows == 0) fail(label, " cannot be empty");
    result.columns = length_of(item_of(held, 0));
    if (result.columns == 0) fail(label, " rows cannot be empty");
    for (std::size_t r = 0; r < result.rows; ++r) {
        const py::object row = item_of(held, r);
        if (length_of(row) != result.columns) fail(label, " rows must have consistent length");
        append_items(row, result.columns, result.values);
    }
    return result;
}

SequenceTensor3 sequence_to_tensor3(py::handle obj, const char* label) {
    const auto held = py::reinterpret_borrow<py::object>(obj);
    SequenceTensor3 result;
    result.records = length_of(held);
    if (result.records == 0) fail(label, " cannot be empty");
    const py::object first = item_of(held, 0);
    result.components = length_of(first);
    if (result.components == 0) fail(label, " inner dimensions cannot be empty");
    result.coefficients = length_of(item_of(first, 0));
    if (result.coefficients == 0) fail(label, " innermost dimension cannot be empty");
    for (std::size_t r = 0; r < result.records; ++r) {
        const py::object record = item_of(held, r);
        if (length_of(record) != result.components)
            fail(label, " mid dimensions must have consistent length");
        for (std::size_t c = 0; c < result.components; ++c) {
            const py::object series = item_of(record, c);
            if (length_of(series) != result.coefficients)
                fail(label, " inner dimensions must have consistent length");
            append_items(series, result.coefficients, result.values);
        }
    }
    return result;
}

py::list matrix_to_list(const double* values, std::size_t rows, std::size_t columns) {
    py::list result(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        py::list row(columns);
        for (std::size_t c = 0; c < columns; ++c) {
            PyObject* value = PyFloat_FromDouble(values[r * columns + c]);
            if (value == nullptr) throw py::error_already_set();
            PyList_SET_ITEM(row.ptr(), static_cast<Py_ssize_t>(c), value);
        }
        PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(r), row.release().ptr());
    }
    return result;
}

}  // namespace tovra::native
