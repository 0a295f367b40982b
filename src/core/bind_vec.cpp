/*
 * Converts Python sequences into Vec3 and Mat3 through length-checked indexed reads, and binds
 * both types as Python classes. Matrix rows are fetched, length-checked and converted one at a
 * time. Vec3 exposes its components as writable attributes; Mat3 exposes its row data, static
 * constructors and products, and instance operations.
 */
#include "core/bind_vec.hpp"

#include <stdexcept>

#include "core/vec.hpp"
#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

namespace {

Py_ssize_t length_of(py::handle obj) {
    // PyObject_Length returns -1 with a Python error set when the object has no length, and that
    // error is rethrown unchanged.
    const Py_ssize_t n = PyObject_Length(obj.ptr());
    if (n < 0) throw py::error_already_set();
    return n;
}

// Three items of a sequence of checked length 3, read by index.
std::array<double, 3> three_doubles(py::handle seq) {
    std::array<double, 3> out{};
    for (Py_ssize_t i = 0; i < 3; ++i) {
        PyObject* raw = PySequence_GetItem(seq.ptr(), i);
        if (raw == nullptr) throw py::error_already_set();
        // The stolen reference releases the item even when the cast to double throws.
        out[static_cast<std::size_t>(i)] = py::cast<double>(py::reinterpret_steal<py::object>(raw));
    }
    return out;
}

}  // namespace

Vec3 vec3_from_sequence(py::handle obj) {
    if (length_of(obj) != 3) throw std::runtime_error("vec3 must have exactly 3 components");
    const auto v = three_doubles(obj);
    return {v[0], v[1], v[2]};
}

Mat3 mat3_from_sequence(py::handle obj) {
    if (length_of(obj) != 3) throw std::runtime_error("mat3 must have exactly 3 rows");
    Mat3 m;
    for (Py_ssize_t i = 0; i < 3; ++i) {
        PyObject* raw = PySequence_GetItem(obj.ptr(), i);
        if (raw == nullptr) throw py::error_already_set();
        const auto row = py::reinterpret_steal<py::object>(raw);
        // A row of any other length stops conversion here with its own message, separate from the
        // error for the outer row count.
        if (length_of(row) != 3) throw std::runtime_error("mat3 rows must have exactly 3 columns");
        m.data[static_cast<std::size_t>(i)] = three_doubles(row);
    }
    return m;
}

void register_vec3(module_ref m) {
    bind::unique_class<Vec3>(m, "Vec3")
        .def(py::init([](double x, double y, double z) { return Vec3{x, y, z}; }))
        .def_readwrite("x", &Vec3::x)
        .def_readwrite("y", &Vec3::y)
        .def_readwrite("z", &Vec3::z)
        .def("norm", &Vec3::norm)
        .def("unit", &Vec3::unit);
}

void register_mat3(module_ref m) {
    bind::unique_class<Mat3>(m, "Mat3")
        .def(py::init<>())
        .def(py::init([](const Mat3::Rows& rows) { return Mat3{rows}; }))
        .def_readwrite("data", &Mat3::data)
        .def_static("identity", &Mat3::identity)
        .def_static("mul_vec", &Mat3::mul_vec)
        .def_static("mul_mat", &Mat3::mul_mat)
        .def_static("compose", &Mat3::compose)
        .def_static("rot_x", &Mat3::rot_x)
        .def_static("rot_y", &Mat3::rot_y)
        .def_static("rot_z", &Mat3::rot_z)
        .def("transpose", &Mat3::transpose)
        .def("determinant", &Mat3::determinant)
        .def("inverse", &Mat3::inverse)
        .def("is_orthonormal", &Mat3::is_orthonormal, py::arg("epsilon") = 1e-12)
        .def("orthonormalize", &Mat3::orthonormalize);
}

}  // namespace tovra::native
