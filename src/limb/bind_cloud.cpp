// Python bindings of the lunar point cloud, its filters and sky-plane projections, and their
// result records. The cloud's own methods take positional arguments only; the projections are
// named. Only the binned projection releases the interpreter lock.
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core/vec.hpp"
#include "limb/cloud.hpp"
#include "limb/skyplane.hpp"
#include "module/binding.hpp"
#include "module/convert.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;
using lola::LolaPointCloud;

namespace {

// Hands Python the address of a column's first item as an integer, without copying anything. An
// empty column gives 0 instead of data(), whose value for an empty vector the standard leaves
// unspecified, so 0 reliably means no items.
std::uintptr_t address_of(const std::vector<double>& v) {
    return v.empty() ? 0 : reinterpret_cast<std::uintptr_t>(v.data());
}

// A fresh list of a column (a copy each call, as before), built as floats directly.
bind::Built<std::vector<double>> column_list(const std::vector<double>& v) {
    return {float_list(v.data(), v.size())};
}

}  // namespace

// Each def_readwrite gives Python a property that reads and assigns the native record's field; no
// check runs on assignment, so a field can be set to any value the conversion accepts.
void register_spherical_coords(module_ref m) {
    using lola::SphericalCoords;
    bind::unique_class<SphericalCoords>(m, "SphericalCoords")
        .def_readwrite("lon_deg", &SphericalCoords::lon_deg)
        .def_readwrite("lat_deg", &SphericalCoords::lat_deg)
        .def_readwrite("radius_km", &SphericalCoords::radius_km);
}

// Same pattern with four fields; assignments to east_km, north_km, radius_km and pa_deg are not
// checked against each other.
void register_sky_plane_projection(module_ref m) {
    using lola::SkyPlaneProjection;
    bind::unique_class<SkyPlaneProjection>(m, "SkyPlaneProjection")
        .def_readwrite("east_km", &SkyPlaneProjection::east_km)
        .def_readwrite("north_km", &SkyPlaneProjection::north_km)
        .def_readwrite("radius_km", &SkyPlaneProjection::radius_km)
        .def_readwrite("pa_deg", &SkyPlaneProjection::pa_deg);
}

// bin_count and admitted_source_point_count are writable like the columns, and nothing ties them
// to the column lengths after an assignment.
void register_sky_plane_pa_bin_maxima(module_ref m) {
    using lola::SkyPlanePaBinMaxima;
    bind::unique_class<SkyPlanePaBinMaxima>(m, "SkyPlanePaBinMaxima")
        .def_readwrite("bin_indices", &SkyPlanePaBinMaxima::bin_indices)
        .def_readwrite("bin_centers_unwrapped_deg", &SkyPlanePaBinMaxima::bin_centers_unwrapped_deg)
        .def_readwrite("radii_km", &SkyPlanePaBinMaxima::radii_km)
        .def_readwrite("point_indices", &SkyPlanePaBinMaxima::point_indices)
        .def_readwrite("bin_count", &SkyPlanePaBinMaxima::bin_count)
        .def_readwrite("admitted_source_point_count", &SkyPlanePaBinMaxima::admitted_source_point_count);
}

// The three-sequence constructor moves each converted column into the cloud, so data from Python
// is converted once and not copied again. x_data, y_data and z_data give addresses without
// copying, while get_x, get_y and get_z build a new list on every call.
void register_lola_point_cloud(module_ref m) {
    bind::unique_class<LolaPointCloud>(m, "LolaPointCloud")
        .def(py::init([](bind::FloatSequence x, bind::FloatSequence y, bind::FloatSequence z) {
            // The sequences are parameters taken by value, so moving out of them empties only this
            // call's converted copies and never the caller's Python objects.
            return LolaPointCloud(std::move(x.values), std::move(y.values), std::move(z.values));
        }))
        .def(py::init<>())
        .def("size", &LolaPointCloud::size)
        .def("x_data", [](const LolaPointCloud& c) { return address_of(c.get_x()); })
        .def("y_data", [](const LolaPointCloud& c) { return address_of(c.get_y()); })
        .def("z_data", [](const LolaPointCloud& c) { return address_of(c.get_z()); })
        .def("get_x", [](const LolaPointCloud& c) { return column_list(c.get_x()); })
        .def("get_y", [](const LolaPointCloud& c) { return column_list(c.get_y()); })
        .def("get_z", [](const LolaPointCloud& c) { return column_list(c.get_z()); })
        .def("filter_by_visibility", &LolaPointCloud::filter_by_visibility)
        .def("filter_by_position_angle", &LolaPointCloud::filter_by_position_angle)
        .def("filter_by_radius", &LolaPointCloud::filter_by_radius)
        .def("filter_combined", &LolaPointCloud::filter_combined)
        .def("to_spherical", &LolaPointCloud::to_spherical)
        .def("project_to_sky_plane", &LolaPointCloud::project_to_sky_plane, py::arg("observer_dir"),
             py::arg("sky_east"), py::arg("sky_north"),
             py::arg("observer_distance_km") = std::numeric_limits<double>::infinity())
        .def(
            "project_max_radius_per_pa_bin",
            // The Vec3 arguments are copied here, with the lock held: another thread may assign
            // their fields while the work runs.
            [](const LolaPointCloud& cloud, Vec3 observer_dir, Vec3 sky_east, Vec3 sky_north, double lower,
               double upper, double bin_width, double distance, std::optional<double> raw_min,
               std::optional<double> raw_max) {
                // Capturing by reference is enough: the captured arguments are parameters of this
                // lambda and stay alive until without_gil returns the result.
                return bind::without_gil([&] {
                    // raw_min and raw_max default to None, which pybind11 turns into an empty
                    // std::optional; the distance defaults to infinity, as in
                    // project_to_sky_plane.
                    return cloud.project_max_radius_per_pa_bin(observer_dir, sky_east, sky_north, lower, upper,
                                                               bin_width, distance, raw_min, raw_max);
                });
            },
            py::arg("observer_dir"), py::arg("sky_east"), py::arg("sky_north"), py::arg("pa_lower_unwrapped_deg"),
            py::arg("pa_upper_unwrapped_deg"), py::arg("bin_width_deg"),
            py::arg("observer_distance_km") = std::numeric_limits<double>::infinity(),
            py::arg("raw_radius_min_km") = py::none(), py::arg("raw_radius_max_km") = py::none());
}

}  // namespace tovra::native
