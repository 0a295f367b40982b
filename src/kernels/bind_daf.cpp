/*
 * Turns a parsed DAF catalog into a Python dict and registers read_daf_catalog. The function reads
 * the file while the interpreter lock is released, then builds the dict after the lock is held
 * again. The dict is built and returned from inside collector_paused's callback.
 */
#include "kernels/bind_daf.hpp"

#include <string>

#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

py::dict daf_catalog_dict(const DafCatalog& catalog) {
    return bind::collector_paused([&] {
        py::dict out;
        out["locidw"] = py::str(catalog.locidw);
        out["locfmt"] = py::str(catalog.locfmt);
        out["nd"] = catalog.nd;
        out["ni"] = catalog.ni;
        out["fward"] = catalog.fward;
        out["bward"] = catalog.bward;
        out["free"] = catalog.free;
        out["little_endian"] = catalog.little_endian;
        py::list summaries;
        // Each descriptor becomes one flat list with no marker between its parts, so the doubles
        // end at index len(d.doubles) and the integers follow.
        for (const DafSegmentDescriptor& d : catalog.summaries) {
            py::list descriptor;
            for (double v : d.doubles) descriptor.append(py::float_(v));
            for (std::int32_t v : d.integers) descriptor.append(py::int_(v));
            py::dict summary;
            summary["name"] = py::bytes(d.name);
            summary["descriptor"] = std::move(descriptor);
            summaries.append(std::move(summary));
        }
        out["summaries"] = std::move(summaries);
        return out;
    });
}

void register_read_daf_catalog(module_ref m) {
    m.def(
        "read_daf_catalog",
        [](const std::string& path) {
            // The catalog is a local value, so nothing Python-side is touched while the lock is
            // released; the dict is built only once the lock is back.
            DafCatalog catalog = bind::without_gil([&] { return read_daf_catalog_file(path); });
            return daf_catalog_dict(catalog);
        },
        py::arg("path"));
}

}  // namespace tovra::native
