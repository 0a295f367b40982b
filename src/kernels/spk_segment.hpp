// One SPK segment held in memory, evaluated at a two-part TDB Julian date jd + jd2.
// Positions in km, velocities in km/day. Types 2 and 3 (Chebyshev records) and 13 (Hermite).
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "core/evaluator.hpp"
#include "core/large_pages.hpp"

namespace tovra::native {

// How many epochs ahead a batch prefetches coefficient records: enough for a miss to memory to
// be covered by the evaluations in between, few enough that the lines are still there.
inline constexpr std::uint64_t kRecordPrefetchDistance = 8;

class SpkSegmentEvaluator final : public IEvaluator {
public:
    // Types 2 and 3.
    SpkSegmentEvaluator(std::int32_t data_type, bool ascending_coefficients, std::uint64_t record_count,
                        std::uint64_t component_count, std::uint64_t coefficient_count, double start_jd,
                        double end_jd, double init, double intlen, CoefficientVector coefficients);
    SpkSegmentEvaluator(std::int32_t data_type, bool ascending_coefficients, std::uint64_t record_count,
                        std::uint64_t component_count, std::uint64_t coefficient_count, double start_jd,
                        double end_jd, double init, double intlen, const std::vector<double>& coefficients)
        : SpkSegmentEvaluator(data_type, ascending_coefficients, record_count, component_count,
                              coefficient_count, start_jd, end_jd, init, intlen,
                              CoefficientVector(coefficients.begin(), coefficients.end())) {}
    // Type 13.
    SpkSegmentEvaluator(std::vector<double> epochs_jd, std::vector<double> states,
                        std::uint64_t window_size, double start_jd, double end_jd);

    // Neither takes a lock nor touches the cache; types 2 and 3 allocate nothing.
    void evaluate_state_split(double jd, double jd2, double* position, double* velocity) const;
    void evaluate_position_split(double jd, double jd2, double* position) const;

    // Asks the processor to start loading the coefficient record that jd + jd2 most likely
    // falls in, for a batch that will evaluate it a few epochs later. A hint only: it reads
    // nothing, may pick a neighbouring record near a boundary, ignores epochs outside the
    // coverage, and does nothing for type 13 or for arrays small enough to stay in cache.
    void prefetch_record(double jd, double jd2) const noexcept;

    // The cached evaluations of IEvaluator::evaluate_batch, in the same order, each record
    // fetched from memory while the epochs before it are evaluated.
    void evaluate_batch(const double* epochs, std::uint64_t n, State6* out) override;

    // Types 2 and 3: from the records the interval touches; nothing outside the coverage or the
    // records, and nothing for type 13.
    std::optional<MotionBound> motion_bound(double t0, double t1) const override;

    std::int32_t data_type() const { return data_type_; }
    bool ascending_coefficients() const { return ascending_coefficients_; }
    double start_jd() const { return start_jd_; }
    double end_jd() const { return end_jd_; }
    double init() const { return init_; }
    double intlen() const { return intlen_; }
    std::uint64_t record_count() const { return record_count_; }
    std::uint64_t component_count() const { return component_count_; }
    std::uint64_t coefficient_count() const { return coefficient_count_; }
    const CoefficientVector& coefficients() const { return coefficients_; }

    // (init, intlen, record_count, component_count, coefficient_count); types 2 and 3 only.
    std::tuple<double, double, std::uint64_t, std::uint64_t, std::uint64_t> chebyshev_metadata() const;
    // `count` records from `first`, each component lowest degree first, flattened
    // record by record, component by component.
    std::vector<double> chebyshev_records(std::int64_t first, std::int64_t count) const;

protected:
    void compute_state(double epoch, State6& out) override;

private:
    // jd + jd2 once it is known to lie inside the coverage (both ends included).
    double covered_epoch(double jd, double jd2) const;

    std::int32_t data_type_;
    bool ascending_coefficients_;
    double start_jd_;
    double end_jd_;
    double init_ = 0.0;
    double intlen_ = 0.0;
    std::uint64_t record_count_ = 0;
    std::uint64_t component_count_ = 0;
    std::uint64_t coefficient_count_ = 0;
    CoefficientVector coefficients_;
    bool prefetch_ = false;
    double inverse_intlen_ = 0.0;
    std::vector<double> epochs_jd_;
    std::vector<double> states_;
    std::uint64_t window_size_ = 0;
};

}  // namespace tovra::native
