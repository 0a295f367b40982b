// Sidereal time, the frame helpers and the mean obliquity. Every one holds the interpreter lock.
// The sequence arguments are plain Python sequences, converted by the shared Vec3/Mat3 readers.
#include <type_traits>

#include "core/bind_vec.hpp"
#include "frames/precession.hpp"
#include "frames/sidereal.hpp"
#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

// Registered as plain double(*)(double) functions so that a solver given one of them calls it
// natively instead of through the interpreter.
static_assert(std::is_same_v<decltype(&earth_rotation_angle), double (*)(double)>);
// If a header changes one of these signatures, the build fails here instead of the registered type
// changing.
static_assert(std::is_same_v<decltype(&greenwich_mean_sidereal_time), double (*)(double)>);
static_assert(std::is_same_v<decltype(&mean_obliquity_p03), double (*)(double)>);

namespace {

// Results go back to Python as tuples of floats. A matrix becomes three row tuples, with data[i]
// as row i.
py::tuple vec3_tuple(const Vec3& v) { return py::make_tuple(v.x, v.y, v.z); }

py::tuple mat3_tuple(const Mat3& m) {
    return py::make_tuple(py::make_tuple(m.data[0][0], m.data[0][1], m.data[0][2]),
                          py::make_tuple(m.data[1][0], m.data[1][1], m.data[1][2]),
                          py::make_tuple(m.data[2][0], m.data[2][1], m.data[2][2]));
}

}  // namespace

void register_earth_rotation_angle(module_ref m) {
    // The function is registered by pointer, so pybind11's double cast converts jd_ut and the
    // function runs with no wrapper.
    m.def("earth_rotation_angle", &earth_rotation_angle, py::arg("jd_ut"));
}

void register_greenwich_mean_sidereal_time(module_ref m) {
    m.def("greenwich_mean_sidereal_time", &greenwich_mean_sidereal_time, py::arg("jd_ut"));
}

void register_apparent_sidereal_time(module_ref m) {
    // apparent_sidereal_time is registered by pointer with no static_assert, so its signature is
    // left as the header declares it.
    m.def("apparent_sidereal_time", &apparent_sidereal_time, py::arg("jd_ut"), py::arg("nutation_longitude"),
          py::arg("obliquity"));
}

void register_rotation_matrix_multiply(module_ref m) {
    m.def(
        "rotation_matrix_multiply",
        [](const py::sequence& a, const py::sequence& b) {
            // Both matrices are converted before any arithmetic, so a malformed a or b raises a
            // conversion error and no product is computed.
            const Mat3 ma = mat3_from_sequence(a);
            const Mat3 mb = mat3_from_sequence(b);
            return mat3_tuple(rotation_matrix_multiply(ma, mb));
        },
        py::arg("a"), py::arg("b"));
}

void register_rotation_matrix_apply(module_ref m) {
    m.def(
        "rotation_matrix_apply",
        [](const py::sequence& matrix, const py::sequence& vector) {
            const Mat3 mm = mat3_from_sequence(matrix);
            // The matrix is converted first, then the vector, so an error in the matrix is
            // reported even if the vector is also bad.
            const Vec3 v = vec3_from_sequence(vector);
            return vec3_tuple(rotation_matrix_apply(mm, v));
        },
        py::arg("matrix"), py::arg("vector"));
}

void register_apply_aberration_velocity(module_ref m) {
    m.def(
        "apply_aberration_velocity",
        [](const py::sequence& xyz, const py::sequence& velocity) {
            // Both arguments go through the same Vec3 reader, so each must be a sequence that the
            // reader accepts as three numbers.
            const Vec3 p = vec3_from_sequence(xyz);
            const Vec3 v = vec3_from_sequence(velocity);
            return vec3_tuple(apply_aberration_velocity(p, v));
        },
        py::arg("xyz"), py::arg("velocity"));
}

void register_apply_frame_bias(module_ref m) {
    m.def(
        "apply_frame_bias", [](const py::sequence& xyz) { return vec3_tuple(apply_frame_bias(vec3_from_sequence(xyz))); },
        py::arg("xyz"));
}

void register_mean_obliquity_p03(module_ref m) {
    // This is the only binding in the file that carries a docstring.
    m.def("mean_obliquity_p03", &mean_obliquity_p03, py::arg("jd_tt"), "IAU 2006 Mean Obliquity (P03 model).");
}

}  // namespace tovra::native
