// Clenshaw evaluation of Chebyshev series (portable recurrences), the payload checks and
// ChebyshevEvaluator. The AVX2 three-series kernels and the processor-feature query are in
// chebyshev_avx2.cpp. Every product is rounded before it is added (the build forbids
// contraction), and the unrolled loops keep the order of the recurrence step by step.
#include "core/chebyshev.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tovra::native {

namespace {

// Coefficient c_k of a series of n coefficients, in either storage order.
struct Descending {
    static double at(const double* c, std::size_t n, std::size_t k) { return c[n - 1 - k]; }
};
struct Ascending {
    static double at(const double* c, std::size_t, std::size_t k) { return c[k]; }
};

// b = ((2x·b1) + c_k) − b2 for k = n−1 … 1, then ((x·b1) + c_0) − b2. Two steps per pass: the
// accumulators swap roles instead of being copied, which leaves the order of operations alone.
template <class Storage>
inline double clenshaw_value(const double* c, std::size_t n, double x) {
    const double tx = x + x;
    double b1 = 0.0;
    double b2 = 0.0;
    std::size_t k = n - 1;
    if ((k & 1u) != 0) {
        b2 = ((tx * b1) + Storage::at(c, n, k)) - b2;
        std::swap(b1, b2);
        --k;
    }
    for (; k >= 2; k -= 2) {
        b2 = ((tx * b1) + Storage::at(c, n, k)) - b2;
        b1 = ((tx * b2) + Storage::at(c, n, k - 1)) - b1;
    }
    return ((x * b1) + Storage::at(c, n, 0)) - b2;
}

// d = (b1 + b1) + ((2x·d1) − d2) and b = ((2x·b1) + c_k) − b2, both from the previous step;
// value ((x·b1) + c_0) − b2, derivative ((d1·x) + b1) − d2.
template <class Storage>
inline void clenshaw_value_derivative(const double* c, std::size_t n, double x, double& value,
                                      double& derivative) {
    const double tx = x + x;
    double b1 = 0.0;
    double b2 = 0.0;
    double d1 = 0.0;
    double d2 = 0.0;
    std::size_t k = n - 1;
    if ((k & 1u) != 0) {
        d2 = (b1 + b1) + ((tx * d1) - d2);
        b2 = ((tx * b1) + Storage::at(c, n, k)) - b2;
        std::swap(b1, b2);
        std::swap(d1, d2);
        --k;
    }
    for (; k >= 2; k -= 2) {
        d2 = (b1 + b1) + ((tx * d1) - d2);
        b2 = ((tx * b1) + Storage::at(c, n, k)) - b2;
        d1 = (b2 + b2) + ((tx * d2) - d1);
        b1 = ((tx * b2) + Storage::at(c, n, k - 1)) - b1;
    }
    value = ((x * b1) + Storage::at(c, n, 0)) - b2;
    derivative = ((d1 * x) + b1) - d2;
}

template <class Storage>
inline void values_portable(const double* c, std::size_t n, std::size_t series_count,
                            double* values, std::size_t stride, double x) {
    if (n == 0) return;
    for (std::size_t j = 0; j < series_count; ++j)
        values[j] = clenshaw_value<Storage>(c + j * stride, n, x);
}

template <class Storage>
inline void values_derivatives_portable(const double* c, std::size_t n, std::size_t series_count,
                                        double* values, double* derivatives, std::size_t stride,
                                        double x) {
    if (n == 0) return;
    for (std::size_t j = 0; j < series_count; ++j)
        clenshaw_value_derivative<Storage>(c + j * stride, n, x, values[j], derivatives[j]);
}

#if defined(TOVRA_HAVE_AVX2_KERNELS)
inline bool take_avx2(std::size_t series_count) {
    return series_count == 3 && runtime_avx2_available();
}
#endif

}  // namespace

void chebyshev_values_descending_portable(const double* coefficients, std::size_t n,
                                          std::size_t series_count, double* values,
                                          std::size_t stride, double x) {
    values_portable<Descending>(coefficients, n, series_count, values, stride, x);
}

void chebyshev_values_ascending_portable(const double* coefficients, std::size_t n,
                                         std::size_t series_count, double* values,
                                         std::size_t stride, double x) {
    values_portable<Ascending>(coefficients, n, series_count, values, stride, x);
}

void chebyshev_values_derivatives_descending_portable(const double* coefficients, std::size_t n,
                                                      std::size_t series_count, double* values,
                                                      double* derivatives, std::size_t stride,
                                                      double x) {
    values_derivatives_portable<Descending>(coefficients, n, series_count, values, derivatives,
                                            stride, x);
}

void chebyshev_values_derivatives_ascending_portable(const double* coefficients, std::size_t n,
                                                     std::size_t series_count, double* values,
                                                     double* derivatives, std::size_t stride,
                                                     double x) {
    values_derivatives_portable<Ascending>(coefficients, n, series_count, values, derivatives,
                                           stride, x);
}

void chebyshev_values_descending(const double* coefficients, std::size_t n,
                                 std::size_t series_count, double* values, std::size_t stride,
                                 double x) {
#if defined(TOVRA_HAVE_AVX2_KERNELS)
    if (take_avx2(series_count)) {
        chebyshev_values3_descending_avx2(coefficients, n, values, stride, x);
        return;
    }
#endif
    values_portable<Descending>(coefficients, n, series_count, values, stride, x);
}

void chebyshev_values_ascending(const double* coefficients, std::size_t n,
                                std::size_t series_count, double* values, std::size_t stride,
                                double x) {
#if defined(TOVRA_HAVE_AVX2_KERNELS)
    if (take_avx2(series_count)) {
        chebyshev_values3_ascending_avx2(coefficients, n, values, stride, x);
        return;
    }
#endif
    values_portable<Ascending>(coefficients, n, series_count, values, stride, x);
}

void chebyshev_values_derivatives_descending(const double* coefficients, std::size_t n,
                                             std::size_t series_count, double* values,
                                             double* derivatives, std::size_t stride, double x) {
#if defined(TOVRA_HAVE_AVX2_KERNELS)
    if (take_avx2(series_count)) {
        chebyshev_values_derivatives3_descending_avx2(coefficients, n, values, derivatives,
                                                      stride, x);
        return;
    }
#endif
    values_derivatives_portable<Descending>(coefficients, n, series_count, values, derivatives,
                                            stride, x);
}

void chebyshev_values_derivatives_ascending(const double* coefficients, std::size_t n,
                                            std::size_t series_count, double* values,
                                            double* derivatives, std::size_t stride, double x) {
#if defined(TOVRA_HAVE_AVX2_KERNELS)
    if (take_avx2(series_count)) {
        chebyshev_values_derivatives3_ascending_avx2(coefficients, n, values, derivatives, stride,
                                                     x);
        return;
    }
#endif
    values_derivatives_portable<Ascending>(coefficients, n, series_count, values, derivatives,
                                           stride, x);
}

#if !defined(TOVRA_HAVE_AVX2_KERNELS)
bool runtime_avx2_available() { return false; }
#endif

void validate_chebyshev_payload(std::uint64_t record_count, std::uint64_t component_count,
                                std::uint64_t coefficient_count,
                                const std::vector<double>& coefficients, const std::string& name,
                                double init, double intlen) {
    validate_chebyshev_payload(record_count, component_count, coefficient_count, coefficients.data(),
                               coefficients.size(), name, init, intlen);
}

void validate_chebyshev_payload(std::uint64_t record_count, std::uint64_t component_count,
                                std::uint64_t coefficient_count, const double* coefficients,
                                std::size_t coefficient_total, const std::string& name,
                                double init, double intlen) {
    if (!std::isfinite(init) || !std::isfinite(intlen) || !(intlen > 0.0))
        throw std::invalid_argument(name + ": init and interval must be finite with interval > 0");
    if (component_count > 6)
        throw std::invalid_argument(name + ": component count exceeds the six-value result vessel");
    constexpr std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();
    if (record_count == 0 || component_count == 0 || coefficient_count == 0 ||
        record_count > max64 / component_count ||
        record_count * component_count > max64 / coefficient_count)
        throw std::invalid_argument(name + ": invalid payload dimensions");
    const std::uint64_t expected = record_count * component_count * coefficient_count;
    if (static_cast<std::uint64_t>(coefficient_total) != expected)
        throw std::invalid_argument(name + ": coefficient payload size does not match dimensions");
    for (std::size_t i = 0; i < coefficient_total; ++i)
        if (!std::isfinite(coefficients[i]))
            throw std::invalid_argument(name + ": coefficients must be finite");
}

void chebyshev_records_evaluate(const double* coefficients, std::size_t record_count,
                                std::size_t component_count, std::size_t coefficient_count,
                                const std::int32_t* record_indices, const double* s_values,
                                const double* derivative_scales, std::size_t count, double* values,
                                double* rates) {
    const std::size_t record_size = component_count * coefficient_count;
    // A table past the caches gets the record of pair z + 8 requested while pair z is evaluated.
    constexpr std::size_t kAhead = 8;
    const bool prefetch = record_count * record_size * sizeof(double) >= (std::size_t{1} << 20);
    for (std::size_t z = 0; z < count; ++z) {
        if (prefetch && z + kAhead < count) {
            const std::int32_t ahead = record_indices[z + kAhead];
            if (ahead >= 0 && static_cast<std::size_t>(ahead) < record_count) {
                const double* next = coefficients + static_cast<std::size_t>(ahead) * record_size;
                for (std::size_t i = 0; i < record_size; i += 8) __builtin_prefetch(next + i, 0, 3);
                __builtin_prefetch(next + record_size - 1, 0, 3);
            }
        }
        const std::int32_t k = record_indices[z];
        if (k < 0 || static_cast<std::size_t>(k) >= record_count)
            throw std::runtime_error("Bulk evaluator record index is out of range");
        const double* record = coefficients + static_cast<std::size_t>(k) * record_size;
        double* row = values + z * component_count;
        if (rates != nullptr) {
            double* rate_row = rates + z * component_count;
            chebyshev_values_derivatives_descending(record, coefficient_count, component_count,
                                                    row, rate_row, coefficient_count, s_values[z]);
            for (std::size_t c = 0; c < component_count; ++c)
                rate_row[c] = rate_row[c] * derivative_scales[z];
        } else {
            chebyshev_values_descending_portable(record, coefficient_count, component_count, row,
                                                 coefficient_count, s_values[z]);
        }
    }
}

ChebyshevEvaluator::ChebyshevEvaluator(double init, double intlen, std::uint64_t record_count,
                                       std::uint64_t component_count,
                                       std::uint64_t coefficient_count,
                                       std::vector<double> coefficients)
    : init_(init),
      intlen_(intlen),
      record_count_(record_count),
      component_count_(component_count),
      coefficient_count_(coefficient_count),
      coefficients_(std::move(coefficients)) {
    validate_chebyshev_payload(record_count_, component_count_, coefficient_count_, coefficients_,
                               "ChebyshevEvaluator", init_, intlen_);
}

void ChebyshevEvaluator::compute_state(double epoch, State6& out) {
    const double x = ((epoch + (-2451545.0)) * 86400.0) - init_;
    // A coverage that overflows to +inf would otherwise admit an infinite x (and a NaN state).
    if (!(x >= 0.0) || !std::isfinite(x) || x > static_cast<double>(record_count_) * intlen_)
        throw std::invalid_argument("ChebyshevEvaluator epoch is outside payload coverage");
    // x / intlen may round onto (or, for huge record counts, past) the end of the last record.
    auto k = static_cast<std::uint64_t>(std::floor(x / intlen_));
    if (k >= record_count_) k = record_count_ - 1;
    const double s = 2.0 * ((x - static_cast<double>(k) * intlen_) / intlen_) - 1.0;
    const std::size_t n = coefficient_count_;
    chebyshev_values_descending(coefficients_.data() + k * component_count_ * n, n,
                                component_count_, out.data(), n, s);
    for (std::size_t c = component_count_; c < 6; ++c) out[c] = 0.0;
}

}  // namespace tovra::native
