// NativePlanetaryEvaluator. The routes and matrices are converted with the interpreter lock
// held, in the order public routes, body routes, matrices; everything after (the route-count
// check, the kernel handle, the pipeline) runs with it released.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/bind_vec.hpp"
#include "frames/apparent.hpp"
#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

namespace {

// The three items of a spec of length 3, fetched by index. Exact tuples and lists are read in
// place (their length and indexing cannot be overridden); the three items are taken as owned
// references before any is converted, since converting one may run Python code (__index__)
// that changes a list. Anything else goes through [].
RouteSpec route_of(const py::handle& spec) {
    PyObject* const object = spec.ptr();
    if ((PyTuple_CheckExact(object) || PyList_CheckExact(object)) && PySequence_Fast_GET_SIZE(object) == 3) {
        PyObject** const items = PySequence_Fast_ITEMS(object);
        const auto first = py::reinterpret_borrow<py::object>(items[0]);
        const auto second = py::reinterpret_borrow<py::object>(items[1]);
        const auto third = py::reinterpret_borrow<py::object>(items[2]);
        return RouteSpec{first.cast<std::int32_t>(), second.cast<std::int32_t>(), third.cast<std::int32_t>()};
    }
    return RouteSpec{spec[py::int_(0)].cast<std::int32_t>(), spec[py::int_(1)].cast<std::int32_t>(),
                     spec[py::int_(2)].cast<std::int32_t>()};
}

std::size_t length_of(const py::handle& spec) {
    PyObject* const object = spec.ptr();
    if (PyTuple_CheckExact(object) || PyList_CheckExact(object)) {
        return static_cast<std::size_t>(PySequence_Fast_GET_SIZE(object));
    }
    return py::len(spec);
}

// Any object of length 3 with item access, a list too.
std::vector<RouteSpec> read_public_specs(const py::iterable& specs) {
    std::vector<RouteSpec> out;
    out.reserve(kPublicRouteCount);
    for (py::handle item : specs) {
        const auto spec = py::reinterpret_borrow<py::object>(item);
        if (length_of(spec) != 3) throw std::runtime_error("public segment spec must be a 3-tuple");
        out.push_back(route_of(spec));
    }
    return out;
}

// Each item not already a tuple is collected as Python's tuple() would (its errors propagate),
// without trusting its length with an allocation.
BodyRouteList read_body_specs(const py::dict& specs) {
    BodyRouteList out;
    // Owned references throughout: a route iterable's own code may change the dict meanwhile.
    const py::list items = iterated_items(specs.attr("items")());
    for (py::handle entry : items) {
        const auto pair = py::reinterpret_borrow<py::tuple>(entry);
        const py::object key = pair[0];
        const py::object value = pair[1];
        std::vector<RouteSpec> routes;
        std::string name = key.cast<std::string>();
        for (py::handle item : py::iter(value)) {
            const py::tuple spec = record_tuple(item);
            if (spec.size() != 3) throw std::runtime_error("body segment spec must be a 3-tuple");
            routes.push_back(route_of(spec));
        }
        out.emplace_back(std::move(name), std::move(routes));
    }
    return out;
}

py::list records_to_list(const std::vector<ApparentPlanetRecord>& records) {
    py::list out(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ApparentPlanetRecord& r = records[i];
        out[i] = py::make_tuple(py::str(r.name), r.longitude, r.latitude, r.distance, r.speed, r.retrograde);
    }
    return out;
}

}  // namespace

void register_native_planetary_evaluator(module_ref m) {
    using Evaluator = NativePlanetaryEvaluator;
    bind::shared_class<Evaluator>(m, "NativePlanetaryEvaluator")
        // A shared pointer (not a reference) so that None arrives as null and meets the
        // constructor's own message.
        .def(py::init([](std::shared_ptr<NativeSpkKernelHandle> kernel) {
            return std::make_shared<Evaluator>(std::move(kernel));
        }))
        .def(
            "evaluate_all_planets_apparent_geocentric_ecliptic",
            [](Evaluator& self, const std::vector<std::string>& bodies, const py::iterable& public_specs,
               const py::dict& body_specs, double epoch_tdb, double obliquity_deg, const py::sequence& rotation_matrix) {
                const std::vector<RouteSpec> public_routes = read_public_specs(public_specs);
                const BodyRouteList body_routes = read_body_specs(body_specs);
                const Mat3 rotation = mat3_from_sequence(rotation_matrix);
                const auto records = bind::without_gil([&] {
                    return self.evaluate_all_planets_apparent_geocentric_ecliptic(bodies, public_routes, body_routes,
                                                                                  epoch_tdb, obliquity_deg, rotation);
                });
                return records_to_list(records);
            },
            py::arg("bodies"), py::arg("public_specs"), py::arg("body_specs"), py::arg("epoch_tdb"),
            py::arg("obliquity_deg"), py::arg("rotation_matrix"))
        .def(
            "evaluate_all_planets_apparent_with_speed",
            [](Evaluator& self, const std::vector<std::string>& bodies, const py::iterable& public_specs,
               const py::dict& body_specs, double epoch_tdb, double obliquity_deg, const py::sequence& rotation_matrix,
               double rate_step_days, double rate_minus_epoch_tdb, double rate_minus_obliquity_deg,
               const py::sequence& rate_minus_rotation_matrix, double rate_plus_epoch_tdb,
               double rate_plus_obliquity_deg, const py::sequence& rate_plus_rotation_matrix) {
                const std::vector<RouteSpec> public_routes = read_public_specs(public_specs);
                const BodyRouteList body_routes = read_body_specs(body_specs);
                const Mat3 rotation = mat3_from_sequence(rotation_matrix);
                const Mat3 minus_rotation = mat3_from_sequence(rate_minus_rotation_matrix);
                const Mat3 plus_rotation = mat3_from_sequence(rate_plus_rotation_matrix);
                const auto records = bind::without_gil([&] {
                    return self.evaluate_all_planets_apparent_with_speed(
                        bodies, public_routes, body_routes, epoch_tdb, obliquity_deg, rotation, rate_step_days,
                        rate_minus_epoch_tdb, rate_minus_obliquity_deg, minus_rotation, rate_plus_epoch_tdb,
                        rate_plus_obliquity_deg, plus_rotation);
                });
                return records_to_list(records);
            },
            py::arg("bodies"), py::arg("public_specs"), py::arg("body_specs"), py::arg("epoch_tdb"),
            py::arg("obliquity_deg"), py::arg("rotation_matrix"), py::arg("rate_step_days"),
            py::arg("rate_minus_epoch_tdb"), py::arg("rate_minus_obliquity_deg"), py::arg("rate_minus_rotation_matrix"),
            py::arg("rate_plus_epoch_tdb"), py::arg("rate_plus_obliquity_deg"), py::arg("rate_plus_rotation_matrix"));
}

}  // namespace tovra::native
