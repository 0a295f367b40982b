// Nutation: registering the IERS 2000_R06 tables, nutation at a TT date, the epoch cache.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "core/constants.hpp"
#include "frames/nutation.hpp"
#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

namespace {

// One row [sin, cos, m_1 .. m_k] (k = 1 .. 14). A float multiplier, an out-of-range integer or
// a non-number raises pybind11's cast error.
NutationTermRow parse_nutation_term_row(py::handle row) {
    // A row with fewer than three entries carries no multiplier, so it is rejected before any
    // element is read. After that check, n - 2 is the multiplier count: a 7-entry row gives 5
    // multipliers.
    const std::size_t n = py::len(row);
    if (n < 3) throw std::runtime_error("Nutation term rows must contain at least 3 entries");
    const auto items = py::reinterpret_borrow<py::sequence>(row);
    NutationTermRow parsed;
    parsed.sin_coefficient = py::cast<double>(items[0]);
    parsed.cos_coefficient = py::cast<double>(items[1]);
    parsed.argument_count = n - 2;
    // This runs before the loop writes multipliers[j], which has only kNutationArgumentCount
    // slots. A 17-entry row gives 15 multipliers and raises here.
    if (parsed.argument_count > kNutationArgumentCount) {
        throw std::runtime_error("Nutation term rows exceed the supported 14 arguments");
    }
    for (std::size_t j = 0; j < parsed.argument_count; ++j) {
        // Multipliers fill slots 0 to argument_count - 1 in row order, which is the order of the
        // fundamental arguments. Later slots keep their zero default.
        parsed.multipliers[j] = py::cast<std::int32_t>(items[j + 2]);
    }
    return parsed;
}

std::vector<NutationTermRow> parse_table(const py::sequence& table, std::size_t length) {
    std::vector<NutationTermRow> rows;
    rows.reserve(reservable(table, length));
    // Rows are parsed in order, and the first bad row raises out of the loop.
    for (std::size_t i = 0; i < length; ++i) rows.push_back(parse_nutation_term_row(table[i]));
    return rows;
}

}  // namespace

void register_set_nutation_2000a_tables(module_ref m) {
    m.def(
        "set_nutation_2000a_tables",
        [](const py::sequence& ls_terms, const py::sequence& pl_terms, std::uint64_t ls_j0_count,
           std::uint64_t pl_j0_count) {
            // The first table is the longitude table and the second the obliquity table,
            // whatever the argument names suggest.
            const std::size_t longitude_length = py::len(ls_terms);
            // Both lengths are read and both tables are fully parsed before
            // publish_nutation_series runs. A malformed row in either table therefore raises
            // before anything is published.
            const std::size_t obliquity_length = py::len(pl_terms);
            std::vector<NutationTermRow> longitude = parse_table(ls_terms, longitude_length);
            std::vector<NutationTermRow> obliquity = parse_table(pl_terms, obliquity_length);
            // Emptiness, a j0 count larger than the table, and non-finite coefficients are checked
            // inside publish_nutation_series. Rows below each j0 count are constant terms; later
            // rows are scaled by t.
            publish_nutation_series(std::move(longitude), std::move(obliquity), ls_j0_count, pl_j0_count);
        },
        py::arg("ls_terms"), py::arg("pl_terms"), py::arg("ls_j0_count"), py::arg("pl_j0_count"));
}

void register_nutation_2000a(module_ref m) {
    m.def(
        "nutation_2000a",
        [](double jd_tt) {
            // The result comes back in radians as (delta psi, delta epsilon), and each value is
            // converted to degrees for the returned tuple.
            const NutationPair value = bind::without_gil([jd_tt] { return compute_nutation_2000a(jd_tt); });
            return std::make_tuple(value.first * kRadToDeg, value.second * kRadToDeg);
        },
        py::arg("jd_tt"));
}

void register_nutation_2000r06_series_ready(module_ref m) {
    // No shown code unregisters a series, so once this returns true it stays true.
    m.def("nutation_2000r06_series_ready", [] { return nutation_2000r06_series_ready(); });
}

void register_nutation_epoch_cache(module_ref m) {
    // Only construction and the entry count are exposed, so a Python caller cannot fill this cache
    // through this binding.
    bind::unique_class<NutationEpochCache>(m, "NutationEpochCache")
        .def(py::init<>())
        .def_property_readonly("size", &NutationEpochCache::size);
}

}  // namespace tovra::native
