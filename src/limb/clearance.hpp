// The penumbral cone at a series of instants, and the clearance of one site inside it at every
// instant: the largest sampled clearance and the epoch triples around each local maximum.
// Epochs are plain numbers in the caller's time scale (only their order and equality matter);
// rows are ShadowRows (km, Earth-fixed); clearances in km, positive inside the cone.
//
// A scanner is checked once at construction and never changes afterwards, so any number of
// threads may scan the same scanner at once.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "limb/shadow.hpp"

namespace tovra::native {

struct PenumbralClearanceScan {
    double sampled_maximum = 0.0;
    // (e_prev, e_max, e_next) around each interior local maximum, in ascending e_max.
    std::vector<std::array<double, 3>> local_maximum_brackets;
};

class PenumbralClearanceScanner {
public:
    // At least three finite, strictly increasing epochs, each with a valid row; throws
    // std::invalid_argument at the first failure of an index-by-index walk.
    PenumbralClearanceScanner(std::vector<double> epochs, std::vector<ShadowRow> shadow_rows);

    std::size_t size() const noexcept { return epochs_.size(); }

    // The witness epoch, inside [first, last] epoch, adds its own row's clearance to the series
    // unless it equals a sample epoch (the sample's row then stands). Throws std::invalid_argument
    // for a non-finite site or witness epoch, a witness outside the interval, or an invalid row.
    PenumbralClearanceScan scan(const std::array<double, 3>& site, double witness_epoch,
                                const ShadowRow& witness_shadow_row) const;

private:
    std::vector<double> epochs_;
    std::vector<ShadowRow> shadow_rows_;
};

}  // namespace tovra::native
