// The registration routine's body: the 29 rows of the registry, in their fixed order.
#pragma once

#include <pybind11/pybind11.h>

namespace tovra::native {

void register_all_rows(pybind11::module_& m);

}  // namespace tovra::native
