// Topocentric altitude, the Sun-altitude solve and the heliacal functions. The required
// evaluators are taken by reference (None does not match); earth_eval and nutation_cache are
// optional pointers, None meaning absent. The released operations hold shared ownership of their
// evaluators for the whole call; the cache guards itself.
#include <cstdint>
#include <memory>
#include <optional>

#include "core/evaluator.hpp"
#include "frames/nutation.hpp"
#include "module/binding.hpp"
#include "module/registrations.hpp"
#include "search/altitude.hpp"
#include "search/heliacal.hpp"

namespace tovra::native {

namespace py = pybind11;

namespace {

// A null pointer (a None argument) stays null, and anything else becomes a share, so earth.get()
// later hands the solve either nothing or the same evaluator.
EvaluatorPtr optional_shared(IEvaluator* e) { return e != nullptr ? bind::shared_of(*e) : nullptr; }

}  // namespace

void register_heliacal_event(module_ref m) {
    // Every field is read-only from Python; a HeliacalEvent is only produced by the searches
    // below.
    bind::unique_class<HeliacalEvent>(m, "HeliacalEvent")
        .def_readonly("event_kind", &HeliacalEvent::event_kind)
        .def_readonly("jd_ut", &HeliacalEvent::jd_ut)
        .def_readonly("is_found", &HeliacalEvent::is_found)
        .def_readonly("arcus_visionis", &HeliacalEvent::arcus_visionis)
        .def_readonly("elongation", &HeliacalEvent::elongation)
        .def_readonly("star_altitude", &HeliacalEvent::star_altitude)
        .def_readonly("day_offset", &HeliacalEvent::day_offset);
}

void register_arcus_visionis(module_ref m) {
    // Bound as a plain function pointer: it takes no evaluators, so nothing is shared and the
    // interpreter lock is not released.
    m.def("arcus_visionis", &arcus_visionis, py::arg("mag"), py::arg("limiting_mag"), py::arg("extinction_k"),
          "Compute required Arcus Visionis for visibility via Schoch/Ptolemy logic.");
}

void register_target_topocentric_altitude(module_ref m) {
    // The defaults are standard pressure (1013.25 mbar), 10 degrees Celsius, refraction on and
    // delta_t of 64.184 s. That delta_t shifts TT from UT by 64.184 / 86400 ≈ 0.000743 days.
    m.def(
        "target_topocentric_altitude",
        [](IEvaluator& target_eval, double jd_ut, double lat_deg, double lon_deg, double pressure_mbar,
           double temperature_c, bool use_refraction, double delta_t, IEvaluator* earth_eval) {
            const EvaluatorPtr target = bind::shared_of(target_eval);
            // With earth_eval omitted, earth is null and the altitude is taken without annual
            // aberration.
            const EvaluatorPtr earth = optional_shared(earth_eval);
            // The target and earth shares declared just above outlive this call, so the [&]
            // capture stays valid while the lock is released.
            return bind::without_gil([&] {
                return target_topocentric_altitude(*target, jd_ut, lat_deg, lon_deg, pressure_mbar, temperature_c,
                                                   use_refraction, delta_t, earth.get());
            });
        },
        py::arg("target_eval"), py::arg("jd_ut"), py::arg("lat_deg"), py::arg("lon_deg"),
        py::arg("pressure_mbar") = 1013.25, py::arg("temperature_c") = 10.0, py::arg("use_refraction") = true,
        py::arg("delta_t") = 64.184, py::arg("earth_eval") = py::none(),
        "Compute topocentric altitude with optional annual aberration via Earth evaluator.");
}

void register_find_sun_at_alt(module_ref m) {
    // morning picks the window: [jd_midnight, jd_midnight + 0.5] for a rising Sun, or [jd_midnight
    // + 0.5, jd_midnight + 1] for a setting one. The solve returns an empty optional when it finds
    // no crossing in that window.
    m.def(
        "find_sun_at_alt",
        [](IEvaluator& sun_eval, double jd_midnight, double lat_deg, double lon_deg, double target_alt, bool morning,
           double delta_t, IEvaluator* earth_eval) {
            const EvaluatorPtr sun = bind::shared_of(sun_eval);
            const EvaluatorPtr earth = optional_shared(earth_eval);
            return bind::without_gil([&] {
                // Errors from the two end altitudes propagate out of the solve, while errors
                // inside the root search give an empty result.
                return find_sun_at_alt(*sun, jd_midnight, lat_deg, lon_deg, target_alt, morning, delta_t, earth.get());
            });
        },
        py::arg("sun_eval"), py::arg("jd_midnight"), py::arg("lat_deg"), py::arg("lon_deg"), py::arg("target_alt"),
        py::arg("morning"), py::arg("delta_t") = 64.184, py::arg("earth_eval") = py::none(),
        "Solve for JD within a half-day window where the Sun reaches a target altitude.");
}

void register_search_heliacal_rising(module_ref m) {
    // nutation_cache is passed on as a raw pointer without any share. Per the binding's own note,
    // the cache guards itself, and None arrives as null.
    m.def(
        "search_heliacal_rising",
        [](IEvaluator& star_eval, IEvaluator& sun_eval, double jd_start, double lat, double lon,
           double arcus_visionis_val, std::int32_t search_days, double delta_t, IEvaluator* earth_eval,
           double delta_t_rate_seconds_per_day, NutationEpochCache* nutation_cache) {
            const EvaluatorPtr star = bind::shared_of(star_eval);
            const EvaluatorPtr sun = bind::shared_of(sun_eval);
            const EvaluatorPtr earth = optional_shared(earth_eval);
            // The event is built while the lock is released and handed back by value once the lock
            // is held again.
            HeliacalEvent event = bind::without_gil([&] {
                return search_heliacal_rising(*star, *sun, jd_start, lat, lon, arcus_visionis_val, search_days,
                                              delta_t, earth.get(), delta_t_rate_seconds_per_day, nutation_cache);
            });
            return event;
        },
        py::arg("star_eval"), py::arg("sun_eval"), py::arg("jd_start"), py::arg("lat"), py::arg("lon"),
        py::arg("arcus_visionis_val"), py::arg("search_days"), py::arg("delta_t") = 64.184,
        py::arg("earth_eval") = py::none(), py::arg("delta_t_rate_seconds_per_day") = 0.0,
        py::arg("nutation_cache") = py::none(),
        "Native fast-path search for star heliacal rising (morning appearance).");
}

void register_search_heliacal_setting(module_ref m) {
    // The setting search adds two tuning arguments, which default to an elongation threshold of 12
    // and a visibility factor of 0.5.
    m.def(
        "search_heliacal_setting",
        [](IEvaluator& star_eval, IEvaluator& sun_eval, double jd_start, double lat, double lon,
           double arcus_visionis_val, std::int32_t search_days, double delta_t, IEvaluator* earth_eval,
           double setting_elongation_threshold, double setting_visibility_factor,
           double delta_t_rate_seconds_per_day, NutationEpochCache* nutation_cache) {
            const EvaluatorPtr star = bind::shared_of(star_eval);
            const EvaluatorPtr sun = bind::shared_of(sun_eval);
            const EvaluatorPtr earth = optional_shared(earth_eval);
            // The star, Sun and optional Earth shares taken above keep all three evaluators alive
            // for the released search.
            HeliacalEvent event = bind::without_gil([&] {
                return search_heliacal_setting(*star, *sun, jd_start, lat, lon, arcus_visionis_val, search_days,
                                               delta_t, earth.get(), setting_elongation_threshold,
                                               setting_visibility_factor, delta_t_rate_seconds_per_day,
                                               nutation_cache);
            });
            return event;
        },
        py::arg("star_eval"), py::arg("sun_eval"), py::arg("jd_start"), py::arg("lat"), py::arg("lon"),
        py::arg("arcus_visionis_val"), py::arg("search_days"), py::arg("delta_t") = 64.184,
        py::arg("earth_eval") = py::none(), py::arg("setting_elongation_threshold") = 12.0,
        py::arg("setting_visibility_factor") = 0.5, py::arg("delta_t_rate_seconds_per_day") = 0.0,
        py::arg("nutation_cache") = py::none(),
        "Native fast-path search for star heliacal setting (morning disappearance).");
}

void register_heliacal_signed_elongation(module_ref m) {
    // Unlike the other evaluator functions here, this one takes no shares and does not release the
    // lock. It passes the caller's references and pointers straight through, with the lock held
    // for the whole call.
    m.def(
        "heliacal_signed_elongation",
        [](IEvaluator& star_eval, IEvaluator& sun_eval, double jd_ut, double delta_t, IEvaluator* earth_eval,
           NutationEpochCache* nutation_cache) {
            return heliacal_signed_elongation(star_eval, sun_eval, jd_ut, delta_t, earth_eval, nutation_cache);
        },
        py::arg("star_eval"), py::arg("sun_eval"), py::arg("jd_ut"), py::arg("delta_t") = 64.184,
        py::arg("earth_eval") = py::none(), py::arg("nutation_cache") = py::none(),
        "Compute signed ecliptic elongation between star and Sun.");
}

}  // namespace tovra::native
