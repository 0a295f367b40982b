// Time scales: calendar conversion, the leap-second kernel, UTC to ET and TT to TDB.
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "kernels/calendar.hpp"
#include "kernels/lsk.hpp"
#include "kernels/tdb.hpp"
#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

// jd_utc_to_et_seconds_past_j2000 and TtToTdbEvaluator.convert are registered as plain
// double(*)(double) functions: pybind11 then hands the native pointer straight to a solver's
// std::function<double(double)> instead of calling back through the interpreter.
static_assert(std::is_same_v<decltype(&jd_utc_to_et_seconds_past_j2000), double (*)(double)>);
static_assert(std::is_same_v<decltype(&TtToTdbEvaluator::convert), double (*)(double)>);

void register_tt_to_tdb_evaluator(module_ref m) {
    bind::shared_class<TtToTdbEvaluator, IEvaluator>(m, "TtToTdbEvaluator")
        // A shared pointer (not a reference) so that None arrives as null and meets the
        // constructor's own message.
        .def(py::init([](EvaluatorPtr raw) { return std::make_shared<TtToTdbEvaluator>(std::move(raw)); }),
             py::arg("raw_tdb_evaluator"))
        .def_static("convert", &TtToTdbEvaluator::convert, py::arg("jd_tt"));
}

void register_julian_day(module_ref m) {
    m.def("julian_day", &julian_day, py::arg("year"), py::arg("month"), py::arg("day"), py::arg("hour") = 0.0);
}

void register_calendar_from_jd(module_ref m) {
    m.def(
        "calendar_from_jd",
        [](double jd) {
            const CalendarDate date = calendar_from_jd(jd);
            return std::make_tuple(date.year, date.month, date.day, date.hour);
        },
        py::arg("jd"));
}

void register_load_naif_lsk(module_ref m) {
    m.def("load_naif_lsk", [](const std::string& path) { load_naif_lsk(path); }, py::arg("path"));
}

void register_jd_utc_to_et_seconds_past_j2000(module_ref m) {
    m.def("jd_utc_to_et_seconds_past_j2000", &jd_utc_to_et_seconds_past_j2000, py::arg("jd_utc"));
}

}  // namespace tovra::native
