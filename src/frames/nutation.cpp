// IAU 2000A nutation over the registered IERS 2000_R06 tables; see nutation.hpp.
#include "frames/nutation.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>

#include "core/constants.hpp"
#include "frames/atomic_shared.hpp"

namespace tovra::native {

namespace {

constexpr double kJ2000 = 2451545.0;
constexpr double kDaysPerCentury = 36525.0;
// Table coefficients are in microarcseconds. Each sum is scaled to radians by this factor once, at
// the end, not term by term.
constexpr double kRadiansPerMicroarcsecond = 4.84813681109536e-12;

// Delaunay arguments (IERS Conventions 2003), arcseconds, coefficients of t^0 .. t^4.
constexpr double kDelaunay[5][5] = {
    {485868.249036, 1717915923.2178, 31.8792, 0.051635, -0.0002447},        // l
    {1287104.793048, 129596581.0481, -0.5532, 0.000136, -0.00001149},       // l'
    {335779.526232, 1739527262.8478, -12.7512, -0.001037, 0.00000417},      // F
    {1072260.703692, 1602961601.209, -6.3706, 0.006593, -0.00003169},       // D
    {450160.398036, -6962890.5431, 7.4722, 0.007702, -0.00005939},          // Om
};

// Planetary mean longitudes (IERS Conventions 2003), radians: a + b t.
constexpr double kPlanetary[8][2] = {
    {4.402608842, 2608.7903141574},  // Mercury
    {3.176146697, 1021.3285546211},  // Venus
    {1.753470314, 628.3075849991},   // Earth
    {6.203480913, 334.06124267},     // Mars
    {0.599546497, 52.9690962641},    // Jupiter
    {0.874016757, 21.329910496},     // Saturn
    {5.481293872, 7.4781598567},     // Uranus
    {5.311886287, 3.8133035638},     // Neptune
};

// fmod keeps the sign of x, so a negative remainder is lifted by 2π toward [0, 2π).
double reduce_two_pi(double x) {
    double r = std::fmod(x, kTwoPi);
    if (r < 0.0) r += kTwoPi;
    return r;
}

using Arguments = std::array<double, kNutationArgumentCount>;

// Julian centuries of TT from J2000, and the 14 fundamental arguments in radians; the Delaunay
// arguments are not reduced to a circle.
Arguments fundamental_arguments(double t) {
    // Horner form c0 + t(c1 + t(c2 + t(c3 + t·c4))), then converted from arcseconds to radians.
    Arguments a{};
    for (std::size_t k = 0; k < 5; ++k) {
        const double* c = kDelaunay[k];
        a[k] = ((((c[4] * t + c[3]) * t + c[2]) * t + c[1]) * t + c[0]) * kRadiansPerArcsecond;
    }
    for (std::size_t k = 0; k < 8; ++k) {
        // Indices 5 to 12 follow the row order of kPlanetary, which must match the multiplier
        // order of the registered tables.
        a[5 + k] = reduce_two_pi(kPlanetary[k][0] + kPlanetary[k][1] * t);
    }
    // Index 13 is p_A, the last of the 14 arguments.
    a[13] = reduce_two_pi(0.02438175 * t + 0.00000538691 * (t * t));
    return a;
}

// An argument_count above 14 is clamped so a hand-built row can never index past multipliers.
std::size_t used_arguments(const NutationTermRow& row) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(row.argument_count, kNutationArgumentCount));
}

// Row-by-row sum: each row's phi is built from every used multiplier, zeros included, in index
// order before its sine and cosine are taken.
double literal_sum(const std::vector<NutationTermRow>& rows, std::uint64_t j0_count, const Arguments& a, double t) {
    double sum = 0.0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const NutationTermRow& row = rows[i];
        double phi = 0.0;
        const std::size_t n = used_arguments(row);
        for (std::size_t j = 0; j < n; ++j) phi += static_cast<double>(row.multipliers[j]) * a[j];
        const double s = std::sin(phi);
        const double c = std::cos(phi);
        double term = row.sin_coefficient * s + row.cos_coefficient * c;
        // Rows from index j0_count on are the t-proportional terms. With j0_count equal to the row
        // count, no term is scaled.
        if (i >= j0_count) term *= t;
        sum += term;
    }
    return sum * kRadiansPerMicroarcsecond;
}

// Gives the same sum as literal_sum, but each row reads the precomputed sine and cosine of its
// distinct argument, so no phi is rebuilt per row.
double indexed_sum(const std::vector<NutationTermRow>& rows, const std::vector<std::uint32_t>& argument_of,
                   std::uint64_t j0_count, const std::vector<double>& sines, const std::vector<double>& cosines,
                   double t) {
    double sum = 0.0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const NutationTermRow& row = rows[i];
        const std::uint32_t k = argument_of[i];
        double term = row.sin_coefficient * sines[k] + row.cos_coefficient * cosines[k];
        if (i >= j0_count) term *= t;
        sum += term;
    }
    return sum * kRadiansPerMicroarcsecond;
}

// series and generation are separate atomics. The publisher stores the series and then bumps the
// generation; readers load the generation and then the series.
struct NutationGlobal {
    AtomicSharedPtr<const NutationSeries> series;
    std::atomic<std::uint64_t> generation{0};
};

// Created on first use and never destroyed, so a thread still computing while the process
// shuts down finds it intact.
NutationGlobal& global() {
    // A function-local static is initialised once even under concurrent first calls.
    static NutationGlobal* const state = new NutationGlobal;
    return *state;
}

struct RingSlot {
    // filled separates an empty slot from a real entry whose date happens to be 0.0.
    bool filled = false;
    double jd_tt = 0.0;
    std::uint64_t generation = 0;
    NutationPair value{0.0, 0.0};
};

struct NutationThreadCache {
    // The eight slots are written round-robin through next, so once all are filled the oldest
    // entry is overwritten.
    std::array<RingSlot, 8> slots{};
    std::size_t next = 0;
};

// Being thread_local, each thread has its own ring, and the ring needs no lock.
thread_local NutationThreadCache thread_cache;

// Per-thread scratch for the sines and cosines of the distinct arguments.
thread_local std::vector<double> scratch_sines;
// These are only resized, never shrunk, so after a thread's first evaluation there is no further
// allocation unless the argument count grows.
thread_local std::vector<double> scratch_cosines;

}  // namespace

NutationSeries::NutationSeries(std::vector<NutationTermRow> longitude_rows, std::vector<NutationTermRow> obliquity_rows,
                               std::uint64_t longitude_j0_count, std::uint64_t obliquity_j0_count)
    : longitude_rows_(std::move(longitude_rows)),
      obliquity_rows_(std::move(obliquity_rows)),
      longitude_j0_count_(longitude_j0_count),
      obliquity_j0_count_(obliquity_j0_count) {
    using Key = std::array<std::int32_t, kNutationArgumentCount>;
    // The key is the full 14-entry array with unused slots zero. Rows [1, 0] with count 2 and [1]
    // with count 1 therefore share one argument.
    std::map<Key, std::uint32_t> index;
    auto argument_of = [&](const NutationTermRow& row) {
        Key key{};
        const std::size_t n = used_arguments(row);
        for (std::size_t j = 0; j < n; ++j) key[j] = row.multipliers[j];
        // try_emplace takes the next index only for a new key. A repeated key returns its existing
        // index and appends nothing.
        auto [it, inserted] = index.try_emplace(key, static_cast<std::uint32_t>(arguments_.size()));
        if (inserted) {
            Argument argument;
            argument.first_term = static_cast<std::uint32_t>(terms_.size());
            for (std::size_t j = 0; j < kNutationArgumentCount; ++j) {
                // Zero multipliers are skipped, so an all-zero key gives an argument with
                // term_count 0, and its phi is 0.
                if (key[j] != 0) terms_.push_back({static_cast<std::uint32_t>(j), static_cast<double>(key[j])});
            }
            argument.term_count = static_cast<std::uint32_t>(terms_.size()) - argument.first_term;
            arguments_.push_back(argument);
        }
        return it->second;
    };
    longitude_argument_.reserve(longitude_rows_.size());
    // Longitude rows are indexed first, so shared arguments get their indices from the longitude
    // table and the obliquity rows reuse them.
    for (const NutationTermRow& row : longitude_rows_) longitude_argument_.push_back(argument_of(row));
    obliquity_argument_.reserve(obliquity_rows_.size());
    for (const NutationTermRow& row : obliquity_rows_) obliquity_argument_.push_back(argument_of(row));
    const auto magnitudes = [](const std::vector<NutationTermRow>& rows, std::uint64_t j0_count, double& j0,
                               double& j1) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const double m = std::fabs(rows[i].sin_coefficient) + std::fabs(rows[i].cos_coefficient);
            (i < j0_count ? j0 : j1) += m;
        }
    };
    magnitudes(longitude_rows_, longitude_j0_count_, longitude_j0_magnitude_, longitude_j1_magnitude_);
    magnitudes(obliquity_rows_, obliquity_j0_count_, obliquity_j0_magnitude_, obliquity_j1_magnitude_);
}

NutationPair NutationSeries::bound(double centuries) const {
    // The sign of centuries does not matter: -2 and 2 bound the same span.
    const double t = std::fabs(centuries);
    // Each product, sine and partial sum rounds once: the computed sum of n terms lies within
    // (n + 4) eps of the sum of the magnitudes, per term. Twice that, and the final scaling.
    const auto one = [t](double j0, double j1, std::size_t n) {
        // Example: a table of 1000 rows widens the bound by a factor of 1 + 2·1008·eps ≈ 1 +
        // 4.48e-13.
        const double widen = 1.0 + 2.0 * (static_cast<double>(n) + 8.0) * 2.220446049250313e-16;
        const double b = (j0 + j1 * t) * widen * kRadiansPerMicroarcsecond * (1.0 + 1e-15);
        // Overflow stays infinite, and a NaN also becomes infinity. A NaN arises when an infinite
        // j1 magnitude is multiplied by t = 0.
        return std::isfinite(b) ? b : std::numeric_limits<double>::infinity();
    };
    return {one(longitude_j0_magnitude_, longitude_j1_magnitude_, longitude_rows_.size()),
            one(obliquity_j0_magnitude_, obliquity_j1_magnitude_, obliquity_rows_.size())};
}

NutationPair NutationSeries::evaluate_literal(double jd_tt) const {
    const double t = (jd_tt - kJ2000) / kDaysPerCentury;
    const Arguments a = fundamental_arguments(t);
    return {literal_sum(longitude_rows_, longitude_j0_count_, a, t),
            literal_sum(obliquity_rows_, obliquity_j0_count_, a, t)};
}

NutationPair NutationSeries::evaluate(double jd_tt) const {
    const double t = (jd_tt - kJ2000) / kDaysPerCentury;
    const Arguments a = fundamental_arguments(t);
    // A zero multiplier adds exactly +0 or -0 to a partial sum that is never -0, so dropping it
    // changes no bit; 0 times an infinite argument is NaN, though, so that case stays literal.
    if (!std::all_of(a.begin(), a.end(), [](double x) { return std::isfinite(x); })) {
        return {literal_sum(longitude_rows_, longitude_j0_count_, a, t),
                literal_sum(obliquity_rows_, obliquity_j0_count_, a, t)};
    }
    // The scratch is per-thread, so concurrent evaluations of a shared series never write the same
    // buffers.
    std::vector<double>& sines = scratch_sines;
    std::vector<double>& cosines = scratch_cosines;
    sines.resize(arguments_.size());
    cosines.resize(arguments_.size());
    // Each argument's phi sums its non-zero multipliers in increasing index order, the same order
    // literal_sum uses with the zeros left out.
    for (std::size_t k = 0; k < arguments_.size(); ++k) {
        const Argument& argument = arguments_[k];
        double phi = 0.0;
        for (std::uint32_t j = 0; j < argument.term_count; ++j) {
            const Term& term = terms_[argument.first_term + j];
            phi += term.multiplier * a[term.argument];
        }
        sines[k] = std::sin(phi);
        cosines[k] = std::cos(phi);
    }
    return {indexed_sum(longitude_rows_, longitude_argument_, longitude_j0_count_, sines, cosines, t),
            indexed_sum(obliquity_rows_, obliquity_argument_, obliquity_j0_count_, sines, cosines, t)};
}

void validate_nutation_table(const std::vector<NutationTermRow>& rows, std::uint64_t j0_count, const std::string& name) {
    if (rows.empty()) throw std::invalid_argument(name + " nutation table is empty");
    // A j0_count equal to rows.size() is accepted and means that no term is scaled by t.
    if (j0_count > rows.size()) throw std::invalid_argument(name + " j=0 count exceeds table size");
    // One NaN coefficient would turn every later nutation, in every thread, into NaN.
    for (const NutationTermRow& row : rows) {
        if (!std::isfinite(row.sin_coefficient) || !std::isfinite(row.cos_coefficient)) {
            throw std::invalid_argument(name + " nutation table has a non-finite coefficient");
        }
    }
}

void publish_nutation_series(std::vector<NutationTermRow> longitude_rows, std::vector<NutationTermRow> obliquity_rows,
                             std::uint64_t longitude_j0_count, std::uint64_t obliquity_j0_count) {
    validate_nutation_table(longitude_rows, longitude_j0_count, "longitude");
    validate_nutation_table(obliquity_rows, obliquity_j0_count, "obliquity");
    auto series = std::make_shared<const NutationSeries>(std::move(longitude_rows), std::move(obliquity_rows),
                                                         longitude_j0_count, obliquity_j0_count);
    NutationGlobal& state = global();
    // The generation rises only after the new series is stored, so ring entries filed under the
    // old generation stop matching on later calls.
    state.series.store(std::move(series));
    state.generation.fetch_add(1, std::memory_order_seq_cst);
}

std::pair<std::shared_ptr<const NutationSeries>, std::uint64_t> current_nutation_series() {
    NutationGlobal& state = global();
    const std::uint64_t generation = state.generation.load(std::memory_order_seq_cst);
    return {state.series.load(), generation};
}

bool nutation_2000r06_series_ready() noexcept { return global().series.load() != nullptr; }

std::uint64_t nutation_series_generation() noexcept { return global().generation.load(std::memory_order_seq_cst); }

NutationPair compute_nutation_2000a(double jd_tt) {
    NutationGlobal& state = global();
    // Generation first: a value is then never filed under a generation newer than its series.
    const std::uint64_t generation = state.generation.load(std::memory_order_seq_cst);
    const std::shared_ptr<const NutationSeries> series = state.series.load();
    // The check follows the load, so a series published between the two loads is still used, under
    // the older generation.
    if (!series) throw std::runtime_error("Native IERS 2000_R06 nutation tables are not registered");
    NutationThreadCache& cache = thread_cache;
    for (const RingSlot& slot : cache.slots) {
        // The date is matched by exact equality: a NaN date never hits, while 0.0 and -0.0 hit
        // each other.
        if (slot.filled && slot.jd_tt == jd_tt && slot.generation == generation) return slot.value;
    }
    const NutationPair value = series->evaluate(jd_tt);
    // The slot at next is overwritten whether or not it was filled. If evaluate throws, the ring
    // is left unchanged.
    cache.slots[cache.next] = RingSlot{true, jd_tt, generation, value};
    cache.next = (cache.next + 1) % cache.slots.size();
    return value;
}

std::size_t NutationEpochCache::KeyHash::operator()(double key) const noexcept {
    if (key == 0.0) return 0;  // 0.0 and -0.0 are one key
    return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(key));
}

// With a maximum load factor of 1.0, the table rehashes once it holds more entries than buckets.
NutationEpochCache::NutationEpochCache() { entries_.max_load_factor(1.0f); }

NutationPair NutationEpochCache::get(double jd_tt) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = entries_.find(jd_tt);
        // The lock is released before computing, so a slow evaluation does not block other
        // lookups. Two threads missing the same date may both compute it.
        if (found != entries_.end()) return found->second;
    }
    const NutationPair value = compute_nutation_2000a(jd_tt);
    std::lock_guard<std::mutex> lock(mutex_);
    // Another thread may have filed the same date meanwhile: its entry stands.
    const auto [entry, inserted] = entries_.try_emplace(jd_tt, value);
    // The stored entry is returned, and it may be the value another thread inserted for the same
    // date.
    return entry->second;
}

std::uint64_t NutationEpochCache::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

}  // namespace tovra::native
