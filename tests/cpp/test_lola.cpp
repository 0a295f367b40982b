// The lunar point cloud's core without the interpreter: the per-bin maximum table (also with the
// signed keys of the bulk bin functions), the perspective-equivalent radius at its branches, and
// one cloud read by eight threads at once (run under ThreadSanitizer by scripts/sanitize thread).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "check.hpp"
#include "limb/bin_table.hpp"
#include "limb/cloud.hpp"
#include "limb/skyplane.hpp"

using namespace tovra::native;
using namespace tovra::native::lola;

namespace {

// Copies the entries and sorts them by bin, so the checks below can index them by bin whatever
// order entries() gives.
template <class Key>
std::vector<typename BinMaximaTable<Key>::Entry> sorted_entries(const BinMaximaTable<Key>& t) {
    auto e = t.entries();
    std::sort(e.begin(), e.end(), [](const auto& a, const auto& b) { return a.bin < b.bin; });
    return e;
}

void table_rules() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    BinMaximaTable<std::int32_t> t(6);
    t.offer(-5, 1.0, 0);
    t.offer(2, 1.0, 1);
    t.offer(-5, 1.0, 2);                  // a tie keeps the first
    t.offer(2, 3.0, 3);                   // strictly greater replaces
    t.offer(2, nan, 4);                   // NaN never replaces
    t.offer(INT32_MIN, nan, 5);           // nor is replaced once recorded
    t.offer(INT32_MIN, 9.0, 6);
    t.offer(INT32_MAX, -1.0, 7);
    CHECK(t.size() == 4);
    const auto e = sorted_entries(t);
    CHECK(e.size() == 4);
    CHECK(e[0].bin == INT32_MIN && std::isnan(e[0].radius) && e[0].index == 5);
    CHECK(e[1].bin == -5 && e[1].radius == 1.0 && e[1].index == 0);
    CHECK(e[2].bin == 2 && e[2].radius == 3.0 && e[2].index == 3);
    CHECK(e[3].bin == INT32_MAX && e[3].index == 7);

    // Keys that share low bits do not pile up into one chain, and a full declared count fits.
    BinMaximaTable<std::int32_t> strided(4096);
    // Keys 0, 65536, 131072, … share their low 16 bits, all zero; 4096 of them fill the reserved
    // count exactly.
    for (std::int32_t k = 0; k < 4096; ++k) strided.offer(k * 65536, static_cast<double>(k), 0);
    CHECK(strided.size() == 4096);

    BinMaximaTable<std::uint64_t> dense(262144);
    // Each bin is offered twice, the second time with the larger radius k + 262144, so bin 0 ends
    // with index 262144.
    for (std::uint64_t k = 0; k < 2 * 262144; ++k) dense.offer(k % 262144, static_cast<double>(k), k);
    const auto d = sorted_entries(dense);
    CHECK(d.size() == 262144 && d.front().index == 262144 && d.back().bin == 262143);

    // A table reserved for zero bins throws on its first offer; one reserved for a single bin
    // takes repeats of bin 7 but throws on a second bin.
    BinMaximaTable<std::uint64_t> none(0);
    CHECK(none.entries().empty());
    CHECK_THROWS(std::logic_error, "bin table: more bins than reserved", none.offer(1, 1.0, 0));
    BinMaximaTable<std::uint64_t> one(1);
    one.offer(7, 1.0, 0);
    one.offer(7, 2.0, 1);
    CHECK_THROWS(std::logic_error, "bin table: more bins than reserved", one.offer(8, 1.0, 2));
}

// An infinite distance gives the radius unchanged; at depth 0 the case 6, 10 gives 60 / hypot(10,
// 6); a lunar limb point maps back to the sphere's radius r.
void perspective_radius() {
    const double inf = std::numeric_limits<double>::infinity();
    CHECK(perspective_equivalent_radius("c", 6.0, 1e300, inf) == 6.0);
    CHECK(perspective_equivalent_radius("c", -0.0, 0.0, 10.0) == 0.0);
    CHECK(perspective_equivalent_radius("c", 6.0, 0.0, 10.0) == 60.0 / std::hypot(10.0, 6.0));
    // A limb point of a sphere of radius r: depth r*r/D, projected radius r*sqrt(1 - r*r/D^2).
    const double r = 1737.4, D = 384400.0;
    const double rho = r * std::sqrt(1.0 - (r / D) * (r / D));
    CHECK(std::fabs(perspective_equivalent_radius("c", rho, r * r / D, D) - r) < 1e-10);
    CHECK(std::fabs(perspective_equivalent_radius("c", 1e10, 0.0, 1e300) - 1e10) < 1e-4);
    // A depth equal to the distance throws, as does a negative radius or an infinite depth.
    CHECK_THROWS(std::invalid_argument, "c: point reaches or passes the observer",
                 perspective_equivalent_radius("c", 1.0, 10.0, 10.0));
    CHECK_THROWS(std::invalid_argument, "c: projected point coordinates must be finite",
                 perspective_equivalent_radius("c", -1.0, 0.0, 10.0));
    CHECK_THROWS(std::invalid_argument, "c: projected point coordinates must be finite",
                 perspective_equivalent_radius("c", 1.0, -inf, inf));
}

// Everything work returns, compared member by member by the defaulted ==, so one differing radius
// or kept x fails the whole snapshot.
struct Snapshot {
    std::vector<std::uint64_t> bins, points;
    std::vector<double> radii;
    std::uint64_t admitted = 0;
    std::vector<double> kept_x;
    bool operator==(const Snapshot&) const = default;
};

// Fixed axes (o and e are orthogonal unit vectors) and fixed limits, so every call on one cloud
// should give the same snapshot.
Snapshot work(const LolaPointCloud& cloud) {
    const Vec3 o{0.6, 0.0, 0.8}, e{0.8, 0.0, -0.6}, n{0.0, 1.0, 0.0};
    const auto r = cloud.project_max_radius_per_pa_bin(o, e, n, -180.0, 180.0, 0.25, 384400.0, 1700.0, 1800.0);
    return {r.bin_indices, r.point_indices, r.radii_km, r.admitted_source_point_count,
            cloud.filter_combined(o, e, n, 350.0, 30.0, 1000.0).get_x()};
}

// 20000 points on a sphere of radius 1737.4 with a ±5 ripple in longitude, latitudes from -1 to
// nearly 1 radian.
void shared_cloud() {
    std::vector<double> x, y, z;
    for (int k = 0; k < 20000; ++k) {
        const double lon = 0.37 * k, lat = 0.0001 * k - 1.0;
        const double r = 1737.4 + 5.0 * std::sin(3.0 * lon);
        x.push_back(r * std::cos(lon) * std::cos(lat));
        y.push_back(r * std::sin(lon) * std::cos(lat));
        z.push_back(r * std::sin(lat));
    }
    const LolaPointCloud cloud(x, y, z);
    const Snapshot expected = work(cloud);
    // Both parts must be nonempty, or the threads' comparisons would prove nothing.
    CHECK(!expected.bins.empty() && !expected.kept_x.empty());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Eight threads, five rounds each, all reading the same const cloud; the counter is atomic
        // because they increment it concurrently.
        threads.emplace_back([&] {
            for (int round = 0; round < 5; ++round) {
                if (!(work(cloud) == expected)) wrong.fetch_add(1);
            }
        });
    }
    // All threads are joined before the count is read.
    for (auto& t : threads) t.join();
    CHECK(wrong.load() == 0);
}

}  // namespace

int main() {
    table_rules();
    perspective_radius();
    shared_cloud();
    return tovra_test::finish("test_lola");
}
