/*
 * Converts nested Python sequences into flat row-major doubles for the matrix and three-level
 * readers, and builds nested lists back from flat output. Each reader tries three paths in order:
 * an exact list/tuple fast path, then a whole buffer of the right rank through DoubleBuffer, then
 * a general reader that checks emptiness and raggedness level by level through the length and item
 * protocols. The first two paths return false instead of raising, so empty or ragged input is
 * reported by the general reader. Inside the general reader, a long enough row can itself be read
 * as one buffer block.
 */
#include "core/bind_sequences.hpp"

#include <stdexcept>
#include <string>

#include "module/convert.hpp"
#include "module/double_buffer.hpp"

namespace tovra::native {

namespace py = pybind11;

namespace {

std::size_t length_of(py::handle obj) {
    const Py_ssize_t size = PyObject_Size(obj.ptr());
    // A negative size means the length protocol raised; the pending Python error is rethrown as
    // is.
    if (size < 0) throw py::error_already_set();
    return static_cast<std::size_t>(size);
}

py::object item_of(py::handle obj, std::size_t i) {
    PyObject* raw = PySequence_GetItem(obj.ptr(), static_cast<Py_ssize_t>(i));
    if (raw == nullptr) throw py::error_already_set();
    // The new reference is stolen, so the item is released together with the returned object.
    return py::reinterpret_steal<py::object>(raw);
}

[[noreturn]] void fail(const char* label, const char* reason) {
    throw std::runtime_error(std::string(label) + reason);
}

void append_items(py::handle row, std::size_t count, std::vector<double>& values) {
    // Short rows are read item by item. For rows at least kBlockReadAtLeast long, a
    // one-dimensional buffer is tried and used only if its extent equals the count already
    // checked; otherwise the item loop below runs.
    if (count >= kBlockReadAtLeast) {
        const DoubleBuffer block(row, 1);
        if (block && block.size() == count) return block.append_to(values);
    }
    for (std::size_t i = 0; i < count; ++i) values.push_back(py::cast<double>(item_of(row, i)));
}

// A whole numpy array of the reader's rank in one block. An empty extent is left to the general
// reader, whose message names the first empty level.
template <int Rank>
bool whole_block(py::handle obj, std::size_t (&extents)[Rank], std::vector<double>& values) {
    const DoubleBuffer block(obj, Rank);
    if (!block) return false;
    for (int axis = 0; axis < Rank; ++axis) {
        extents[axis] = block.extent(axis);
        // A zero extent returns false before anything is appended, which leaves values untouched
        // for the general reader and its empty-level message.
        if (extents[axis] == 0) return false;
    }
    block.append_to(values);
    return true;
}

// Fast paths: exact lists and tuples of exact numbers, regular shapes only. Anything else
// (including an empty or ragged input) gives up and the general reader decides.
bool exact_matrix(PyObject* obj, SequenceMatrix& result) {
    Py_ssize_t rows = 0;
    PyObject** row_items = exact_sequence_items(obj, rows);
    if (row_items == nullptr || rows == 0) return false;
    Py_ssize_t columns = 0;
    // The column count is fixed from the first row, and every row, including the first, must match
    // it exactly.
    if (exact_sequence_items(row_items[0], columns) == nullptr || columns == 0) return false;
    for (Py_ssize_t r = 0; r < rows; ++r) {
        Py_ssize_t size = 0;
        if (exact_sequence_items(row_items[r], size) == nullptr || size != columns ||
            !exact_float_items(row_items[r], result.values)) {
            // Doubles appended by earlier rows are discarded, so the general reader starts from an
            // empty values vector.
            result.values.clear();
            return false;
        }
    }
    result.rows = static_cast<std::size_t>(rows);
    result.columns = static_cast<std::size_t>(columns);
    return true;
}

bool exact_tensor3(PyObject* obj, SequenceTensor3& result) {
    Py_ssize_t records = 0;
    PyObject** record_items = exact_sequence_items(obj, records);
    if (record_items == nullptr || records == 0) return false;
    Py_ssize_t components = 0;
    PyObject** first = exact_sequence_items(record_items[0], components);
    if (first == nullptr || components == 0) return false;
    Py_ssize_t coefficients = 0;
    if (exact_sequence_items(first[0], coefficients) == nullptr || coefficients == 0) return false;
    for (Py_ssize_t r = 0; r < records; ++r) {
        Py_ssize_t size = 0;
        PyObject** series_items = exact_sequence_items(record_items[r], size);
        bool regular = series_items != nullptr && size == components;
        for (Py_ssize_t c = 0; regular && c < components; ++c) {
            regular = exact_sequence_items(series_items[c], size) != nullptr && size == coefficients &&
                      exact_float_items(series_items[c], result.values);
        }
        if (!regular) {
            result.values.clear();
            return false;
        }
    }
    result.records = static_cast<std::size_t>(records);
    result.components = static_cast<std::size_t>(components);
    result.coefficients = static_cast<std::size_t>(coefficients);
    return true;
}

}  // namespace

SequenceMatrix sequence_to_matrix(py::handle obj, const char* label) {
    const auto held = py::reinterpret_borrow<py::object>(obj);
    SequenceMatrix result;
    if (exact_matrix(held.ptr(), result)) return result;
    std::size_t extents[2];
    // result.values is still empty here, because the fast path clears anything it appended before
    // declining.
    if (whole_block(held, extents, result.values)) {
        result.rows = extents[0];
        result.columns = extents[1];
        return result;
    }
    result.rows = length_of(held);
    // Checks run from outer to inner: for example, [[]] passes the row count of 1 and then fails
    // with "<label> rows cannot be empty".
    if (result.rows == 0) fail(label, " cannot be empty");
    result.columns = length_of(item_of(held, 0));
    if (result.columns == 0) fail(label, " rows cannot be empty");
    for (std::size_t r = 0; r < result.rows; ++r) {
        const py::object row = item_of(held, r);
        // Every row is measured again before it is appended; for example, [[1,2],[3]] fails at row
        // 1 after row 0 was already appended.
        if (length_of(row) != result.columns) fail(label, " rows must have consistent length");
        append_items(row, result.columns, result.values);
    }
    return result;
}

SequenceTensor3 sequence_to_tensor3(py::handle obj, const char* label) {
    const auto held = py::reinterpret_borrow<py::object>(obj);
    SequenceTensor3 result;
    if (exact_tensor3(held.ptr(), result)) return result;
    std::size_t extents[3];
    if (whole_block(held, extents, result.values)) {
        result.records = extents[0];
        result.components = extents[1];
        result.coefficients = extents[2];
        return result;
    }
    result.records = length_of(held);
    if (result.records == 0) fail(label, " cannot be empty");
    const py::object first = item_of(held, 0);
    result.components = length_of(first);
    if (result.components == 0) fail(label, " inner dimensions cannot be empty");
    // The coefficient count comes from the first series of the first record, and every later
    // series is compared with it.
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
            // Values are appended record by record and component by component, so series (r, c)
            // starts at (r·components + c)·coefficients.
            append_items(series, result.coefficients, result.values);
        }
    }
    return result;
}

py::list matrix_to_list(const double* values, std::size_t rows, std::size_t columns) {
    return float_rows(values, rows, columns);
}

}  // namespace tovra::native
