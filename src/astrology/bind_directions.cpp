// Primary directions: NativeSpeculumPoint, the scalar geometry (lock held), the pair functions
// (lock held) and the N x N matrices (lock released around the cell loop only). Any Python
// object with ra, dec and ha attributes serves as a speculum point.
#include <string>
#include <vector>

#include "astrology/directions.hpp"
#include "astrology/speculum.hpp"
#include "module/binding.hpp"
#include "module/convert.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

namespace {

// The attribute `name` of obj when it has one (a single read; errors other than a missing
// attribute propagate), else an empty object.
py::object optional_attribute(py::handle obj, const char* name) {
    // PyObject_GetOptionalAttrString gives 1 with a new reference in value, 0 with no error set
    // when the attribute is missing, and -1 with an exception set.
    PyObject* value = nullptr;
    const int found = PyObject_GetOptionalAttrString(obj.ptr(), name, &value);
    if (found < 0) throw py::error_already_set();
    // reinterpret_steal takes over the new reference; the empty object returned for a missing
    // attribute tests false in the callers' if statements.
    return found == 0 ? py::object() : py::reinterpret_steal<py::object>(value);
}

// A real NativeSpeculumPoint is copied as it stands; any other object is read attribute by
// attribute below.
NativeSpeculumPoint speculum_point_from_object(py::handle obj) {
    if (py::isinstance<NativeSpeculumPoint>(obj)) return obj.cast<const NativeSpeculumPoint&>();
    NativeSpeculumPoint p;
    // name is optional; when present it must convert to std::string, otherwise the cast raises.
    if (py::object name = optional_attribute(obj, "name")) p.name = name.cast<std::string>();
    // ra, dec and ha are required: obj.attr raises AttributeError when one is missing, and the
    // conversion stops there.
    p.ra = obj.attr("ra").cast<double>();
    p.dec = obj.attr("dec").cast<double>();
    p.ha = obj.attr("ha").cast<double>();
    // An optional field counts as given only when the attribute exists and is not None; otherwise
    // the value of a default-constructed point is kept.
    auto present = [](const py::object& v) { return v && !v.is_none(); };
    if (py::object v = optional_attribute(obj, "dsa"); present(v)) p.dsa = v.cast<double>();
    if (py::object v = optional_attribute(obj, "nsa"); present(v)) p.nsa = v.cast<double>();
    if (py::object v = optional_attribute(obj, "upper"); present(v)) p.upper = v.cast<bool>();
    if (py::object v = optional_attribute(obj, "f"); present(v)) p.f = v.cast<double>();
    // Unlike the four fields above, is_eastern is taken whenever the attribute exists. Only a
    // missing attribute derives it from the hour angle: ha -30 gives eastern, while ha 0 or 30
    // gives western.
    if (py::object v = optional_attribute(obj, "is_eastern")) {
        p.is_eastern = v.cast<bool>();
    } else {
        p.is_eastern = p.ha < 0.0;
    }
    return p;
}

std::vector<NativeSpeculumPoint> speculum_points_from_sequence(const py::sequence& seq) {
    // PySequence_Size returns -1 with a Python exception set, which is rethrown.
    const Py_ssize_t size = PySequence_Size(seq.ptr());
    if (size < 0) throw py::error_already_set();
    std::vector<NativeSpeculumPoint> points;
    // Space is reserved once through reservable, and the loop still pushes one point per index.
    points.reserve(reservable(seq, static_cast<std::size_t>(size)));
    for (Py_ssize_t i = 0; i < size; ++i) {
        // PySequence_GetItem returns a new reference, which is stolen below; a failure on any item
        // aborts the whole conversion.
        PyObject* raw = PySequence_GetItem(seq.ptr(), i);
        if (raw == nullptr) throw py::error_already_set();
        points.push_back(speculum_point_from_object(py::reinterpret_steal<py::object>(raw)));
    }
    return points;
}

py::tuple arc_pair_tuple(const DirectionArcPair& arcs) {
    // The tuple order is always (direct, converse).
    const double values[2] = {arcs.direct, arcs.converse};
    return doubles_to_tuple(values, values + 2);
}

// N lists of N 2-tuples. A tuple of two floats can never be part of a reference cycle, so each
// is taken off the collector's list at once (as the collector itself would on its first pass):
// otherwise every collection that reaches them traverses the N*N tuples again.
py::list matrix_to_lists(const std::vector<DirectionArcPair>& cells, std::size_t n) {
    // The nested lists are built with the lock held, after the arc computation has finished,
    // inside bind::collector_paused.
    return bind::collector_paused([&] {
        // py::list(n) creates n empty slots, which is what lets PyList_SET_ITEM store into them:
        // that macro steals the reference and does not release a previous item.
        py::list rows(n);
        for (std::size_t i = 0; i < n; ++i) {
            py::list row(n);
            for (std::size_t j = 0; j < n; ++j) {
                // The cells are stored row-major: with n = 3, row 1, column 2 is cells[5].
                // release() hands the tuple's reference to the row slot.
                PyObject* cell = arc_pair_tuple(cells[i * n + j]).release().ptr();
                PyObject_GC_UnTrack(cell);
                PyList_SET_ITEM(row.ptr(), static_cast<Py_ssize_t>(j), cell);
            }
            // The row's reference moves into the outer list, so the local row object gives up
            // ownership.
            PyList_SET_ITEM(rows.ptr(), static_cast<Py_ssize_t>(i), row.release().ptr());
        }
        return rows;
    });
}

}  // namespace

// Every field is exposed read-write, and each constructor argument has a keyword default, so
// NativeSpeculumPoint(ra=..., dec=..., ha=...) is enough.
void register_native_speculum_point(module_ref m) {
    bind::unique_class<NativeSpeculumPoint>(m, "NativeSpeculumPoint")
        .def(py::init([](std::string name, double lon, double lat, double ra, double dec, double ha, double dsa,
                         double nsa, bool upper, double f, bool is_eastern) {
                 // Aggregate initialisation relies on the struct declaring its fields in this
                 // order: name, lon, lat, ra, dec, ha, dsa, nsa, upper, f, is_eastern.
                 return NativeSpeculumPoint{std::move(name), lon, lat, ra, dec, ha, dsa, nsa, upper, f, is_eastern};
             }),
             py::arg("name") = "", py::arg("lon") = 0.0, py::arg("lat") = 0.0, py::arg("ra") = 0.0,
             py::arg("dec") = 0.0, py::arg("ha") = 0.0, py::arg("dsa") = 0.0, py::arg("nsa") = 0.0,
             py::arg("upper") = true, py::arg("f") = 0.0, py::arg("is_eastern") = false)
        .def_readwrite("name", &NativeSpeculumPoint::name)
        .def_readwrite("lon", &NativeSpeculumPoint::lon)
        .def_readwrite("lat", &NativeSpeculumPoint::lat)
        .def_readwrite("ra", &NativeSpeculumPoint::ra)
        .def_readwrite("dec", &NativeSpeculumPoint::dec)
        .def_readwrite("ha", &NativeSpeculumPoint::ha)
        .def_readwrite("dsa", &NativeSpeculumPoint::dsa)
        .def_readwrite("nsa", &NativeSpeculumPoint::nsa)
        .def_readwrite("upper", &NativeSpeculumPoint::upper)
        .def_readwrite("f", &NativeSpeculumPoint::f)
        .def_readwrite("is_eastern", &NativeSpeculumPoint::is_eastern);
}

void register_campanus_regio_sin_zenith_distance(module_ref m) {
    // The scalar geometry functions are bound directly; pybind11 turns their std::invalid_argument
    // and std::domain_error into Python ValueError.
    m.def("campanus_regio_sin_zenith_distance", &campanus_regio_sin_zenith_distance,
          "Branch-independent sine of zenith distance for Campanus/Regiomontanus.", py::arg("dec"), py::arg("ha"),
          py::arg("geo_lat"));
}

void register_regiomontanus_pole_height(module_ref m) {
    m.def("regiomontanus_pole_height", &regiomontanus_pole_height,
          "Pole height in degrees under the Regiomontanus circle of position.", py::arg("dec"), py::arg("ha"),
          py::arg("geo_lat"));
}

void register_topocentric_pole_height(module_ref m) {
    m.def("topocentric_pole_height", &topocentric_pole_height,
          "Pole height in degrees under the Topocentric proportional semi-arc law.", py::arg("ha"), py::arg("dsa"),
          py::arg("nsa"), py::arg("upper"), py::arg("geo_lat"));
}

void register_under_pole_w(module_ref m) {
    m.def("under_pole_w", &under_pole_w, "Oblique ascension/descension under pole height in degrees [0, 360).",
          py::arg("ra"), py::arg("dec"), py::arg("pole_deg"), py::arg("is_eastern"));
}

void register_under_pole_arc_native(module_ref m) {
    m.def("under_pole_arc_native", &under_pole_arc_native, "Direct arc under pole in degrees [0, 360).",
          py::arg("sig_ra"), py::arg("sig_dec"), py::arg("sig_is_eastern"), py::arg("prom_ra"), py::arg("prom_dec"),
          py::arg("pole_deg"));
}

void register_regiomontanus_under_pole_arc(module_ref m) {
    m.def("regiomontanus_under_pole_arc", &regiomontanus_under_pole_arc,
          "Regiomontanus under-pole direct arc in degrees [0, 360).", py::arg("sig_ra"), py::arg("sig_dec"),
          py::arg("sig_ha"), py::arg("sig_is_eastern"), py::arg("prom_ra"), py::arg("prom_dec"), py::arg("geo_lat"));
}

void register_topocentric_under_pole_arc(module_ref m) {
    m.def("topocentric_under_pole_arc", &topocentric_under_pole_arc,
          "Topocentric under-pole direct arc in degrees [0, 360).", py::arg("sig_ra"), py::arg("sig_dec"),
          py::arg("sig_ha"), py::arg("sig_dsa"), py::arg("sig_nsa"), py::arg("sig_upper"), py::arg("sig_is_eastern"),
          py::arg("prom_ra"), py::arg("prom_dec"), py::arg("geo_lat"));
}

void register_compute_under_pole_pair_arcs(module_ref m) {
    m.def(
        "compute_under_pole_pair_arcs",
        [](py::object sig, py::object prom, double geo_lat, const std::string& method) {
            // The method code is validated before either point is read, so a bad code fails
            // without touching the objects' attributes.
            require_direction_method_code(method);
            const NativeSpeculumPoint s = speculum_point_from_object(sig);
            const NativeSpeculumPoint p = speculum_point_from_object(prom);
            // The native call takes method before geo_lat, the reverse of the Python argument
            // order.
            return arc_pair_tuple(under_pole_pair_arcs(s, p, method, geo_lat));
        },
        "Compute traditional (direct, converse) primary direction under-pole arcs for a single pair.", py::arg("sig"),
        py::arg("prom"), py::arg("geo_lat"), py::arg("method"));
}

void register_compute_under_pole_arcs_matrix(module_ref m) {
    m.def(
        "compute_under_pole_arcs_matrix",
        [](const py::sequence& points, double geo_lat, const std::string& method) {
            require_direction_method_code(method);
            // The points are converted with the lock held, because conversion reads Python
            // attributes; only the matrix computation runs without the lock.
            const std::vector<NativeSpeculumPoint> native_points = speculum_points_from_sequence(points);
            const std::vector<DirectionArcPair> cells =
                bind::without_gil([&] { return under_pole_arcs_matrix(native_points, method, geo_lat); });
            // n is the number of points, and cells holds n*n row-major pairs from
            // under_pole_arcs_matrix.
            return matrix_to_lists(cells, native_points.size());
        },
        "Compute NxN matrix of (direct, converse) primary direction under-pole arcs with GIL released.",
        py::arg("points"), py::arg("geo_lat"), py::arg("method"));
}

void register_placidian_required_ha(module_ref m) {
    m.def("placidian_required_ha", &placidian_required_ha,
          "Required hour angle for temporal fraction under Placidian semi-arcs.", py::arg("f"), py::arg("dsa"),
          py::arg("nsa"));
}

void register_placidian_mundane_arc(module_ref m) {
    m.def("placidian_mundane_arc", &placidian_mundane_arc,
          "Direct Placidian mundane primary direction arc in degrees [0, 360).", py::arg("sig_f"), py::arg("prom_ha"),
          py::arg("prom_dsa"), py::arg("prom_nsa"));
}

void register_compute_placidian_pair_arcs(module_ref m) {
    m.def(
        "compute_placidian_pair_arcs",
        [](py::object sig, py::object prom, const std::string& converse_mode) {
            // converse_mode is reduced to a single flag before any point is read; the default "T"
            // applies when the caller omits it.
            const bool negated = placidian_negated_converse(converse_mode);
            const NativeSpeculumPoint s = speculum_point_from_object(sig);
            const NativeSpeculumPoint p = speculum_point_from_object(prom);
            return arc_pair_tuple(placidian_pair_arcs(s, p, negated));
        },
        "Compute Placidian (direct, converse) primary direction arcs for a single pair.", py::arg("sig"),
        py::arg("prom"), py::arg("converse_mode") = "T");
}

void register_compute_placidian_arcs_matrix(module_ref m) {
    m.def(
        "compute_placidian_arcs_matrix",
        [](const py::sequence& points, const std::string& converse_mode) {
            // As in the pair function, the mode is parsed first and the points are converted with
            // the lock held, so that only placidian_arcs_matrix runs with the lock released.
            const bool negated = placidian_negated_converse(converse_mode);
            const std::vector<NativeSpeculumPoint> native_points = speculum_points_from_sequence(points);
            const std::vector<DirectionArcPair> cells =
                bind::without_gil([&] { return placidian_arcs_matrix(native_points, negated); });
            return matrix_to_lists(cells, native_points.size());
        },
        "Compute NxN matrix of Placidian (direct, converse) primary direction arcs with GIL released.",
        py::arg("points"), py::arg("converse_mode") = "T");
}

}  // namespace tovra::native
