// Nested Python sequences to row-major doubles, and back, for the record and type-13 bindings.
// Interpreter lock held throughout. Empty or ragged input raises RuntimeError with the caller's
// label; errors of the length and item protocols propagate unchanged; an item that is not a
// number raises pybind11's cast error (RuntimeError). A numpy array of doubles, whole or row by
// row, is read in one block (module/double_buffer.hpp).
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

namespace tovra::native {

struct SequenceMatrix {
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::vector<double> values;  // rows · columns, row by row
};

struct SequenceTensor3 {
    std::size_t records = 0;
    std::size_t components = 0;
    std::size_t coefficients = 0;
    std::vector<double> values;  // record by record, component by component
};

// Messages: "<label> cannot be empty", " rows cannot be empty", " rows must have consistent
// length".
SequenceMatrix sequence_to_matrix(pybind11::handle obj, const char* label);

// Messages: "<label> cannot be empty", " inner dimensions cannot be empty", " innermost
// dimension cannot be empty", " mid dimensions must have consistent length", " inner dimensions
// must have consistent length".
SequenceTensor3 sequence_to_tensor3(pybind11::handle obj, const char* label);

// A new list of `rows` lists of `columns` floats.
pybind11::list matrix_to_list(const double* values, std::size_t rows, std::size_t columns);

}  // namespace tovra::native
