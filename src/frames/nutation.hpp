// IAU 2000A nutation (IERS 2000_R06) over term tables registered at run time: nutation in
// longitude and in obliquity, radians, at a TT Julian date. The module carries no coefficients
// of its own; coefficients are microarcseconds, multipliers those of the 14 fundamental
// arguments l, l', F, D, Om, L_Me, L_Ve, L_E, L_Ma, L_J, L_Sa, L_U, L_Ne, p_A.
//
// One process-wide series, immutable once built, is replaced whole: an atomic shared-pointer
// store, then an increment of a 64-bit generation. Readers read the generation first, then load
// the series (the atomic load) and keep their reference for the whole computation. Each
// thread keeps an eight-slot ring of recent results keyed by (date, generation). A
// NutationEpochCache is a caller-owned map behind its own mutex, held only for a lookup or an
// insertion and never while nutation is computed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovra::native {

inline constexpr std::size_t kNutationArgumentCount = 14;

struct NutationTermRow {
    double sin_coefficient = 0.0;  // microarcseconds
    double cos_coefficient = 0.0;  // microarcseconds
    std::array<std::int32_t, kNutationArgumentCount> multipliers{};  // 0 beyond argument_count
    std::uint64_t argument_count = 0;                                // 1 to 14
};

// (delta psi, delta epsilon), radians.
using NutationPair = std::pair<double, double>;

// The registered tables, and the index built from them once: the distinct argument vectors
// (multiplier sets) of both tables, each row pointing at its own. Many rows of the two tables
// share one argument, so each argument's sine and cosine is computed once per date.
class NutationSeries {
public:
    NutationSeries(std::vector<NutationTermRow> longitude_rows, std::vector<NutationTermRow> obliquity_rows,
                   std::uint64_t longitude_j0_count, std::uint64_t obliquity_j0_count);

    const std::vector<NutationTermRow>& longitude_rows() const noexcept { return longitude_rows_; }
    const std::vector<NutationTermRow>& obliquity_rows() const noexcept { return obliquity_rows_; }
    std::uint64_t longitude_j0_count() const noexcept { return longitude_j0_count_; }
    std::uint64_t obliquity_j0_count() const noexcept { return obliquity_j0_count_; }

    // Nutation at a TT Julian date, radians. The row-by-row transcription of the summation
    // (every multiplier of every row, in order) and the indexed one give the same bits whenever
    // the fundamental arguments are finite; `evaluate` takes the indexed road then and the
    // literal one otherwise.
    NutationPair evaluate(double jd_tt) const;
    NutationPair evaluate_literal(double jd_tt) const;

    // Upper bounds on |delta psi| and |delta epsilon| as this series computes them at any date
    // within `centuries` Julian centuries of J2000, radians: each term at most the sum of its
    // coefficients' magnitudes (times |t| for a j=1 term), widened for the rounding of the sum.
    // Infinite when the coefficients are too large to bound.
    NutationPair bound(double centuries) const;

private:
    // One distinct argument: its non-zero multipliers as (argument index, multiplier).
    struct Argument {
        std::uint32_t first_term = 0;  // into terms_
        std::uint32_t term_count = 0;
    };
    struct Term {
        std::uint32_t argument = 0;
        double multiplier = 0.0;
    };

    std::vector<NutationTermRow> longitude_rows_;
    std::vector<NutationTermRow> obliquity_rows_;
    std::uint64_t longitude_j0_count_ = 0;
    std::uint64_t obliquity_j0_count_ = 0;

    std::vector<Argument> arguments_;
    std::vector<Term> terms_;
    std::vector<std::uint32_t> longitude_argument_;  // row -> arguments_ index
    std::vector<std::uint32_t> obliquity_argument_;

    // Sums of |sin coefficient| + |cos coefficient| over the j=0 and the j=1 rows, microarcseconds.
    double longitude_j0_magnitude_ = 0.0;
    double longitude_j1_magnitude_ = 0.0;
    double obliquity_j0_magnitude_ = 0.0;
    double obliquity_j1_magnitude_ = 0.0;
};

// Rejects an unusable table with std::invalid_argument: `name` followed by " nutation table is
// empty", " j=0 count exceeds table size" (a count equal to the row count is accepted), or
// " nutation table has a non-finite coefficient".
void validate_nutation_table(const std::vector<NutationTermRow>& rows, std::uint64_t j0_count, const std::string& name);

// Validates both tables ("longitude" first, then "obliquity") and publishes a new series built
// from them; on any error the published series and the generation stay as they were.
void publish_nutation_series(std::vector<NutationTermRow> longitude_rows, std::vector<NutationTermRow> obliquity_rows,
                             std::uint64_t longitude_j0_count, std::uint64_t obliquity_j0_count);

// Whether a series has been registered (one atomic load).
bool nutation_2000r06_series_ready() noexcept;

// The current generation (0 until the first registration); for tests and diagnostics.
std::uint64_t nutation_series_generation() noexcept;

// Nutation at a TT Julian date from the registered series, through the calling thread's ring.
// Throws std::runtime_error "Native IERS 2000_R06 nutation tables are not registered".
// A non-finite date gives NaN.
NutationPair compute_nutation_2000a(double jd_tt);

// The published series with the generation it was published as (the generation read first, as
// compute_nutation_2000a reads it); an empty pointer when none is registered. For callers that
// decide from the series' bound what nutation could change, and must know when it is replaced.
std::pair<std::shared_ptr<const NutationSeries>, std::uint64_t> current_nutation_series();

// Caller-owned cache by exact TT Julian date: 0.0 and -0.0 are one key, a NaN date matches
// nothing (every NaN lookup computes and adds an entry). Never evicted; entries keep the values
// of the series they were computed from.
class NutationEpochCache {
public:
    NutationEpochCache();
    NutationEpochCache(const NutationEpochCache&) = delete;
    NutationEpochCache& operator=(const NutationEpochCache&) = delete;

    // Errors of compute_nutation_2000a propagate and insert nothing.
    NutationPair get(double jd_tt);
    std::uint64_t size() const;

private:
    struct KeyHash {
        std::size_t operator()(double key) const noexcept;
    };

    mutable std::mutex mutex_;
    std::unordered_map<double, NutationPair, KeyHash> entries_;
};

}  // namespace tovra::native
