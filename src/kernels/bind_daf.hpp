// The catalog dictionary shared by read_daf_catalog and NativeSpkKernelHandle.catalog.
// Interpreter lock held.
#pragma once

#include <pybind11/pybind11.h>

#include "kernels/daf.hpp"

namespace tovra::native {

// Keys in order: "locidw", "locfmt" (str, decoded as UTF-8: invalid bytes raise Python's
// decoding error), "nd", "ni", "fward", "bward", "free", "little_endian", "summaries" (one dict
// per descriptor: "name" bytes, "descriptor" the doubles as floats then the integers as ints).
pybind11::dict daf_catalog_dict(const DafCatalog& catalog);

}  // namespace tovra::native
