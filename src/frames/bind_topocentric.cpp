/*
 * Exposes two evaluator classes to Python as shared-pointer classes derived from IEvaluator. One
 * wraps another evaluator at a site given by latitude, longitude and elevation; the other is built
 * from six catalogue values of a star.
 */
#include <memory>

#include "frames/topocentric.hpp"
#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

// The source is taken by reference, so pybind11 refuses None as an unmatched argument.
void register_topocentric_evaluator(module_ref m) {
    bind::shared_class<TopocentricEvaluator, IEvaluator>(m, "TopocentricEvaluator")
        .def(py::init([](IEvaluator& source, double lat_deg, double lon_deg, double elevation_m) {
            // Latitude comes before longitude here, which is the reverse of the argument order of
            // geodetic_to_cartesian_wgs84.
            return std::make_shared<TopocentricEvaluator>(bind::shared_of(source), lat_deg, lon_deg, elevation_m);
        }));
}

void register_fixed_star_evaluator(module_ref m) {
    bind::shared_class<FixedStarEvaluator, IEvaluator>(m, "FixedStarEvaluator")
        .def(py::init<double, double, double, double, double, double>(), py::arg("ra_deg"), py::arg("dec_deg"),
             py::arg("pmra_mas"), py::arg("pmdec_mas"), py::arg("parallax"), py::arg("rv"));
}

}  // namespace tovra::native
