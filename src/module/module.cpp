// Entry point of _tovra_native. pybind11 3's PYBIND11_MODULE supplies the version check, the
// multi-phase definition (create and exec slots, sub-interpreters not supported), the
// per-interpreter module cache that makes the registration run once, and the ImportError
// mapping of failures; the body below is the registration routine.
#include <pybind11/pybind11.h>

#include "module/registry.hpp"

PYBIND11_MODULE(_tovra_native, m) { tovra::native::register_all_rows(m); }
