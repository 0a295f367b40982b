// NativeSpkKernelHandle and open_spk_kernel. Arguments and batch inputs are converted with the
// interpreter lock held; the handle's mutex is only ever taken inside the released stretch, so
// no thread holds the handle mutex while it waits for the interpreter lock.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kernels/bind_daf.hpp"
#include "kernels/spk_handle.hpp"
#include "kernels/spk_segment.hpp"
#include "module/binding.hpp"
#include "module/convert.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

namespace {

// Room to reserve for the items of an iterable. __length_hint__ may overestimate without bound,
// so the reservation is bounded and the vector grows past it with the items actually read.
std::size_t reserved_items(const py::object& iterable) {
    // A default of 0 means an object with no length hint reserves nothing. A result of -1 means
    // __len__ or __length_hint__ raised; that pending Python error is rethrown as
    // error_already_set.
    const Py_ssize_t hint = PyObject_LengthHint(iterable.ptr(), 0);
    if (hint < 0) throw py::error_already_set();
    return reservable(iterable, static_cast<std::size_t>(hint));
}

// Fast path: an exact list or tuple of exact tuples of exact numbers, every field in range.
// Anything else gives up, and the general reader below runs from the start.
bool exact_position_requests(const py::object& requests, std::vector<SegmentPositionRequest>& out) {
    Py_ssize_t count = 0;
    // A null result means requests is not an exact list or tuple. In that case count is not used.
    PyObject** items = exact_sequence_items(requests.ptr(), count);
    if (items == nullptr) return false;
    // Entries are filled in place. If the fast path gives up partway, the caller clears the
    // vector, so half-read requests are never used.
    out.resize(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = items[i];
        if (!PyTuple_CheckExact(item)) return false;
        const Py_ssize_t size = PyTuple_GET_SIZE(item);
        // A 4-tuple means jd2 is zero. For example, (3, 10, 2, 2451545.0) gives jd 2451545.0 and
        // jd2 0.0.
        if (size != 4 && size != 5) return false;
        SegmentPositionRequest& r = out[static_cast<std::size_t>(i)];
        PyObject** fields = PySequence_Fast_ITEMS(item);
        // A field that is not an exact in-range number does not raise here. The general reader
        // re-reads it, and its cast reports the error.
        if (!exact_int32(fields[0], r.route.start_i) || !exact_int32(fields[1], r.route.end_i) ||
            !exact_int32(fields[2], r.route.data_type) || !exact_float(fields[3], r.jd)) {
            return false;
        }
        // jd2 is set explicitly, so a 4-tuple leaves zero whatever the entry already held.
        r.jd2 = 0.0;
        if (size == 5 && !exact_float(fields[4], r.jd2)) return false;
    }
    return true;
}

bool exact_route_specs(const py::object& specs, std::vector<RouteSpec>& out) {
    Py_ssize_t count = 0;
    PyObject** items = exact_sequence_items(specs.ptr(), count);
    if (items == nullptr) return false;
    out.resize(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = items[i];
        // Every spec must be an exact 3-tuple. Any other size sends the whole batch to the general
        // reader.
        if (!PyTuple_CheckExact(item) || PyTuple_GET_SIZE(item) != 3) return false;
        RouteSpec& r = out[static_cast<std::size_t>(i)];
        PyObject** fields = PySequence_Fast_ITEMS(item);
        if (!exact_int32(fields[0], r.start_i) || !exact_int32(fields[1], r.end_i) ||
            !exact_int32(fields[2], r.data_type)) {
            return false;
        }
    }
    return true;
}

std::vector<SegmentPositionRequest> read_position_requests(const py::object& requests) {
    std::vector<SegmentPositionRequest> out;
    if (exact_position_requests(requests, out)) return out;
    // The fast path may have resized and partly filled the vector before giving up.
    out.clear();
    // The iterator is taken before the length hint, so a non-iterable raises TypeError first. The
    // hint is read from the original object.
    py::iterator items = py::iter(requests);
    out.reserve(reserved_items(requests));
    for (py::handle item : items) {
        const py::tuple request = record_tuple(item);
        const std::size_t size = request.size();
        if (size != 4 && size != 5) {
            throw std::runtime_error(
                "segment request must be a 4-tuple of (start_i, end_i, data_type, jd) or 5-tuple of "
                "(start_i, end_i, data_type, jd, jd2)");
        }
        SegmentPositionRequest r;
        // Each cast raises if the field does not convert to the target type. The request is
        // appended only after all of its fields have been read.
        r.route.start_i = request[0].cast<std::int32_t>();
        r.route.end_i = request[1].cast<std::int32_t>();
        r.route.data_type = request[2].cast<std::int32_t>();
        r.jd = request[3].cast<double>();
        r.jd2 = size == 5 ? request[4].cast<double>() : 0.0;
        // If __length_hint__ undercounted, push_back grows the vector past the reservation.
        out.push_back(r);
    }
    return out;
}

std::vector<RouteSpec> read_route_specs(const py::object& specs) {
    std::vector<RouteSpec> out;
    if (exact_route_specs(specs, out)) return out;
    out.clear();
    py::iterator items = py::iter(specs);
    out.reserve(reserved_items(specs));
    for (py::handle item : items) {
        const py::tuple spec = record_tuple(item);
        if (spec.size() != 3) {
            throw std::runtime_error("segment spec must be a 3-tuple of (start_i, end_i, data_type)");
        }
        // The braced order start_i, end_i, data_type matches the fields that the fast path fills.
        out.push_back(RouteSpec{spec[0].cast<std::int32_t>(), spec[1].cast<std::int32_t>(),
                                spec[2].cast<std::int32_t>()});
    }
    return out;
}

}  // namespace

void register_native_spk_kernel_handle(module_ref m) {
    using Handle = NativeSpkKernelHandle;
    bind::shared_class<Handle>(m, "NativeSpkKernelHandle")
        // The catalog is fixed at construction and kept after close: no mutex, no closed check.
        .def("catalog", [](const Handle& self) { return daf_catalog_dict(self.catalog()); })
        .def("load_segment_evaluator",
             [](Handle& self, std::int32_t start_i, std::int32_t end_i, std::int32_t data_type) {
                 // The evaluator is looked up or loaded under the handle's mutex. The shared
                 // pointer becomes a Python object only after the lock is back.
                 return bind::without_gil([&] { return self.segment_evaluator(start_i, end_i, data_type); });
             })
        .def(
            "batch_segment_position_and_velocity",
            [](Handle& self, const py::object& specs, double jd, double jd2) {
                // Specs are read while the lock is held because they are Python objects. The
                // released stretch then sees only the owned routes vector.
                const std::vector<RouteSpec> routes = read_route_specs(specs);
                const std::vector<PositionVelocity> states =
                    bind::without_gil([&] { return self.batch_segment_position_and_velocity(routes, jd, jd2); });
                return bind::Built<std::vector<PositionVelocity>>{float_rows(states)};
            },
            py::arg("specs"), py::arg("jd"), py::arg("jd2") = 0.0)
        .def("batch_segment_position_requests",
             [](Handle& self, const py::object& requests) {
                 // Unlike the spec batch, each request carries its own route and its own jd and
                 // jd2.
                 const std::vector<SegmentPositionRequest> batch = read_position_requests(requests);
                 const std::vector<Position3> positions =
                     bind::without_gil([&] { return self.batch_segment_positions(batch); });
                 return bind::Built<std::vector<Position3>>{float_rows(positions)};
             })
        .def(
            "segment_position",
            [](Handle& self, std::int32_t start_i, std::int32_t end_i, std::int32_t data_type, double jd,
               double jd2) {
                // The loose integers are packed into a RouteSpec in the same field order that
                // batch specs use.
                return bind::without_gil(
                    [&] { return self.segment_position(RouteSpec{start_i, end_i, data_type}, jd, jd2); });
            },
            py::arg("start_i"), py::arg("end_i"), py::arg("data_type"), py::arg("jd"), py::arg("jd2") = 0.0)
        .def(
            "segment_position_and_velocity",
            [](Handle& self, std::int32_t start_i, std::int32_t end_i, std::int32_t data_type, double jd,
               double jd2) {
                return bind::without_gil([&] {
                    return self.segment_position_and_velocity(RouteSpec{start_i, end_i, data_type}, jd, jd2);
                });
            },
            py::arg("start_i"), py::arg("end_i"), py::arg("data_type"), py::arg("jd"), py::arg("jd2") = 0.0)
        .def("close", [](Handle& self) { bind::without_gil([&] { self.close(); }); })
        .def("segment_cache_size",
             [](Handle& self) { return bind::without_gil([&] { return self.segment_cache_size(); }); })
        .def("segment_cache_limit", [](const Handle& self) { return self.segment_cache_limit(); });
}

void register_open_spk_kernel(module_ref m) {
    m.def(
        "open_spk_kernel",
        [](const std::string& path) {
            // getenv races os.environ writes unless the interpreter lock serialises them, so the
            // bound is read and parsed before the lock is released for the file work.
            const std::uint64_t cache_limit = parse_segment_cache_limit(std::getenv(kSegmentCacheEnvVar));
            return bind::without_gil([&] { return open_spk_kernel(path, cache_limit); });
        },
        py::arg("path"));
}

}  // namespace tovra::native
