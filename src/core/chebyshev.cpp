// Clenshaw evaluation of Chebyshev series (portable recurrences), the payload checks and
// ChebyshevEvaluator. The AVX2 three-series kernels and the processor-feature query are in
// chebyshev_avx2.cpp. Every product is rounded before it is added (the build forbids
// contraction), and the unrolled loops keep the order of the recurrence step by step.
#include "core/chebyshev.hpp"

#include <algorithm>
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

namespace {

constexpr double kUnit = 1.1102230246251565e-16;  // 2^-53, the unit roundoff

double up(double x) { return round_up_bound(x); }

}  // namespace

double chebyshev_argument_excess(double seconds, double intlen) {
    // The epoch's reduction to seconds (a subtraction, a product, a subtraction), the record's
    // start (a product), the remainder and its scaling to [-1, 1] each round once, relative to
    // at most `seconds`: under 8 u seconds / intlen plus a few u; and the quotient that picks the
    // record may round over a boundary by u times the record index. Twice the sum.
    return 16.0 * kUnit * (seconds / intlen + 2.0);
}

std::optional<MotionBound> chebyshev_records_motion_bound(const ChebyshevRecords& records, std::uint64_t first,
                                                          std::uint64_t last, std::size_t position_components,
                                                          double argument_per_day, double argument_excess,
                                                          RecordVelocity velocity, double velocity_scale) {
    const std::size_t n = records.coefficient_count;
    const auto nd = static_cast<double>(n);
    if (!(first <= last) || n == 0 || !(argument_excess >= 0.0) || !(nd * nd * argument_excess <= 1e-6))
        return std::nullopt;
    const double growth = up(1.0 + 4.0 * nd * nd * argument_excess);
    // Clenshaw's rounding. The recurrence's terms are at most n sum|c| (|U_m| <= m + 1), each
    // step rounds three times and its error is carried on with a factor at most n: the value
    // is within 15 u n^3 sum|c| of the series; the derivative's recurrence adds twice the
    // value's errors and its own at each step, within 45 u n^5 sum|c|. Both doubled here for the
    // vector kernels' other association and the arguments' stray outside [-1, 1].
    const double value_rounding = 32.0 * kUnit * nd * nd * nd * growth;
    const double derivative_rounding = 96.0 * kUnit * nd * nd * nd * nd * nd * growth;
    const std::size_t record_size = records.component_count * n;
    const auto at = [&](const double* series, std::size_t k) {
        return records.ascending ? series[k] : series[n - 1 - k];
    };
    double speed2 = 0.0, jitter2 = 0.0, reach2 = 0.0, velocity2 = 0.0;
    const std::size_t velocity_components =
        velocity == RecordVelocity::stored ? std::min<std::size_t>(records.component_count, 6) - 3 : 0;
    const std::size_t velocity_first = velocity == RecordVelocity::stored ? 3 : 0;
    for (std::size_t j = 0; j < position_components; ++j) {
        double most = 0.0, steepest = 0.0, jumps = 0.0;
        for (std::uint64_t r = first; r <= last; ++r) {
            const double* series = records.coefficients + r * record_size + j * n;
            double magnitude = 0.0, slope = 0.0;
            for (std::size_t k = 0; k < n; ++k) {
                const double c = std::fabs(at(series, k));
                magnitude += c;
                slope += static_cast<double>(k * k) * c;
            }
            most = std::fmax(most, up(magnitude));
            steepest = std::fmax(steepest, up(slope));
            if (r < last) {
                // This record at s = 1 against the next one at s = -1, and the sums' rounding.
                const double* next = series + record_size;
                double at_end = 0.0, at_start = 0.0, both = 0.0;
                for (std::size_t k = 0; k < n; ++k) {
                    at_end += at(series, k);
                    at_start += (k % 2 == 0) ? at(next, k) : -at(next, k);
                    both += std::fabs(at(series, k)) + std::fabs(at(next, k));
                }
                jumps += up(std::fabs(at_end - at_start) + 4.0 * (nd + 2.0) * kUnit * both);
            }
        }
        const double value_error = value_rounding * most;
        const double speed = up(steepest * growth * argument_per_day);
        // 2 x rounding at both epochs, the jumps, and 6 eta of the derivative: the two stray
        // arguments, and the stretch of the path walked back over a boundary at each end.
        const double jitter = up(2.0 * value_error + jumps + 6.0 * argument_excess * steepest * growth);
        const double reach = up(most * growth + value_error);
        speed2 += speed * speed;
        jitter2 += jitter * jitter;
        reach2 += reach * reach;
        if (velocity == RecordVelocity::derivative) {
            const double v = up((steepest * growth + derivative_rounding * most) * std::fabs(velocity_scale));
            velocity2 += v * v;
        }
    }
    for (std::size_t j = velocity_first; j < velocity_first + velocity_components; ++j) {
        double most = 0.0;
        for (std::uint64_t r = first; r <= last; ++r) {
            const double* series = records.coefficients + r * record_size + j * n;
            double magnitude = 0.0;
            for (std::size_t k = 0; k < n; ++k) magnitude += std::fabs(at(series, k));
            most = std::fmax(most, up(magnitude));
        }
        const double v = up((most * growth + value_rounding * most) * std::fabs(velocity_scale));
        velocity2 += v * v;
    }
    MotionBound bound;
    // The Euclidean norm of per-component bounds bounds the vector (Minkowski's inequality).
    bound.speed = up(std::sqrt(speed2));
    bound.jitter = up(std::sqrt(jitter2));
    bound.reach = up(std::sqrt(reach2));
    bound.velocity = up(std::sqrt(velocity2));
    if (!std::isfinite(bound.speed) || !std::isfinite(bound.jitter) || !std::isfinite(bound.reach) ||
        !std::isfinite(bound.velocity))
        return std::nullopt;
    return bound;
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

double ChebyshevEvaluator::offset_seconds(double epoch) const {
    return ((epoch + (-2451545.0)) * 86400.0) - init_;
}

std::optional<MotionBound> ChebyshevEvaluator::motion_bound(double t0, double t1) const {
    if (!(t0 <= t1) || !std::isfinite(t0) || !std::isfinite(t1)) return std::nullopt;
    // The reduction is monotonic in the epoch, so both ends inside put every epoch between inside.
    const double x0 = offset_seconds(t0);
    const double x1 = offset_seconds(t1);
    const double end = static_cast<double>(record_count_) * intlen_;
    if (!(x0 >= 0.0) || !(x1 <= end) || !std::isfinite(x1)) return std::nullopt;
    const double last_index = static_cast<double>(record_count_ - 1);
    // One record either side: the record picked from a rounded quotient may be a neighbour.
    const double first = std::fmax(0.0, std::floor(x0 / intlen_) - 1.0);
    const double last = std::fmin(last_index, std::floor(x1 / intlen_) + 1.0);
    const double seconds =
        86400.0 * std::fmax(std::fabs(t0 - 2451545.0), std::fabs(t1 - 2451545.0)) + std::fabs(init_) + end;
    const ChebyshevRecords records{coefficients_.data(), false, static_cast<std::size_t>(component_count_),
                                   static_cast<std::size_t>(coefficient_count_)};
    return chebyshev_records_motion_bound(
        records, static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last),
        std::min<std::size_t>(3, component_count_), 2.0 * 86400.0 / intlen_,
        chebyshev_argument_excess(seconds, intlen_),
        component_count_ > 3 ? RecordVelocity::stored : RecordVelocity::none, 1.0);
}

void ChebyshevEvaluator::compute_state(double epoch, State6& out) {
    const double x = offset_seconds(epoch);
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
