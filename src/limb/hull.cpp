// Convex hull (Andrew's monotone chain) and ray-hull distance on the sky plane.
#include "limb/hull.hpp"

#include <algorithm>
#include <cmath>

#include "core/constants.hpp"
#include "limb/bulk.hpp"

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

// Appends p after popping every point that would make a turn that is not strictly left.
void push_turning_left(std::vector<Point2D>& chain, const Point2D& p) {
    while (chain.size() >= 2 && cross(chain[chain.size() - 2], chain.back(), p) <= 0.0) chain.pop_back();
    chain.push_back(p);
}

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

std::vector<Point2D> convex_hull_2d(const std::vector<Point2D>& points) {
    if (points.size() <= 1) return points;
    std::vector<Point2D> sorted = points;
    // A strict weak order even with NaN coordinates (undefined behaviour for the sort
    // otherwise); stable, so of two equal points (0 and -0 alike) the earlier one is kept.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Point2D& a, const Point2D& b) {
        if (number_before(a.x, b.x)) return true;
        if (number_before(b.x, a.x)) return false;
        return number_before(a.y, b.y);
    });
    sorted.erase(std::unique(sorted.begin(), sorted.end(),
                             [](const Point2D& a, const Point2D& b) { return a.x == b.x && a.y == b.y; }),
                 sorted.end());
    if (sorted.size() <= 2) return sorted;

    std::vector<Point2D> lower;
    std::vector<Point2D> upper;
    lower.reserve(sorted.size());
    upper.reserve(sorted.size());
    for (const Point2D& p : sorted) push_turning_left(lower, p);
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) push_turning_left(upper, *it);
    // Each chain holds at least its first and last point, so both drops are safe.
    lower.pop_back();
    upper.pop_back();
    lower.insert(lower.end(), upper.begin(), upper.end());
    return lower;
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
