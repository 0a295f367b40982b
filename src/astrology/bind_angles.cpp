// Local angles and house cusps. The four scalar angle functions hold the interpreter lock;
// `reduce_local_angles` and `calculate_houses_cusps` release it around the computation.
#include <string>

#include "astrology/angles.hpp"
#include "astrology/houses.hpp"
#include "module/binding.hpp"
#include "module/convert.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

namespace {

using AngleOf2 = double (*)(double, double);
using AngleOf3 = double (*)(double, double, double);

// One adapter per shape: (armc, obliquity) and (armc, obliquity, lat), all floats in degrees.
void def_angle(module_ref m, const char* name, AngleOf2 fn) {
    // The lambda captures the function pointer by value, so each registered name calls exactly the
    // angle routine passed in; the argument names make armc and obliquity usable as keywords.
    m.def(name, [fn](double armc, double obliquity) { return fn(armc, obliquity); }, py::arg("armc"),
          py::arg("obliquity"));
}

// Picked by overload resolution on the pointer type: a routine of three doubles lands here and
// gains the keyword lat.
void def_angle(module_ref m, const char* name, AngleOf3 fn) {
    m.def(name, [fn](double armc, double obliquity, double lat) { return fn(armc, obliquity, lat); },
          py::arg("armc"), py::arg("obliquity"), py::arg("lat"));
}

}  // namespace

void register_mc_from_armc(module_ref m) { def_angle(m, "mc_from_armc", &mc_from_armc); }

void register_asc_from_armc(module_ref m) { def_angle(m, "asc_from_armc", &asc_from_armc); }

void register_vertex_from_armc(module_ref m) { def_angle(m, "vertex_from_armc", &vertex_from_armc); }

void register_east_point_from_armc(module_ref m) { def_angle(m, "east_point_from_armc", &east_point_from_armc); }

void register_reduce_local_angles(module_ref m) {
    m.def(
        "reduce_local_angles",
        [](double jd_ut, double jd_tt, double lat, double lon) {
            // Only the four doubles are captured, so the work done with the lock released touches
            // no Python object; the LocalAngles result is read after the call returns.
            const LocalAngles r = bind::without_gil([&] { return reduce_local_angles(jd_ut, jd_tt, lat, lon); });
            // The fixed order of the returned 7-tuple is armc, true obliquity, nutation in
            // longitude, MC, Asc, vertex, east point; Python callers unpack it by position, so
            // reordering these changes the interface.
            const double fields[7] = {r.armc, r.true_obliquity, r.nutation_longitude, r.mc,
                                      r.asc,  r.vertex,         r.east_point};
            return doubles_to_tuple(fields, fields + 7);
        },
        py::arg("jd_ut"), py::arg("jd_tt"), py::arg("lat"), py::arg("lon"));
}

void register_calculate_houses_cusps(module_ref m) {
    m.def(
        "calculate_houses_cusps",
        [](double armc, double obliquity, double lat, double asc, double mc, const std::string& system) {
            // Checked while the lock is still held, so an unknown system code fails before any
            // cusp computation starts.
            require_house_system_code(system);
            const HouseCusps cusps =
                bind::without_gil([&] { return calculate_houses_cusps(armc, obliquity, lat, asc, mc, system); });
            // One Python float per cusp, in the order HouseCusps holds them; the list length
            // follows cusps.size() rather than a fixed count.
            py::list out(cusps.size());
            for (std::size_t k = 0; k < cusps.size(); ++k) out[k] = py::float_(cusps[k]);
            return out;
        },
        py::arg("armc"), py::arg("obliquity"), py::arg("lat"), py::arg("asc"), py::arg("mc"), py::arg("system"));
}

}  // namespace tovra::native
