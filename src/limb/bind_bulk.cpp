// The lunar-limb bulk functions and MaxPerBin. Columns arrive as vectors converted by pybind11
// (float columns through the exact-sequence and buffer fast paths) and Vec3 arguments by value,
// so that everything the released stretch reads is a copy made under the interpreter lock;
// lengths are checked before the lock is released. Float results are built after the lock is
// retaken.
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

#include "core/vec.hpp"
#include "limb/bulk.hpp"
#include "module/binding.hpp"
#include "module/convert.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

namespace {

using Column = std::vector<double>;
using FloatColumn = bind::FloatSequence;
using BinColumn = std::vector<std::int32_t>;
using ColumnTriple = std::tuple<Column, Column, Column>;

bind::Built<Column> as_list(const Column& column) {
    return {float_list(column.data(), column.size())};
}

// Result columns kept by each thread from one call to the next: fresh columns of a million
// items are pages the kernel maps and zeroes on first touch, reused ones are already mapped.
// Only the calling thread reaches its own, with or without the interpreter lock, and no Python
// code runs between filling them and reading them back, so no call can meet another's. Columns
// longer than kKeptItemsAtMost are given back after the call, so that a thread holds at most
// 3 x 8 MiB between calls.
constexpr std::size_t kKeptItemsAtMost = std::size_t{1} << 20;

Columns3& thread_columns() {
    thread_local Columns3 columns;
    return columns;
}

bind::Built<ColumnTriple> as_tuple(Columns3& columns) {
    struct GiveBackLong {
        Columns3& columns;
        ~GiveBackLong() {
            if (columns.a.capacity() > kKeptItemsAtMost) columns = Columns3{};
        }
    } give_back{columns};
    return {py::make_tuple(float_list(columns.a.data(), columns.a.size()),
                           float_list(columns.b.data(), columns.b.size()),
                           float_list(columns.c.data(), columns.c.size()))};
}

// A three-column function: `fill` writes the columns of this thread.
template <class Fill>
bind::Built<ColumnTriple> three_columns_of(const Column& a, const Column& b, const Column& c, Fill fill) {
    check_same_size(a, b, c);
    Columns3& out = thread_columns();
    bind::without_gil([&] { fill(out); });
    return as_tuple(out);
}

// A three-column function of the columns alone.
template <void (*F)(const Column&, const Column&, const Column&, Columns3&)>
bind::Built<ColumnTriple> three_columns(const FloatColumn& a, const FloatColumn& b, const FloatColumn& c) {
    return three_columns_of(a.values, b.values, c.values,
                            [&](Columns3& out) { F(a.values, b.values, c.values, out); });
}

}  // namespace

void register_max_per_bin(module_ref m) {
    bind::unique_class<lola::MaxPerBin>(m, "MaxPerBin")
        .def_readwrite("bins", &lola::MaxPerBin::bins)
        .def_readwrite("radii_km", &lola::MaxPerBin::radii_km)
        .def_readwrite("point_indices", &lola::MaxPerBin::point_indices);
}

void register_normalize_vectors_bulk(module_ref m) {
    m.def("normalize_vectors_bulk", &three_columns<&normalize_vectors_bulk>, py::arg("x"), py::arg("y"),
          py::arg("z"));
}

void register_dot_product_bulk(module_ref m) {
    m.def(
        "dot_product_bulk",
        [](const FloatColumn& x, const FloatColumn& y, const FloatColumn& z, Vec3 reference) {
            check_same_size(x.values, y.values, z.values);
            return as_list(bind::without_gil([&] { return dot_product_bulk(x.values, y.values, z.values, reference); }));
        },
        py::arg("x"), py::arg("y"), py::arg("z"), py::arg("reference"));
}

void register_cross_product_bulk(module_ref m) {
    m.def(
        "cross_product_bulk",
        [](const FloatColumn& x, const FloatColumn& y, const FloatColumn& z, Vec3 reference) {
            return three_columns_of(x.values, y.values, z.values, [&](Columns3& out) {
                cross_product_bulk(x.values, y.values, z.values, reference, out);
            });
        },
        py::arg("x"), py::arg("y"), py::arg("z"), py::arg("reference"));
}

void register_project_onto_plane_bulk(module_ref m) {
    m.def(
        "project_onto_plane_bulk",
        [](const FloatColumn& x, const FloatColumn& y, const FloatColumn& z, Vec3 plane_normal) {
            return three_columns_of(x.values, y.values, z.values, [&](Columns3& out) {
                project_onto_plane_bulk(x.values, y.values, z.values, plane_normal, out);
            });
        },
        py::arg("x_in"), py::arg("y_in"), py::arg("z_in"), py::arg("plane_normal"));
}

void register_cartesian_to_spherical_bulk(module_ref m) {
    m.def("cartesian_to_spherical_bulk", &three_columns<&cartesian_to_spherical_bulk>, py::arg("x"), py::arg("y"),
          py::arg("z"));
}

void register_spherical_to_cartesian_bulk(module_ref m) {
    m.def("spherical_to_cartesian_bulk", &three_columns<&spherical_to_cartesian_bulk>, py::arg("lon_deg"),
          py::arg("lat_deg"), py::arg("radius_km"));
}

void register_normalize_longitude_bulk(module_ref m) {
    m.def(
        "normalize_longitude_bulk",
        [](const FloatColumn& lon_deg) {
            return as_list(bind::without_gil([&] { return normalize_longitude_bulk(lon_deg.values); }));
        },
        py::arg("lon_deg"));
}

void register_bin_by_position_angle(module_ref m) {
    m.def(
        "bin_by_position_angle",
        [](const Column& pa_deg, double target_pa_deg, double bin_width_deg) {
            return bind::without_gil([&] { return bin_by_position_angle(pa_deg, target_pa_deg, bin_width_deg); });
        },
        py::arg("pa_deg"), py::arg("target_pa_deg"), py::arg("bin_width_deg"));
}

void register_select_max_radius_per_bin(module_ref m) {
    m.def(
        "select_max_radius_per_bin",
        [](const BinColumn& bin_indices, const Column& radius_km) {
            check_bin_columns(bin_indices, radius_km);
            return bind::without_gil([&] { return select_max_radius_per_bin(bin_indices, radius_km); });
        },
        py::arg("bin_indices"), py::arg("radius_km"));
}

void register_lexsort_by_bin_and_radius(module_ref m) {
    m.def(
        "lexsort_by_bin_and_radius",
        [](const BinColumn& bin_indices, const Column& radius_km) {
            check_bin_columns(bin_indices, radius_km);
            return bind::without_gil([&] { return lexsort_by_bin_and_radius(bin_indices, radius_km); });
        },
        py::arg("bin_indices"), py::arg("radius_km"));
}

}  // namespace tovra::native
