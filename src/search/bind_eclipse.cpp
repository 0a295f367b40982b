/*
 * Exposes the eclipse searches to Python: the Event record with writable fields, the solar and
 * lunar eclipse searches, and the Sun–Moon syzygy candidate searches. Each search wrapper takes a
 * share of every evaluator while the interpreter lock is held, then runs the search inside
 * bind::without_gil. Its lambda captures those shares by reference, which holds because
 * without_gil returns the lambda's result before the shares leave scope. Both syzygy names go
 * through one helper that differs only in the lunar flag.
 */
#include <memory>
#include <vector>

#include "module/binding.hpp"
#include "module/registrations.hpp"
#include "search/eclipse.hpp"

namespace tovra::native {

namespace py = pybind11;

void register_event(module_ref m) {
    // The fields are read-write, so Python code can change an Event after it is returned, unlike
    // the read-only records of the other search bindings.
    bind::unique_class<Event>(m, "Event")
        .def_readwrite("type", &Event::type)
        .def_readwrite("t_mid", &Event::t_mid)
        .def_readwrite("t_start", &Event::t_start)
        .def_readwrite("t_end", &Event::t_end)
        .def_readwrite("value", &Event::value)
        .def_readwrite("description", &Event::description);
}

void register_find_solar_eclipses(module_ref m) {
    m.def(
        "find_solar_eclipses",
        [](IEvaluator& sun, IEvaluator& moon, double jd_start, double jd_end, double r_sun_km, double r_moon_km,
           double dt_days) {
            // The shares are taken before the release, so each evaluator stays owned for the whole
            // search even if Python drops its last reference meanwhile.
            auto ps = bind::shared_of(sun), pm = bind::shared_of(moon);
            return bind::without_gil(
                [&] { return find_solar_eclipses(*ps, *pm, jd_start, jd_end, r_sun_km, r_moon_km, dt_days); });
        },
        py::arg("sun"), py::arg("moon"), py::arg("jd_start"), py::arg("jd_end"), py::arg("r_sun_km"),
        py::arg("r_moon_km"), py::arg("dt_days"));
}

void register_find_lunar_eclipses(module_ref m) {
    m.def(
        "find_lunar_eclipses",
        [](IEvaluator& sun, IEvaluator& moon, double jd_start, double jd_end, double r_sun_km, double r_moon_km,
           double r_earth_km, double dt_days) {
            // Same pattern as the solar search, with the Earth's radius as the one extra argument
            // passed through.
            auto ps = bind::shared_of(sun), pm = bind::shared_of(moon);
            return bind::without_gil([&] {
                return find_lunar_eclipses(*ps, *pm, jd_start, jd_end, r_sun_km, r_moon_km, r_earth_km, dt_days);
            });
        },
        py::arg("sun"), py::arg("moon"), py::arg("jd_start"), py::arg("jd_end"), py::arg("r_sun_km"),
        py::arg("r_moon_km"), py::arg("r_earth_km"), py::arg("dt_days"));
}

namespace {

// Shared pointers let None through as null, which the search reports with its own message.
void register_syzygy(module_ref m, const char* name, bool lunar) {
    // The lambda captures lunar by value, so each of the two registered names keeps its own flag.
    m.def(
        name,
        [lunar](std::shared_ptr<IEvaluator> sun, std::shared_ptr<IEvaluator> moon, double jd_start_tt,
                double jd_end_tt, double max_separation_deg, double step_days) {
            // No shared_of call here: the shared_ptr parameters are already the shares, and a None
            // argument reaches the search as a null pointer.
            return bind::without_gil([&] {
                return find_eclipse_syzygy_candidates(sun, moon, jd_start_tt, jd_end_tt, lunar, max_separation_deg,
                                                      step_days);
            });
        },
        py::arg("sun"), py::arg("moon"), py::arg("jd_start_tt"), py::arg("jd_end_tt"),
        py::arg("max_separation_deg") = 3.0, py::arg("step_days") = 2.0);
}

}  // namespace

// Registers the solar form, with lunar set to false.
void register_find_solar_syzygy_candidates(module_ref m) { register_syzygy(m, "find_solar_syzygy_candidates", false); }

// Registers the lunar form, with lunar set to true.
void register_find_lunar_syzygy_candidates(module_ref m) { register_syzygy(m, "find_lunar_syzygy_candidates", true); }

}  // namespace tovra::native
