// The hull's point order against the comparison sort it replaced: std::stable_sort by x, then y,
// under number_before. That comparator is a strict weak order even with NaN (every NaN after
// every number, all NaN equivalent, -0 equivalent to +0), so its stable sort has one result and
// the permutations must agree index for index, over seeded sets chosen for ties: duplicates,
// signed zeros, NaN of either sign and any payload, infinities, subnormals, long runs of equal x.
// The hull itself against the monotone chain written out over that order, byte for byte (NaN
// payloads and the sign of zero count).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "check.hpp"
#include "limb/bulk.hpp"
#include "limb/hull.hpp"

using namespace tovra::native;
using lola::Point2D;

namespace {

std::vector<std::size_t> comparison_order(const std::vector<Point2D>& points) {
    std::vector<std::size_t> order(points.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
        const Point2D& a = points[i];
        const Point2D& b = points[j];
        if (number_before(a.x, b.x)) return true;
        if (number_before(b.x, a.x)) return false;
        return number_before(a.y, b.y);
    });
    return order;
}

// The hull as the comparison sort built it: of equal points (by ==) in that order the first stays;
// the lower chain over them, the upper chain over them reversed, each ending where the other
// begins.
std::vector<Point2D> reference_hull(const std::vector<Point2D>& points, const std::vector<std::size_t>& order) {
    if (points.size() <= 1) return points;
    std::vector<Point2D> kept;
    for (std::size_t i : order) {
        const Point2D& p = points[i];
        if (kept.empty() || !(p.x == kept.back().x && p.y == kept.back().y)) kept.push_back(p);
    }
    if (kept.size() <= 2) return kept;
    auto chain = [](auto first, auto last) {
        std::vector<Point2D> out;
        for (auto it = first; it != last; ++it) {
            const Point2D& p = *it;
            while (out.size() >= 2) {
                const Point2D& a = out[out.size() - 2];
                const Point2D& b = out.back();
                if (!((p.y - a.y) * (b.x - a.x) - (p.x - a.x) * (b.y - a.y) <= 0.0)) break;
                out.pop_back();
            }
            out.push_back(p);
        }
        out.pop_back();
        return out;
    };
    std::vector<Point2D> hull = chain(kept.begin(), kept.end());
    const std::vector<Point2D> upper = chain(kept.rbegin(), kept.rend());
    hull.insert(hull.end(), upper.begin(), upper.end());
    return hull;
}

bool same_bytes(const std::vector<Point2D>& a, const std::vector<Point2D>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Point2D)) == 0);
}

double nan_with(std::uint64_t payload, bool negative) {
    const std::uint64_t bits = (negative ? 0xfff0000000000000u : 0x7ff0000000000000u) | (payload >> 12 | 1);
    return std::bit_cast<double>(bits);
}

// One coordinate drawn from a family of the table.
struct Draw {
    std::mt19937_64& rng;

    double normal() { return std::normal_distribution<double>(0.0, 1.0)(rng); }
    double uniform() { return std::uniform_real_distribution<double>(-1.0, 1.0)(rng); }
    double small_integer(int k) { return static_cast<double>(static_cast<int>(rng() % (2 * k + 1)) - k); }
    double any_bits() { return std::bit_cast<double>(rng()); }
    double special() {
        constexpr double kInf = std::numeric_limits<double>::infinity();
        const double values[] = {0.0, -0.0, 1.0, -1.0, kInf, -kInf, std::numeric_limits<double>::denorm_min(),
                                 -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                                 std::numeric_limits<double>::lowest(), nan_with(rng(), false), nan_with(rng(), true),
                                 std::numeric_limits<double>::quiet_NaN()};
        return values[rng() % std::size(values)];
    }
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; }
};

enum class Family { normal, uniform, grid, zeros, nan5, nan50, circle, two_columns, any_bits, special, column };

std::vector<Point2D> make_set(Family family, std::size_t n, std::mt19937_64& rng) {
    Draw draw{rng};
    std::vector<Point2D> points(n);
    for (Point2D& p : points) {
        switch (family) {
            case Family::normal: p = {draw.normal(), draw.normal()}; break;
            case Family::uniform: p = {draw.uniform(), draw.uniform()}; break;
            case Family::grid: p = {draw.small_integer(6), draw.small_integer(6)}; break;
            case Family::zeros:
                p = {draw.chance(0.5) ? 0.0 : -0.0, draw.chance(0.3) ? draw.small_integer(1) : -0.0};
                if (draw.chance(0.3)) p.x = draw.small_integer(1);
                break;
            case Family::nan5:
            case Family::nan50: {
                const double share = family == Family::nan5 ? 0.05 : 0.5;
                p = {draw.small_integer(20), draw.normal()};
                if (draw.chance(share)) p.x = nan_with(rng(), draw.chance(0.5));
                if (draw.chance(share)) p.y = nan_with(rng(), draw.chance(0.5));
                break;
            }
            case Family::circle: {
                const double a = draw.uniform() * 3.141592653589793;
                p = {std::sin(a), std::cos(a)};
                break;
            }
            case Family::two_columns: p = {draw.chance(0.5) ? 1.0 : -0.0, draw.small_integer(1000)}; break;
            case Family::any_bits: p = {draw.any_bits(), draw.any_bits()}; break;
            case Family::special: p = {draw.special(), draw.chance(0.5) ? draw.special() : draw.normal()}; break;
            case Family::column:  // one run of equal x: the whole set is sorted by y
                p = {draw.chance(0.5) ? 0.0 : -0.0, draw.chance(0.9) ? draw.small_integer(3000) : draw.special()};
                break;
        }
    }
    return points;
}

void orders_agree_over_seeded_sets() {
    std::mt19937_64 rng(20261216);
    const Family families[] = {Family::normal,      Family::uniform,  Family::grid,   Family::zeros,
                               Family::nan5,        Family::nan50,    Family::circle, Family::two_columns,
                               Family::any_bits,    Family::special};
    int compared = 0;
    int mismatched = 0;
    int hulls_mismatched = 0;
    for (int round = 0; round < 300; ++round) {
        for (Family family : families) {
            // Mostly small sets (comparison-sorted), every tenth past the radix sort's threshold.
            const std::size_t n = round % 10 == 0 ? 3000 + rng() % 7000 : rng() % 80;
            const std::vector<Point2D> points = make_set(family, n, rng);
            const std::vector<std::size_t> order = comparison_order(points);
            ++compared;
            if (hull_point_order(points) != order) {
                if (++mismatched <= 5)
                    std::fprintf(stderr, "  order differs: family %d, round %d, %zu points\n",
                                 static_cast<int>(family), round, n);
            }
            // The hulls of the large sets are compared at the radix threshold and at 10^6 below.
            if (n < 100 && !same_bytes(convex_hull_2d(points), reference_hull(points, order))) {
                if (++hulls_mismatched <= 5)
                    std::fprintf(stderr, "  hull differs: family %d, round %d, %zu points\n",
                                 static_cast<int>(family), round, n);
            }
        }
    }
    CHECK(compared == 3000);
    CHECK(mismatched == 0);
    CHECK(hulls_mismatched == 0);
}

// Sets of one item fewer, as many and one more than the radix sort's threshold (4096 items): the
// whole set sorted by x, and, in the column family, the one run of equal x sorted by y.
void hulls_agree_across_the_radix_threshold() {
    std::mt19937_64 rng(4096);
    for (Family family : {Family::normal, Family::grid, Family::zeros, Family::nan50, Family::circle,
                          Family::any_bits, Family::special, Family::column}) {
        for (std::size_t n : {4095, 4096, 4097}) {
            const std::vector<Point2D> points = make_set(family, n, rng);
            const std::vector<std::size_t> order = comparison_order(points);
            CHECK(hull_point_order(points) == order);
            CHECK(same_bytes(convex_hull_2d(points), reference_hull(points, order)));
        }
    }
}

// 10^6 points, 16 MB, in no order: the sorted copy the chains read is made from scattered reads.
void hull_of_a_million_points() {
    std::mt19937_64 rng(1000000);
    const std::vector<Point2D> points = make_set(Family::normal, 1000000, rng);
    const std::vector<Point2D> hull = convex_hull_2d(points);
    CHECK(hull.size() > 10);
    CHECK(same_bytes(hull, reference_hull(points, comparison_order(points))));
}

// Large sets, where every digit of the keys varies and the runs of equal x are long.
void orders_agree_on_large_sets() {
    std::mt19937_64 rng(7);
    for (Family family : {Family::normal, Family::grid, Family::nan5, Family::two_columns, Family::any_bits}) {
        const std::vector<Point2D> points = make_set(family, 100000, rng);
        CHECK(hull_point_order(points) == comparison_order(points));
    }
}

void order_edges() {
    CHECK(hull_point_order({}).empty());
    CHECK(hull_point_order({{1.0, 2.0}}) == std::vector<std::size_t>{0});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN after +inf whatever its sign; -0 and +0 tie, so their given order stands.
    const std::vector<Point2D> points = {{-nan, 0.0}, {inf, 0.0}, {0.0, 1.0}, {-0.0, 1.0}, {-0.0, -inf}, {nan, -1.0}};
    CHECK((hull_point_order(points) == std::vector<std::size_t>{4, 2, 3, 1, 5, 0}));
}

}  // namespace

int main() {
    orders_agree_over_seeded_sets();
    orders_agree_on_large_sets();
    hulls_agree_across_the_radix_threshold();
    hull_of_a_million_points();
    order_edges();
    return tovra_test::finish("test_hull");
}
