// Clearance scans over paired epochs and shadow rows.
#include "limb/clearance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tovra::native {

// Moves both vectors in first and then checks them, so every check reads the stored copies and a
// throw leaves no usable scanner.
PenumbralClearanceScanner::PenumbralClearanceScanner(std::vector<double> epochs, std::vector<ShadowRow> shadow_rows)
    : epochs_(std::move(epochs)), shadow_rows_(std::move(shadow_rows)) {
    // The size check comes before the walk so that shadow_rows_[i] is valid for every i the loop
    // visits.
    if (epochs_.size() < 3 || epochs_.size() != shadow_rows_.size()) {
        throw std::invalid_argument("penumbral clearance scanner requires at least three paired epochs and shadows");
    }
    for (std::size_t i = 0; i < epochs_.size(); ++i) {
        if (!std::isfinite(epochs_[i])) throw std::invalid_argument("penumbral clearance epochs must be finite");
        // Strict increase lets scan insert the witness with upper_bound and means at most one
        // sample can equal it.
        if (i > 0 && !(epochs_[i] > epochs_[i - 1])) {
            throw std::invalid_argument("penumbral clearance epochs must be strictly increasing");
        }
        validate_shadow_row(shadow_rows_[i]);
    }
}

PenumbralClearanceScan PenumbralClearanceScanner::scan(const std::array<double, 3>& site, double witness_epoch,
                                                       const ShadowRow& witness_shadow_row) const {
    if (!std::isfinite(site[0]) || !std::isfinite(site[1]) || !std::isfinite(site[2])) {
        throw std::invalid_argument("penumbral clearance site must be finite");
    }
    if (!std::isfinite(witness_epoch)) {
        throw std::invalid_argument("penumbral clearance witness epoch must be finite");
    }
    // Both bounds are inclusive: a witness at either end equals a sample, so its own row is not
    // used.
    if (witness_epoch < epochs_.front() || witness_epoch > epochs_.back()) {
        throw std::invalid_argument("penumbral clearance witness epoch must lie inside the scanner interval");
    }
    validate_shadow_row(witness_shadow_row);

    std::vector<std::pair<double, double>> series;
    series.reserve(epochs_.size() + 1);
    bool witness_is_sample = false;
    for (std::size_t i = 0; i < epochs_.size(); ++i) {
        series.emplace_back(epochs_[i], shadow_clearance(site, shadow_rows_[i]));
        // Matching is by exact equality; on a match the stored row's clearance stands and the
        // witness row is only validated.
        if (epochs_[i] == witness_epoch) witness_is_sample = true;
    }
    if (!witness_is_sample) {
        // The samples are strictly increasing and the witness equals none of them: inserting it
        // after the last earlier epoch is the sort by epoch.
        const auto later = std::upper_bound(series.begin(), series.end(), witness_epoch,
                                            [](double epoch, const auto& entry) { return epoch < entry.first; });
        // Example: epochs 0, 1, 2 with witness 1.5 give series epochs 0, 1, 1.5, 2.
        series.insert(later, {witness_epoch, shadow_clearance(site, witness_shadow_row)});
    }

    PenumbralClearanceScan result;
    // Starting at -infinity lets the first entry replace it; NaN clearances never compare greater,
    // so an all-NaN series leaves -infinity.
    result.sampled_maximum = -std::numeric_limits<double>::infinity();
    for (const auto& entry : series) {
        if (entry.second > result.sampled_maximum) result.sampled_maximum = entry.second;
    }
    // Written as two negated comparisons so that plateaus qualify, and so does a NaN.
    for (std::size_t j = 1; j + 1 < series.size(); ++j) {
        const double before = series[j - 1].second;
        const double here = series[j].second;
        const double after = series[j + 1].second;
        // Example: clearances 1, 2, 2, 1 pass at both j = 1 and j = 2, so a two-sample plateau
        // yields two brackets.
        if (!(before > here) && !(here < after)) {
            result.local_maximum_brackets.push_back({series[j - 1].first, series[j].first, series[j + 1].first});
        }
    }
    return result;
}

}  // namespace tovra::native
