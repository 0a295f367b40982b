// One SPK segment held in memory, evaluated at a two-part TDB Julian date jd + jd2.
// Positions in km, velocities in km/day. Types 2 and 3 (Chebyshev records) and 13 (Hermite).
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "core/evaluator.hpp"

namespace tovra::native {

class SpkSegmentEvaluator final : public IEvaluator {
public:
    // Types 2 and 3.
    SpkSegmentEvaluator(std::int32_t data_type, bool ascending_coefficients, std::uint64_t record_count,
                        std::uint64_t component_count, std::uint64_t coefficient_count, double start_jd,
                        double end_jd, double init, double intlen, std::vector<double> coefficients);
    // Type 13.
    SpkSegmentEvaluator(std::vector<double> epochs_jd, std::vector<double> states,
                        std::uint64_t window_size, double start_jd, double end_jd);

    // Neither takes a lock nor touches the cache; types 2 and 3 allocate nothing.
    void evaluate_state_split(double jd, double jd2, double* position, double* velocity) const;
    void evaluate_position_split(double jd, double jd2, double* position) const;

    std::int32_t data_type() const { return data_type_; }
    bool ascending_coefficients() const { return ascending_coefficients_; }
    double start_jd() const { return start_jd_; }
    double end_jd() const { return end_jd_; }
    double init() const { return init_; }
    double intlen() const { return intlen_; }
    std::uint64_t record_count() const { return record_count_; }
    std::uint64_t component_count() const { return component_count_; }
    std::uint64_t coefficient_count() const { return coefficient_count_; }
    const std::vector<double>& coefficients() const { return coefficients_; }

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
    std::vector<double> coefficients_;
    std::vector<double> epochs_jd_;
    std::vector<double> states_;
    std::uint64_t window_size_ = 0;
};

}  // namespace tovra::native
