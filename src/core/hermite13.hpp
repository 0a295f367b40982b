// Type-13 (Hermite) window interpolation. Epochs are Julian days (TDB for kernel data), strictly
// increasing; states are 6·N doubles, component-major (component c of state i at c·N + i),
// position in some unit and velocity in that unit per second. Results: position in the stored
// unit and velocity in that unit per day.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/evaluator.hpp"

namespace tovra::native {

// Throws std::invalid_argument "<name>: <reason>".
void validate_type13_inputs(const std::vector<double>& epochs, const std::vector<double>& states,
                            std::uint64_t window, const std::string& name);

// Interpolated position (out[0..3)) and velocity per day (out[3..6)) at Julian day jd.
// Work arrays of O(window) doubles are allocated per call.
void hermite_type13_state(const double* epochs, const double* states, std::size_t state_count,
                          std::size_t window, double* out, double jd);

class Type13Evaluator final : public IEvaluator {
public:
    Type13Evaluator(std::vector<double> epochs, std::vector<double> states, std::uint64_t window);

protected:
    void compute_state(double epoch, State6& out) override;

private:
    std::vector<double> epochs_;
    std::vector<double> states_;
    std::uint64_t window_;
};

}  // namespace tovra::native
