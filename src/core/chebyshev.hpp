// Chebyshev (Clenshaw) kernels over several series at one normalised argument x in [-1, 1]
// (used unchanged: no range check). Descending storage holds c[n-1] ... c[0], ascending storage
// c[0] ... c[n-1]; series j starts `stride` doubles after series j-1. Derivatives are d/dx.
// The dispatching kernels take the AVX2 path for exactly three series on a processor with AVX2
// (queried once per process) and the portable recurrence otherwise. The two paths associate
// differently and may differ in the last bits; each follows its own order exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/evaluator.hpp"

namespace tovra::native {

void chebyshev_values_descending(const double* coefficients, std::size_t n, std::size_t series_count,
                                 double* values, std::size_t stride, double x);
void chebyshev_values_ascending(const double* coefficients, std::size_t n, std::size_t series_count,
                                double* values, std::size_t stride, double x);
void chebyshev_values_derivatives_descending(const double* coefficients, std::size_t n,
                                             std::size_t series_count, double* values,
                                             double* derivatives, std::size_t stride, double x);
void chebyshev_values_derivatives_ascending(const double* coefficients, std::size_t n,
                                            std::size_t series_count, double* values,
                                            double* derivatives, std::size_t stride, double x);

// Portable recurrences for any number of series, never dispatched to AVX2.
void chebyshev_values_descending_portable(const double* coefficients, std::size_t n,
                                          std::size_t series_count, double* values,
                                          std::size_t stride, double x);
void chebyshev_values_ascending_portable(const double* coefficients, std::size_t n,
                                         std::size_t series_count, double* values,
                                         std::size_t stride, double x);
void chebyshev_values_derivatives_descending_portable(const double* coefficients, std::size_t n,
                                                      std::size_t series_count, double* values,
                                                      double* derivatives, std::size_t stride,
                                                      double x);
void chebyshev_values_derivatives_ascending_portable(const double* coefficients, std::size_t n,
                                                     std::size_t series_count, double* values,
                                                     double* derivatives, std::size_t stride,
                                                     double x);

#if defined(__x86_64__) || defined(_M_X64)
#define TOVRA_HAVE_AVX2_KERNELS 1
// Exactly three series; callers must have checked runtime_avx2_available().
void chebyshev_values3_descending_avx2(const double* coefficients, std::size_t n, double* values,
                                       std::size_t stride, double x);
void chebyshev_values3_ascending_avx2(const double* coefficients, std::size_t n, double* values,
                                      std::size_t stride, double x);
// `derivatives` may be null: then only the values are computed.
void chebyshev_values_derivatives3_descending_avx2(const double* coefficients, std::size_t n,
                                                   double* values, double* derivatives,
                                                   std::size_t stride, double x);
void chebyshev_values_derivatives3_ascending_avx2(const double* coefficients, std::size_t n,
                                                  double* values, double* derivatives,
                                                  std::size_t stride, double x);
#endif

// Whether the processor has AVX2 and the OS saves its register state; computed once.
bool runtime_avx2_available();

// Checks of a Chebyshev payload; throws std::invalid_argument "<name>: <reason>".
void validate_chebyshev_payload(std::uint64_t record_count, std::uint64_t component_count,
                                std::uint64_t coefficient_count,
                                const std::vector<double>& coefficients, const std::string& name,
                                double init, double intlen);
// The same for coefficients held in other storage.
void validate_chebyshev_payload(std::uint64_t record_count, std::uint64_t component_count,
                                std::uint64_t coefficient_count, const double* coefficients,
                                std::size_t coefficient_total, const std::string& name,
                                double init, double intlen);

// Many (record, argument) pairs over records × components × coefficients in descending
// storage. Row z of `values` (component_count doubles) receives the component values of record
// record_indices[z] at s_values[z]; with `rates` non-null, row z of `rates` receives the
// derivatives times derivative_scales[z] (dispatching kernel: AVX2 for three components),
// otherwise only the portable value recurrence runs. An index outside [0, record_count) throws
// std::runtime_error "Bulk evaluator record index is out of range" (rows before it are written).
void chebyshev_records_evaluate(const double* coefficients, std::size_t record_count,
                                std::size_t component_count, std::size_t coefficient_count,
                                const std::int32_t* record_indices, const double* s_values,
                                const double* derivative_scales, std::size_t count, double* values,
                                double* rates);

// Motion bounds of the evaluators over Chebyshev records (ChebyshevEvaluator, SPK types 2 and
// 3). The series are evaluated at a computed argument s that may stray outside [-1, 1] by at
// most `argument_excess`, found by the caller from how its own epoch reduction rounds:
// chebyshev_argument_excess gives it for a reduction of seconds of at most `seconds` in
// magnitude to records of `intlen` seconds. Where |s| <= 1 + eta, |T_k(s)| <= cosh(k acosh(1 +
// eta)) and |T_k'(s)| <= k^2 cosh(k acosh(1 + eta)), both within a factor 1 + 4 n^2 eta for
// n^2 eta <= 1e-6; beyond that no bound is given.
double chebyshev_argument_excess(double seconds, double intlen);

// How an evaluator forms its velocity from a record: none (zeros), the derivative of the
// position series times `velocity_scale` (type 2), or the stored series from component 3 on,
// each times `velocity_scale` (type 3, and a six-component ChebyshevEvaluator).
enum class RecordVelocity { none, derivative, stored };

struct ChebyshevRecords {
    const double* coefficients = nullptr;
    bool ascending = false;
    std::size_t component_count = 0;
    std::size_t coefficient_count = 0;
};

// A MotionBound over the epochs that fall in records [first, last] (inclusive, all present),
// for positions from components 0 .. position_components - 1 (the others zero), with
// `argument_per_day` = ds/dt (2 days / record length) and the excess above. Per component:
// speed max(sum k^2 |c_k|) * ds/dt; jitter twice the Clenshaw rounding, the jumps between
// neighbouring records at their common end, and the derivative over the stray arguments; reach
// max(sum |c_k|) plus rounding. Nothing when the growth is too large or a sum is not finite.
std::optional<MotionBound> chebyshev_records_motion_bound(const ChebyshevRecords& records, std::uint64_t first,
                                                          std::uint64_t last, std::size_t position_components,
                                                          double argument_per_day, double argument_excess,
                                                          RecordVelocity velocity, double velocity_scale);

// An evaluator over an in-memory Chebyshev payload (descending storage). Epochs are Julian
// days on the payload's time scale; components are returned as stored, remaining slots 0.
class ChebyshevEvaluator final : public IEvaluator {
public:
    ChebyshevEvaluator(double init, double intlen, std::uint64_t record_count,
                       std::uint64_t component_count, std::uint64_t coefficient_count,
                       std::vector<double> coefficients);

    // Nothing for an interval reaching outside the payload's coverage.
    std::optional<MotionBound> motion_bound(double t0, double t1) const override;

protected:
    void compute_state(double epoch, State6& out) override;

private:
    // x: seconds past the payload's start, as compute_state forms it.
    double offset_seconds(double epoch) const;

    double init_;
    double intlen_;
    std::uint64_t record_count_;
    std::uint64_t component_count_;
    std::uint64_t coefficient_count_;
    std::vector<double> coefficients_;
};

}  // namespace tovra::native
