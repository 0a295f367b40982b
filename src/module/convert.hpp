// Generic conversions between Python sequences and native doubles, for the bindings that take a
// plain Python object rather than a pybind11-converted vector. Interpreter lock held throughout.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace tovra::native {

// Item-by-item conversion of a Python sequence; an empty one raises RuntimeError
// "<label> cannot be empty". Errors of the length and item protocols propagate unchanged.
std::vector<double> sequence_to_nonempty_vector(pybind11::handle obj, const char* label);

// A new tuple of floats holding [first, last) in order.
pybind11::tuple doubles_to_tuple(const double* first, const double* last);

}  // namespace tovra::native
