#include "module/convert.hpp"

#include <stdexcept>
#include <string>

namespace tovra::native {

namespace py = pybind11;

std::vector<double> sequence_to_nonempty_vector(py::handle obj, const char* label) {
    const auto held = py::reinterpret_borrow<py::object>(obj);
    const Py_ssize_t size = PyObject_Size(held.ptr());
    if (size < 0) throw py::error_already_set();
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(size));
    const Py_ssize_t n = PySequence_Size(held.ptr());
    if (n < 0) throw py::error_already_set();
    if (n == 0) throw std::runtime_error(std::string(label) + " cannot be empty");
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* raw = PySequence_GetItem(held.ptr(), i);
        if (raw == nullptr) throw py::error_already_set();
        const auto item = py::reinterpret_steal<py::object>(raw);
        values.push_back(py::cast<double>(item));
    }
    return values;
}

py::tuple doubles_to_tuple(const double* first, const double* last) {
    const auto n = static_cast<std::size_t>(last - first);
    py::tuple result(n);
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* value = PyFloat_FromDouble(first[i]);
        if (value == nullptr) throw py::error_already_set();
        PyTuple_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), value);
    }
    return result;
}

}  // namespace tovra::native
