// Python surface of the binary PCK handle. `catalog` and `coverage` read data fixed at opening
// and keep the interpreter lock; the evaluations, `close` and `segment_cache_size` release it
// before the handle's mutex is taken.
#include "kernels/pck.hpp"
#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

namespace {

// Unlike daf_catalog_dict, this keeps only locidw, locfmt, nd, ni and little_endian, with no
// fward, bward or free. The summaries come from the handle's parsed segments, not the raw
// descriptors. Each summary is a 7-tuple: start_et, end_et, frame_class_id, reference_frame,
// data_type, start_address, end_address.
py::dict pck_catalog_dict(const NativePckKernelHandle& handle) {
    return bind::collector_paused([&] {
        const DafCatalog& catalog = handle.catalog();
        py::dict out;
        out["locidw"] = py::str(catalog.locidw);
        out["locfmt"] = py::str(catalog.locfmt);
        out["nd"] = py::int_(catalog.nd);
        out["ni"] = py::int_(catalog.ni);
        out["little_endian"] = py::bool_(catalog.little_endian);
        py::list summaries;
        for (const PckSegmentDescriptor& segment : handle.segments()) {
            py::dict entry;
            entry["name"] = py::bytes(segment.name);
            entry["descriptor"] =
                py::make_tuple(segment.start_et, segment.end_et, segment.frame_class_id, segment.reference_frame,
                               segment.data_type, segment.start_address, segment.end_address);
            summaries.append(std::move(entry));
        }
        out["summaries"] = std::move(summaries);
        return out;
    });
}

}  // namespace

void register_native_pck_kernel_handle(module_ref m) {
    using Handle = NativePckKernelHandle;
    bind::shared_class<Handle>(m, "NativePckKernelHandle")
        .def("catalog", [](const Handle& self) { return pck_catalog_dict(self); })
        .def(
            "coverage",
            [](const Handle& self, std::int32_t frame_class_id) {
                // The pair from the handle is unpacked and returned as a plain (start, end) tuple.
                const auto [start, end] = self.coverage(frame_class_id);
                return py::make_tuple(start, end);
            },
            py::arg("frame_class_id") = default_pck_frame_class_id)
        .def(
            "euler_angles",
            [](Handle& self, double jd_tdb, std::int32_t frame_class_id) {
                // If the caller omits frame_class_id, default_pck_frame_class_id is used. The
                // three angles are copied out before the lock is retaken, and only then become
                // Python floats.
                const Handle::Angles a =
                    bind::without_gil([&] { return self.euler_angles(jd_tdb, frame_class_id); });
                return py::make_tuple(a[0], a[1], a[2]);
            },
            py::arg("jd_tdb"), py::arg("frame_class_id") = default_pck_frame_class_id)
        .def(
            "rotation_matrix",
            [](Handle& self, double jd_tdb, std::int32_t frame_class_id) {
                const Handle::Matrix r =
                    bind::without_gil([&] { return self.rotation_matrix(jd_tdb, frame_class_id); });
                // Row-major: r[i] becomes the i-th inner tuple, so result[i][j] equals r[i][j].
                return py::make_tuple(py::make_tuple(r[0][0], r[0][1], r[0][2]),
                                      py::make_tuple(r[1][0], r[1][1], r[1][2]),
                                      py::make_tuple(r[2][0], r[2][1], r[2][2]));
            },
            py::arg("jd_tdb"), py::arg("frame_class_id") = default_pck_frame_class_id)
        .def("close", [](Handle& self) { bind::without_gil([&] { self.close(); }); })
        .def("segment_cache_size",
             [](Handle& self) { return bind::without_gil([&] { return self.segment_cache_size(); }); });
}

void register_open_pck_kernel(module_ref m) {
    m.def(
        "open_pck_kernel",
        [](const std::string& path) { return bind::without_gil([&] { return open_pck_kernel(path); }); },
        py::arg("path"));
}

}  // namespace tovra::native
