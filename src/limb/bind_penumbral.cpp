// The penumbral clearance scanner, the envelope candidate record and the penumbral module
// functions. Rows are converted and copied with the interpreter lock held; the native work runs
// released. The module functions turn a native runtime error into ArithmeticError with the same
// message, once the lock is back; invalid rows stay ValueError, the rest takes the default mapping.
#include <array>
#include <stdexcept>
#include <utility>
#include <vector>

#include "limb/clearance.hpp"
#include "limb/envelope.hpp"
#include "limb/shadow.hpp"
#include "module/binding.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

namespace {

template <class F>
decltype(auto) released_with_arithmetic_errors(F&& work) {
    try {
        return bind::without_gil(std::forward<F>(work));
    } catch (const std::runtime_error& error) {
        // The release guard has been destroyed by now: the lock is held again.
        py::set_error(PyExc_ArithmeticError, error.what());
        throw py::error_already_set();
    }
}

}  // namespace

void register_penumbral_clearance_scan(module_ref m) {
    bind::unique_class<PenumbralClearanceScan>(m, "PenumbralClearanceScan")
        .def_readonly("sampled_maximum", &PenumbralClearanceScan::sampled_maximum)
        .def_readonly("local_maximum_brackets", &PenumbralClearanceScan::local_maximum_brackets);
}

void register_penumbral_clearance_scanner(module_ref m) {
    using Scanner = PenumbralClearanceScanner;
    bind::unique_class<Scanner>(m, "PenumbralClearanceScanner")
        .def(py::init<std::vector<double>, std::vector<ShadowRow>>(), py::arg("epochs"), py::arg("shadow_rows"))
        .def_property_readonly("size", &Scanner::size)
        .def(
            "scan",
            [](const Scanner& self, const std::array<double, 3>& site, double witness_epoch,
               const ShadowRow& witness_shadow_row) {
                return bind::without_gil([&] { return self.scan(site, witness_epoch, witness_shadow_row); });
            },
            py::arg("site_xyz_itrf_km"), py::arg("witness_epoch"), py::arg("witness_shadow_row"));
}

void register_penumbral_envelope_candidate(module_ref m) {
    using Candidate = PenumbralEnvelopeCandidate;
    bind::unique_class<Candidate>(m, "PenumbralEnvelopeCandidate")
        .def_readonly("azimuth_rad", &Candidate::azimuth_rad)
        .def_readonly("xyz_itrf_km", &Candidate::xyz_itrf_km)
        .def_readonly("latitude_deg", &Candidate::latitude_deg)
        .def_readonly("longitude_deg", &Candidate::longitude_deg)
        .def_readonly("signed_half_chord_sq_km2", &Candidate::signed_half_chord_sq_km2);
}

void register_penumbral_lawful_azimuth_interval(module_ref m) {
    m.def(
        "penumbral_lawful_azimuth_interval",
        [](const std::array<double, 15>& shadow_row) {
            const BasisShadowRow row = basis_row_from_python(shadow_row);
            const LawfulAzimuthInterval interval = released_with_arithmetic_errors([&row] {
                validate_shadow_row_with_basis(row);
                return lawful_azimuth_interval(row);
            });
            return std::array<double, 3>{interval.start, interval.end, interval.full_circle};
        },
        py::arg("shadow_row"));
}

void register_penumbral_envelope_candidates(module_ref m) {
    m.def(
        "penumbral_envelope_candidates",
        [](const std::array<double, 15>& shadow_row, const ShadowRow& before_shadow_row,
           const ShadowRow& after_shadow_row) {
            return released_with_arithmetic_errors(
                [&] { return penumbral_envelope_candidates(shadow_row, before_shadow_row, after_shadow_row); });
        },
        py::arg("shadow_row"), py::arg("before_shadow_row"), py::arg("after_shadow_row"));
}

}  // namespace tovra::native
