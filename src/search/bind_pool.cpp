#include <vector>

#include "module/binding.hpp"
#include "module/registrations.hpp"
#include "search/pool.hpp"

namespace tovra::native {

namespace py = pybind11;

void register_event_type(module_ref m) {
    py::enum_<EventType>(m, "EventType")
        .value("STATION", EventType::STATION)
        .value("INGRESS", EventType::INGRESS)
        .value("OCCULTATION", EventType::OCCULTATION)
        .export_values();
}

void register_search_result(module_ref m) {
    bind::unique_class<SearchResult>(m, "SearchResult")
        .def_readonly("type", &SearchResult::type)
        .def_readonly("jd", &SearchResult::jd)
        .def_readonly("description", &SearchResult::description)
        .def_readonly("value", &SearchResult::value);
}

// The task methods take references, so None is refused before anything is stored; the pool
// keeps shares of the evaluators.
void register_search_pool(module_ref m) {
    bind::unique_class<SearchPool>(m, "SearchPool")
        .def(py::init<>())
        .def("add_station_task",
             [](SearchPool& self, IEvaluator& body, IEvaluator& observer) {
                 self.add_station_task(bind::shared_of(body), bind::shared_of(observer));
             })
        .def("add_ingress_task",
             [](SearchPool& self, IEvaluator& body, IEvaluator& observer) {
                 self.add_ingress_task(bind::shared_of(body), bind::shared_of(observer));
             })
        .def("add_occultation_task",
             [](SearchPool& self, IEvaluator& target1, double r1_km, IEvaluator& target2, double r2_km,
                IEvaluator& observer) {
                 self.add_occultation_task(bind::shared_of(target1), r1_km, bind::shared_of(target2), r2_km,
                                           bind::shared_of(observer));
             })
        .def(
            "run",
            [](const SearchPool& self, double a, double b, double dt) {
                // Copied while the interpreter lock is held: another thread may add tasks (and
                // move the list) while this run works without the lock.
                const std::vector<SearchTask> tasks = self.tasks();
                return bind::without_gil([&] { return run_search_tasks(tasks, a, b, dt); });
            },
            py::arg("a"), py::arg("b"), py::arg("dt") = 0.5);
}

}  // namespace tovra::native
