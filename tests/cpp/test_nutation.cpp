// Nutation core: the unregistered state, the epoch cache (keys, NaN, errors, re-registration,
// racing misses), the atomic shared-pointer holder, and readers racing registrations (for
// the ThreadSanitizer run).
#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "check.hpp"
#include "frames/atomic_shared.hpp"
#include "frames/nutation.hpp"

using namespace tovra::native;
using tovra_test::same_bits;

namespace {

// The exact message expected from both a direct computation and a cache lookup while no series has
// been published.
const char* const kNotRegistered = "Native IERS 2000_R06 nutation tables are not registered";

// Fills the first multiplier slots in list order and records their count, so {0, 0, 0, 0, 1} sets
// the fifth argument only and gives an argument count of 5.
NutationTermRow row(double sin_coefficient, double cos_coefficient, std::initializer_list<int> multipliers) {
    NutationTermRow r;
    r.sin_coefficient = sin_coefficient;
    r.cos_coefficient = cos_coefficient;
    std::size_t j = 0;
    for (int m : multipliers) r.multipliers[j++] = m;
    r.argument_count = multipliers.size();
    return r;
}

// Delta psi = scale arcseconds times sin(l), delta epsilon = scale arcseconds times cos(Om).
void register_scaled(double scale) {
    // Coefficients are in microarcseconds (1e6 gives one arcsecond, as bound_holds_the_series
    // checks). The trailing 1, 1 mark each table's single row as a j = 0 term. Each successful
    // publish raises the generation by one.
    publish_nutation_series({row(scale * 1e6, 0.0, {1})}, {row(0.0, scale * 1e6, {0, 0, 0, 0, 1})}, 1, 1);
}

void before_any_registration() {
    // Must run before anything publishes a series, because the series and its generation are
    // process-wide. That is why main calls it first.
    CHECK(!nutation_2000r06_series_ready());
    CHECK(nutation_series_generation() == 0);
    CHECK_THROWS(std::runtime_error, kNotRegistered, compute_nutation_2000a(2451545.0));
    NutationEpochCache cache;
    CHECK_THROWS(std::runtime_error, kNotRegistered, cache.get(2451545.0));
    CHECK(cache.size() == 0);  // a failed computation inserts nothing
}

void failed_registrations_change_nothing() {
    // Both invalid tables are refused before anything is published, so the checks that follow
    // still see generation 0 and no ready series.
    CHECK_THROWS(std::invalid_argument, "longitude nutation table is empty", publish_nutation_series({}, {row(1, 1, {1})}, 0, 0));
    CHECK_THROWS(std::invalid_argument, "obliquity nutation table has a non-finite coefficient",
                 publish_nutation_series({row(1, 1, {1})}, {row(NAN, 0.0, {1})}, 0, 0));
    CHECK(!nutation_2000r06_series_ready());
    CHECK(nutation_series_generation() == 0);
    register_scaled(1.0);
    CHECK(nutation_2000r06_series_ready());
    CHECK(nutation_series_generation() == 1);
    const NutationPair before = compute_nutation_2000a(2460000.5);
    // A j = 0 count of 2 on a one-row table is refused after a valid series exists. The generation
    // stays 1, and the value at 2460000.5 keeps its bits, so the earlier series still serves.
    CHECK_THROWS(std::invalid_argument, "longitude j=0 count exceeds table size",
                 publish_nutation_series({row(1, 1, {1})}, {row(1, 1, {1})}, 2, 0));
    CHECK(nutation_series_generation() == 1);
    CHECK(same_bits(compute_nutation_2000a(2460000.5).first, before.first));
}

void epoch_cache() {
    register_scaled(1.0);
    NutationEpochCache cache;
    // A miss computes the pair and stores it, so the stored value matches the direct computation
    // bit for bit.
    const NutationPair at_j2000 = cache.get(2451545.0);
    CHECK(cache.size() == 1);
    CHECK(same_bits(at_j2000.first, compute_nutation_2000a(2451545.0).first));
    cache.get(2451545.0);
    CHECK(cache.size() == 1);  // a hit
    // 0.0 and -0.0 compare equal and share one key, so the two calls take the size from 1 to 2.
    cache.get(0.0);
    cache.get(-0.0);
    CHECK(cache.size() == 2);  // one key
    cache.get(NAN);
    const NutationPair nan_value = cache.get(NAN);
    CHECK(cache.size() == 4);  // NaN matches nothing: every lookup adds one entry
    CHECK(std::isnan(nan_value.first) && std::isnan(nan_value.second));

    // Entries outlive a re-registration; new dates come from the new series.
    register_scaled(2.0);
    CHECK(same_bits(cache.get(2451545.0).first, at_j2000.first));
    const NutationPair fresh = cache.get(2460000.5);
    CHECK(same_bits(fresh.first, compute_nutation_2000a(2460000.5).first));
    register_scaled(1.0);
    // fresh was computed under scale 2. The cache returns it unchanged after scale 1 is
    // republished, while the direct computation on the next line no longer matches it.
    CHECK(same_bits(cache.get(2460000.5).first, fresh.first));
    CHECK(!same_bits(compute_nutation_2000a(2460000.5).first, fresh.first));
}

void racing_misses_leave_one_entry() {
    register_scaled(1.0);
    for (int round = 0; round < 50; ++round) {
        NutationEpochCache cache;
        std::atomic<int> ready{0};
        NutationPair seen[2];
        // Both threads spin until both have arrived, so their lookups of the same new date start
        // together and can both miss. However they interleave, the cache must end with one entry
        // and both threads must see identical pairs.
        auto miss = [&](int k) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            seen[k] = cache.get(2455000.5 + round);
        };
        std::thread a(miss, 0), b(miss, 1);
        a.join();
        b.join();
        CHECK(cache.size() == 1);
        CHECK(same_bits(seen[0].first, seen[1].first) && same_bits(seen[0].second, seen[1].second));
    }
}

void ring_keys_on_generation() {
    register_scaled(1.0);
    const NutationPair one = compute_nutation_2000a(2460000.5);
    // Publishing scale 3 must make the direct result at the same date three times the scale-1
    // value, within a relative 1e-15, so no result computed under the earlier generation is
    // reused.
    register_scaled(3.0);
    const NutationPair three = compute_nutation_2000a(2460000.5);
    CHECK(std::fabs(three.first - 3.0 * one.first) <= 1e-15 * std::fabs(three.first));
    CHECK(same_bits(compute_nutation_2000a(-1.0).first, compute_nutation_2000a(-1.0).first));
}

void holder_round_trip() {
    // One writer alternates between 7 and 9 while three readers load. Any null pointer or other
    // value sets bad, which would show a load observing a torn or freed object.
    AtomicSharedPtr<const int> holder;
    CHECK(holder.load() == nullptr);
    holder.store(std::make_shared<const int>(7));
    std::vector<std::thread> pool;
    std::atomic<bool> bad{false};
    for (int k = 0; k < 4; ++k) {
        pool.emplace_back([&, k] {
            for (int i = 0; i < 2000; ++i) {
                if (k == 0) {
                    holder.store(std::make_shared<const int>(i % 2 == 0 ? 7 : 9));
                } else {
                    const auto value = holder.load();
                    if (!value || (*value != 7 && *value != 9)) bad = true;
                }
            }
        });
    }
    for (auto& thread : pool) thread.join();
    CHECK(!bad);
}

// one and two are reference pairs taken before the readers start. Each reader result must equal
// one of them bitwise in both components, so a computation never mixes rows from two
// registrations. The cache lookup exercises the same race for the ThreadSanitizer run.
void readers_race_registrations() {
    register_scaled(1.0);
    const NutationPair one = compute_nutation_2000a(2460000.5);
    register_scaled(2.0);
    const NutationPair two = compute_nutation_2000a(2460000.5);
    std::atomic<bool> stop{false}, bad{false};
    std::vector<std::thread> readers;
    for (int k = 0; k < 4; ++k) {
        readers.emplace_back([&] {
            NutationEpochCache cache;
            while (!stop) {
                const NutationPair p = compute_nutation_2000a(2460000.5);
                const bool is_one = same_bits(p.first, one.first) && same_bits(p.second, one.second);
                const bool is_two = same_bits(p.first, two.first) && same_bits(p.second, two.second);
                if (!is_one && !is_two) bad = true;
                cache.get(2460000.5);
            }
        });
    }
    // 200 alternating publishes while readers loop. The last iteration, i = 199, is odd, so scale
    // 2 is published last.
    for (int i = 0; i < 200; ++i) register_scaled(i % 2 == 0 ? 1.0 : 2.0);
    stop = true;
    for (auto& thread : readers) thread.join();
    CHECK(!bad);
}

// The bound from the coefficients' magnitudes holds the computed nutation at every date within
// its span, j = 1 terms growing with |t|, over seeded tables of mixed sizes and signs; it is
// exact for one term at its peak, and infinite where the magnitudes overflow.
void bound_holds_the_series() {
    std::mt19937_64 rng(2000);
    std::uniform_real_distribution<double> coefficient(-2e7, 2e7);
    std::uniform_int_distribution<int> multiplier(-4, 4);
    std::uniform_real_distribution<double> epoch(2451545.0 - 2e5, 2451545.0 + 2e5);
    for (int table = 0; table < 20; ++table) {
        std::vector<NutationTermRow> longitude;
        std::vector<NutationTermRow> obliquity;
        // Tables grow from 1 to 134 rows. The first n / 2 rows are j = 0 terms and the rest j = 1,
        // so n = 8 gives 4 of each, and the single row at n = 1 is a j = 1 term.
        const int n = 1 + table * 7;
        for (int i = 0; i < n; ++i) {
            longitude.push_back(row(coefficient(rng), coefficient(rng), {multiplier(rng), multiplier(rng), 0, 1, 2}));
            obliquity.push_back(row(coefficient(rng), coefficient(rng), {multiplier(rng), 0, multiplier(rng)}));
        }
        const std::uint64_t j0 = static_cast<std::uint64_t>(n / 2);
        const NutationSeries series(longitude, obliquity, j0, j0);
        for (int k = 0; k < 200; ++k) {
            const double jd = epoch(rng);
            // Epochs lie within 2e5 days of J2000, so |t| reaches about 5.48 Julian centuries.
            const double centuries = std::fabs(jd - 2451545.0) / 36525.0;
            const NutationPair value = series.evaluate(jd);
            const NutationPair bound = series.bound(centuries);
            CHECK(std::fabs(value.first) <= bound.first);
            CHECK(std::fabs(value.second) <= bound.second);
        }
    }
    // One j = 0 term of 1" in sin(l): the bound is 1" (and a hair), reached where sin(l) = 1.
    const NutationSeries one({row(1e6, 0.0, {1})}, {row(0.0, 0.0, {1})}, 1, 1);
    // One arcsecond in radians, pi / 648000.
    const double arcsecond = 4.84813681109536e-6;
    CHECK(one.bound(7.0).first >= arcsecond && one.bound(7.0).first < arcsecond * (1.0 + 1e-12));
    CHECK(one.bound(7.0).second == 0.0);
    // A j = 1 term grows with |t|.
    const NutationSeries growing({row(1e6, 0.0, {1})}, {row(0.0, 1e6, {1})}, 0, 0);
    // With j = 0 counts of 0, the row is a j = 1 term, so at t = 3 the bound is near 3 arcseconds.
    // A negative t gives the same bound.
    CHECK(growing.bound(3.0).first > 2.9 * arcsecond && growing.bound(-3.0).first == growing.bound(3.0).first);
    // Summing two magnitudes of 1.7e308 overflows to infinity in longitude, while obliquity,
    // bounded separately, stays finite.
    const NutationSeries huge({row(1.7e308, 1.7e308, {1})}, {row(1.0, 1.0, {1})}, 1, 1);
    CHECK(std::isinf(huge.bound(0.0).first) && std::isfinite(huge.bound(0.0).second));
}

}  // namespace

// Order matters. The first two tests need an unpublished process-wide series and generation counts
// of 0, then 1, and every later test publishes its own scale.
int main() {
    before_any_registration();
    failed_registrations_change_nothing();
    epoch_cache();
    racing_misses_leave_one_entry();
    ring_keys_on_generation();
    holder_round_trip();
    readers_race_registrations();
    bound_holds_the_series();
    return tovra_test::finish("test_nutation");
}
