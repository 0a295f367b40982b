// Python sequences to Vec3 / Mat3, for bindings that take vectors and matrices as plain
// sequences rather than as bound objects. Interpreter lock held.
#pragma once

#include <pybind11/pybind11.h>

#include "core/vec.hpp"

namespace tovra::native {

// Exactly three items, each converted like a float argument. Errors of the length and item
// protocols pass on unchanged; a wrong length raises RuntimeError
// "vec3 must have exactly 3 components"; an unconvertible item pybind11's cast error.
Vec3 vec3_from_sequence(pybind11::handle obj);

// Exactly three rows of exactly three items, converted row by row ("mat3 must have exactly 3
// rows", "mat3 rows must have exactly 3 columns"): a bad row is reported only after the rows
// before it were converted.
Mat3 mat3_from_sequence(pybind11::handle obj);

}  // namespace tovra::native
