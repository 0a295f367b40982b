/*
 * Module functions for polynomial helpers and Chebyshev record evaluation. The sequence readers
 * turn Python input into flat row-major doubles, a record is located by index in a three-level
 * coefficient tensor, and the native recurrences write into vectors sized beforehand.
 * Single-record functions return values, or a (values, rates) pair whose rates are native
 * derivatives times a caller-supplied scale. The bulk function evaluates many (record, s, scale)
 * triples with the interpreter lock released and returns nested lists.
 */
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/bind_sequences.hpp"
#include "core/chebyshev.hpp"
#include "core/polynomial.hpp"
#include "module/binding.hpp"
#include "module/convert.hpp"
#include "module/registrations.hpp"

namespace tovra::native {

namespace py = pybind11;

namespace {

using ValuesAndRates = std::pair<std::vector<double>, std::vector<double>>;

// Values and scaled derivatives of `series` consecutive series of n coefficients (descending).
ValuesAndRates values_and_rates(const double* record, std::size_t series, std::size_t n, double s,
                                double derivative_scale) {
    // Both vectors are sized to `series` before the call, because the native routine writes one
    // value and one derivative per series through raw pointers.
    ValuesAndRates result{std::vector<double>(series), std::vector<double>(series)};
    chebyshev_values_derivatives_descending(record, n, series, result.first.data(),
                                            result.second.data(), n, s);
    // Scaling is applied after the recurrence; for example, a derivative of 2.0 with
    // derivative_scale 0.5 becomes 1.0.
    for (double& rate : result.second) rate = rate * derivative_scale;
    return result;
}

std::vector<double> values_portable(const double* record, std::size_t series, std::size_t n,
                                    double s) {
    std::vector<double> values(series);
    chebyshev_values_descending_portable(record, n, series, values.data(), n, s);
    return values;
}

const double* series_record(const SequenceTensor3& tensor, std::int32_t record_index) {
    // Negative indices are rejected before the unsigned comparison; with 4 records, only indices 0
    // to 3 pass.
    if (record_index < 0 || static_cast<std::size_t>(record_index) >= tensor.records)
        throw std::runtime_error("Series evaluator record index is out of range");
    // Each record holds components × coefficients doubles, so record 2 of a tensor with 3
    // components and 13 coefficients starts at offset 2·3·13 = 78.
    return tensor.values.data() +
           static_cast<std::size_t>(record_index) * tensor.components * tensor.coefficients;
}

std::vector<std::int32_t> record_indices_of(py::sequence indices) {
    const Py_ssize_t size = PyObject_Size(indices.ptr());
    if (size < 0) throw py::error_already_set();
    std::vector<std::int32_t> result;
    // When exact_int32_items fills result, that result is used directly; otherwise every item is
    // converted below through the item protocol.
    if (exact_int32_items(indices, result)) {
        if (result.empty()) throw std::runtime_error("Bulk evaluator record indices cannot be empty");
        return result;
    }
    result.reserve(reservable(indices, static_cast<std::size_t>(size)));
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* raw = PySequence_GetItem(indices.ptr(), i);
        if (raw == nullptr) throw py::error_already_set();
        // Stealing the new reference from PySequence_GetItem releases the item even when the int32
        // cast throws for a non-integer or out-of-range value.
        result.push_back(py::cast<std::int32_t>(py::reinterpret_steal<py::object>(raw)));
    }
    // Emptiness is checked after reading, so an empty sequence raises this message and not a
    // protocol error.
    if (result.empty()) throw std::runtime_error("Bulk evaluator record indices cannot be empty");
    return result;
}

}  // namespace

void register_horner(module_ref m) {
    m.def(
        "horner",
        [](py::sequence coeffs, double x) {
            const std::vector<double> c = sequence_to_nonempty_vector(coeffs, "Horner coefficients");
            return horner(c.data(), c.size(), x);
        },
        py::arg("coeffs"), py::arg("x"));
}

void register_lagrange_interpolate(module_ref m) {
    m.def(
        "lagrange_interpolate",
        [](py::sequence x_pts, py::sequence y_pts, double x) {
            const std::vector<double> xs = sequence_to_nonempty_vector(x_pts, "Lagrange x points");
            const std::vector<double> ys = sequence_to_nonempty_vector(y_pts, "Lagrange y points");
            // Both point lists are read in full first; a length mismatch then stops before
            // interpolation, since lagrange_interpolate takes one shared count.
            if (xs.size() != ys.size())
                throw std::runtime_error("Lagrange points must have same size");
            return lagrange_interpolate(xs.data(), ys.data(), xs.size(), x);
        },
        py::arg("x_pts"), py::arg("y_pts"), py::arg("x"));
}

void register_spk_chebyshev_record(module_ref m) {
    m.def(
        "spk_chebyshev_record",
        [](py::sequence coeff_record, double s) {
            const SequenceMatrix record = sequence_to_matrix(coeff_record, "Evaluator coefficients");
            // Each matrix row is one series: rows gives the series count and columns the
            // coefficients per series.
            return values_portable(record.values.data(), record.rows, record.columns, s);
        },
        py::arg("coeff_record"), py::arg("s"));
}

void register_spk_chebyshev_record_with_derivative(module_ref m) {
    m.def(
        "spk_chebyshev_record_with_derivative",
        [](py::sequence coeff_record, double s, double derivative_scale) {
            const SequenceMatrix record = sequence_to_matrix(coeff_record, "Evaluator coefficients");
            return values_and_rates(record.values.data(), record.rows, record.columns, s,
                                    derivative_scale);
        },
        py::arg("coeff_record"), py::arg("s"), py::arg("derivative_scale"));
}

void register_spk_chebyshev_series_record(module_ref m) {
    m.def(
        "spk_chebyshev_series_record",
        [](py::sequence coefficients, std::int32_t record_index, double s) {
            const SequenceTensor3 tensor =
                sequence_to_tensor3(coefficients, "Series evaluator coefficients");
            // Only the indexed record is evaluated, and each of its components is treated as a
            // separate series of `coefficients` terms.
            return values_portable(series_record(tensor, record_index), tensor.components,
                                   tensor.coefficients, s);
        },
        py::arg("coefficients"), py::arg("record_index"), py::arg("s"));
}

void register_spk_chebyshev_series_record_with_derivative(module_ref m) {
    m.def(
        "spk_chebyshev_series_record_with_derivative",
        [](py::sequence coefficients, std::int32_t record_index, double s,
           double derivative_scale) {
            const SequenceTensor3 tensor =
                sequence_to_tensor3(coefficients, "Series evaluator coefficients");
            return values_and_rates(series_record(tensor, record_index), tensor.components,
                                    tensor.coefficients, s, derivative_scale);
        },
        py::arg("coefficients"), py::arg("record_index"), py::arg("s"),
        py::arg("derivative_scale"));
}

void register_spk_chebyshev_series_bulk_evaluate(module_ref m) {
    m.def(
        "spk_chebyshev_series_bulk_evaluate",
        [](py::sequence coeff_series, py::sequence record_indices, py::sequence s_values,
           py::sequence derivative_scales, bool need_rates) {
            const SequenceTensor3 tensor =
                sequence_to_tensor3(coeff_series, "Bulk evaluator coefficients");
            const std::vector<std::int32_t> indices = record_indices_of(record_indices);
            const std::vector<double> s = sequence_to_nonempty_vector(s_values, "Bulk evaluator s values");
            const std::vector<double> scales =
                sequence_to_nonempty_vector(derivative_scales, "Bulk evaluator derivative scales");
            const std::size_t n = indices.size();
            // Entry i of the workload pairs record indices[i] with s[i] and scales[i], so all
            // three arrays need one entry per evaluation.
            if (s.size() != n || scales.size() != n)
                throw std::runtime_error("Bulk evaluator workload arrays must have matching length");
            const std::size_t width = tensor.components;
            // Row i of the n × width output belongs to workload i; when need_rates is false the
            // rates vector stays empty and a null pointer is passed instead.
            std::vector<double> values(n * width, 0.0);
            std::vector<double> rates(need_rates ? n * width : 0, 0.0);
            // All Python conversion happens before this block and list building after it, so the
            // lock is released only for the native loop.
            bind::without_gil([&] {
                chebyshev_records_evaluate(tensor.values.data(), tensor.records, width,
                                           tensor.coefficients, indices.data(), s.data(),
                                           scales.data(), n, values.data(),
                                           need_rates ? rates.data() : nullptr);
            });
            // The result is (values, None) when rates were not requested, otherwise (values,
            // rates), each as n lists of width floats.
            py::object rates_list = py::none();
            if (need_rates) rates_list = matrix_to_list(rates.data(), n, width);
            return py::make_tuple(matrix_to_list(values.data(), n, width), rates_list);
        },
        py::arg("coeff_series"), py::arg("record_indices"), py::arg("s_values"),
        py::arg("derivative_scales"), py::arg("need_rates"));
}

}  // namespace tovra::native
