/*
 * Exposes the occultation search to Python: a read-only OccultationEvent record and a
 * find_occultations function. That function takes shares of both targets and the observer, then
 * runs the search with the interpreter lock released, capturing the shares by reference.
 */
#include <vector>

#include "module/binding.hpp"
#include "module/registrations.hpp"
#include "search/occultation.hpp"

namespace tovra::native {

namespace py = pybind11;

void register_occultation_event(module_ref m) {
    bind::unique_class<OccultationEvent>(m, "OccultationEvent")
        .def_readonly("t_mid", &OccultationEvent::t_mid)
        .def_readonly("separation_min", &OccultationEvent::separation_min)
        .def_readonly("t_start", &OccultationEvent::t_start)
        .def_readonly("t_end", &OccultationEvent::t_end)
        .def_readonly("is_total", &OccultationEvent::is_total);
}

void register_find_occultations(module_ref m) {
    m.def(
        "find_occultations",
        [](IEvaluator& target1, double r1_km, IEvaluator& target2, double r2_km, IEvaluator& observer, double a,
           double b, double dt) {
            // The three shares stay in scope until without_gil returns, so each evaluator remains
            // owned for the whole scan over [a, b] at step dt.
            auto p1 = bind::shared_of(target1), p2 = bind::shared_of(target2), po = bind::shared_of(observer);
            return bind::without_gil([&] { return find_occultations(*p1, r1_km, *p2, r2_km, *po, a, b, dt); });
        },
        py::arg("target1"), py::arg("r1_km"), py::arg("target2"), py::arg("r2_km"), py::arg("observer"), py::arg("a"),
        py::arg("b"), py::arg("dt"));
}

}  // namespace tovra::native
