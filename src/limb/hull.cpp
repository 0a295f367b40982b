// Convex hull (Andrew's monotone chain) and ray-hull distance on the sky plane.
#include "limb/hull.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/constants.hpp"

namespace tovra::native {

namespace {

using lola::Point2D;

// |e| below this: the edge runs parallel to the ray.
constexpr double kParallel = 1e-12;

// How far past an edge's ends a ray that met no edge may cross it.
constexpr double kEndSlack = 1e-12;

// Positive for a left (counter-clockwise) turn a -> b -> p; formed exactly in this order.
double cross(const Point2D& a, const Point2D& b, const Point2D& p) {
    return (p.y - a.y) * (b.x - a.x) - (p.x - a.x) * (b.y - a.y);
}

// Appends p to the chain that starts at chain[first] after popping every point of it that would
// make a turn that is not strictly left.
void push_turning_left(std::vector<Point2D>& chain, std::size_t first, const Point2D& p) {
    while (chain.size() >= first + 2 && cross(chain[chain.size() - 2], chain.back(), p) <= 0.0) chain.pop_back();
    chain.push_back(p);
}

// A point's place in the hull's order, and where it stands in the caller's list.
struct SortItem {
    std::uint64_t key;
    std::size_t index;
};

// An unsigned integer that orders doubles as number_before does: -0 and +0 share one key, every
// NaN (of either sign, any payload) shares the largest, above +inf.
std::uint64_t order_key(double v) {
    constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
    if (v != v) return ~std::uint64_t{0};
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    if ((bits & ~kSign) == 0) return kSign;
    // Negative doubles order backwards as integers: flipping every bit puts them below the
    // positive ones, whose sign bit set lifts them above.
    return (bits & kSign) != 0 ? ~bits : bits | kSign;
}

// One 16-byte place of the sort's buffer: an item while the points are sorted, then a point of
// the copy made in sorted order, which the chains read in turn rather than scattered over the
// caller's list (at 10^6 points, 16 MB read through the indices three times cost more than the
// sort).
union Slot {
    Slot() {}  // starts neither member: each is written before it is read
    SortItem item;
    Point2D point;
};

// How many points ahead of the one it copies the sorted copy asks for: the reads are scattered,
// and at 10^6 points asking this far ahead saved a third of the copy's time.
constexpr std::size_t kGatherAhead = 16;

constexpr unsigned kDigitBits = 11;
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
constexpr unsigned kDigits = (64 + kDigitBits - 1) / kDigitBits;

// From this many items on, a radix sort beats a comparison sort despite its fixed cost (counting
// and summing six tables of 2048 counts).
constexpr std::size_t kRadixItems = 4096;

// Sorts the n items at data by key, stably, a digit at a time from the least significant; each
// pass moves the items between data and scratch (n items too). A digit that every key shares
// would move nothing and is skipped. Returns where the sorted items ended: data or scratch.
Slot* radix_sort(Slot* data, Slot* scratch, std::size_t n) {
    // On the heap: 96 KiB is much of a thread's stack on some systems.
    std::vector<std::size_t> counts(kDigits * kBuckets, 0);
    for (std::size_t i = 0; i < n; ++i)
        for (unsigned d = 0; d < kDigits; ++d)
            ++counts[d * kBuckets + ((data[i].item.key >> (d * kDigitBits)) & (kBuckets - 1))];
    Slot* from = data;
    Slot* to = scratch;
    for (unsigned d = 0; d < kDigits; ++d) {
        const unsigned shift = d * kDigitBits;
        std::size_t* const start = counts.data() + d * kBuckets;
        if (start[(from[0].item.key >> shift) & (kBuckets - 1)] == n) continue;
        std::size_t sum = 0;
        for (std::size_t b = 0; b < kBuckets; ++b) sum += std::exchange(start[b], sum);
        for (std::size_t i = 0; i < n; ++i)
            to[start[(from[i].item.key >> shift) & (kBuckets - 1)]++].item = from[i].item;
        std::swap(from, to);
    }
    return from;
}

// Sorts the n items at data, given in ascending index order, by key and stably, in place;
// scratch holds n items. Ordering by key, then index, is that stable order.
void sort_by_key(Slot* data, Slot* scratch, std::size_t n) {
    if (n < kRadixItems) {
        std::sort(data, data + n, [](const Slot& a, const Slot& b) {
            return a.item.key < b.item.key || (a.item.key == b.item.key && a.item.index < b.item.index);
        });
    } else if (radix_sort(data, scratch, n) == scratch) {
        for (std::size_t i = 0; i < n; ++i) data[i].item = scratch[i].item;
    }
}

// The points' items in the hull's order: x ascending, then y, by number_before, equal points in
// the order given. A stable sort under that strict weak order has exactly one result, so sorting
// by x alone and then each run of equal x by y gives it too.
class SortedItems {
public:
    explicit SortedItems(const std::vector<Point2D>& points)
        : n_(points.size()), slots_(std::make_unique_for_overwrite<Slot[]>(2 * n_)) {
        Slot* const items = slots_.get();
        Slot* const scratch = items + n_;
        for (std::size_t i = 0; i < n_; ++i) items[i].item = {order_key(points[i].x), i};
        sort_by_key(items, scratch, n_);
        for (std::size_t i = 0; i < n_;) {
            std::size_t end = i + 1;
            while (end < n_ && items[end].item.key == items[i].item.key) ++end;
            if (end - i > 1) {
                for (std::size_t k = i; k < end; ++k) items[k].item.key = order_key(points[items[k].item.index].y);
                sort_by_key(items + i, scratch + i, end - i);
            }
            i = end;
        }
    }

    std::size_t size() const { return n_; }
    const SortItem& operator[](std::size_t i) const { return slots_[i].item; }

    // Writes the points in sorted order over the sort's scratch, dropping each point equal (by ==,
    // so -0 equal to +0) to the one before it: of equal points the earliest stays, the order
    // being stable. Returns the first of them; count receives how many there are. The items
    // stay readable.
    const Slot* distinct_points(const std::vector<Point2D>& points, std::size_t& count) {
        Slot* const out = slots_.get() + n_;
        std::size_t m = 0;
        for (std::size_t i = 0; i < n_; ++i) {
            if (i + kGatherAhead < n_) __builtin_prefetch(&points[slots_[i + kGatherAhead].item.index], 0, 0);
            const Point2D& p = points[slots_[i].item.index];
            if (m == 0 || !(p.x == out[m - 1].point.x && p.y == out[m - 1].point.y))
                std::construct_at(&out[m++].point, p);
        }
        count = m;
        return out;
    }

private:
    std::size_t n_;
    std::unique_ptr<Slot[]> slots_;  // 2n: the items, then the room a radix pass moves them to
};

// The largest distance t >= 0 along the ray (s, c) at which it crosses an edge at a position u
// (0 at the edge's first vertex, 1 at its second) within [u_lo, u_hi]; -1 when it crosses none.
double farthest_crossing(const std::vector<Point2D>& hull, double s, double c, double u_lo, double u_hi) {
    double best = -1.0;
    const std::size_t n = hull.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point2D& p = hull[i];
        const Point2D& q = hull[(i + 1) % n];
        const double dx = q.x - p.x;
        const double dy = q.y - p.y;
        const double e = c * dx - s * dy;
        if (std::fabs(e) < kParallel) continue;
        const double t = ((-dy) * p.x + p.y * dx) / e;
        const double u = (s * p.y + (-p.x) * c) / e;
        if (t >= 0.0 && u >= u_lo && u <= u_hi) best = best < 0.0 ? t : std::max(t, best);
    }
    return best;
}

}  // namespace

std::vector<std::size_t> hull_point_order(const std::vector<Point2D>& points) {
    const SortedItems sorted(points);
    std::vector<std::size_t> order(sorted.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = sorted[i].index;
    return order;
}

std::vector<Point2D> convex_hull_2d(const std::vector<Point2D>& points) {
    if (points.size() <= 1) return points;
    SortedItems order(points);
    std::size_t m = 0;
    const Slot* const sorted = order.distinct_points(points, m);
    std::vector<Point2D> hull;
    if (m <= 2) {
        for (std::size_t i = 0; i < m; ++i) hull.push_back(sorted[i].point);
        return hull;
    }

    // The lower chain, then the upper chain in the same vector: the upper one starts from the
    // lower one's last point (the last sorted point, where both chains meet) and ends at the
    // first sorted point, which the hull already begins with.
    for (std::size_t i = 0; i < m; ++i) push_turning_left(hull, 0, sorted[i].point);
    const std::size_t upper = hull.size() - 1;
    for (std::size_t i = m - 1; i-- > 0;) push_turning_left(hull, upper, sorted[i].point);
    hull.pop_back();
    return hull;
}

double ray_hull_intersection(const std::vector<Point2D>& hull, double position_angle_deg,
                             double fallback_radius_km) {
    if (hull.empty()) return fallback_radius_km;
    const double s = std::sin(position_angle_deg * kDegToRad);
    const double c = std::cos(position_angle_deg * kDegToRad);
    double best = farthest_crossing(hull, s, c, 0.0, 1.0);
    // Rounding can leave a ray aimed at a vertex just outside both edges that meet there (u a
    // hair above 1 on one, a hair below 0 on the next); only a ray that met no edge at all is
    // given the slack, so every ray that met one keeps its distance.
    if (best < 0.0) best = farthest_crossing(hull, s, c, -kEndSlack, 1.0 + kEndSlack);
    return best >= 0.0 ? best : fallback_radius_km;
}

}  // namespace tovra::native
