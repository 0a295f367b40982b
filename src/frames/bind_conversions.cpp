// Coordinate conversions: plain functions of doubles and Vec3, interpreter lock held. A Vec3
// argument is taken by reference, so a sequence or None does not match.
#include "frames/conversions.hpp"
#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

void register_radec_to_vec3(module_ref m) {
    m.def("radec_to_vec3", &radec_to_vec3, py::arg("ra_deg"), py::arg("dec_deg"), py::arg("dist") = 1.0);
}

void register_vec3_to_radec(module_ref m) { m.def("vec3_to_radec", &vec3_to_radec, py::arg("v")); }

void register_lonlat_to_vec3(module_ref m) {
    m.def("lonlat_to_vec3", &lonlat_to_vec3, py::arg("lon_deg"), py::arg("lat_deg"), py::arg("dist") = 1.0);
}

void register_vec3_to_lonlat(module_ref m) { m.def("vec3_to_lonlat", &vec3_to_lonlat, py::arg("v")); }

void register_vec3_to_lonlat_signed(module_ref m) {
    m.def("vec3_to_lonlat_signed", &vec3_to_lonlat_signed, py::arg("v"));
}

void register_geodetic_to_cartesian_wgs84(module_ref m) {
    m.def("geodetic_to_cartesian_wgs84", &geodetic_to_cartesian_wgs84, py::arg("lon_deg"), py::arg("lat_deg"),
          py::arg("elevation_m") = 0.0);
}

void register_ecliptic_to_equatorial(module_ref m) {
    m.def("ecliptic_to_equatorial", &ecliptic_to_equatorial, py::arg("lon_deg"), py::arg("lat_deg"),
          py::arg("obliquity_deg"));
}

void register_equatorial_to_ecliptic(module_ref m) {
    m.def("equatorial_to_ecliptic", &equatorial_to_ecliptic, py::arg("ra_deg"), py::arg("dec_deg"),
          py::arg("obliquity_deg"));
}

}  // namespace tovra::native
