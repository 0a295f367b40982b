// Convex hull of points of the sky plane and the distance along a ray from the origin to a
// hull's boundary. Points in km from the projected centre of the Moon, x east, y north;
// position angles in degrees from north (+y) through east (+x). Pure functions.
#pragma once

#include <cstddef>
#include <vector>

namespace tovra::native {

namespace lola {

struct Point2D {
    double x = 0.0;
    double y = 0.0;
};

}  // namespace lola

// The order in which the hull takes the points, as indices into `points`: x ascending, then y
// ascending, by number_before (-0 equal to +0, every NaN after every number and equal to every
// other NaN), equal points in the order given.
std::vector<std::size_t> hull_point_order(const std::vector<lola::Point2D>& points);

// Monotone chain over the points in hull_point_order: counter-clockwise from the
// lexicographically smallest point, no collinear middle points; at most one point is returned
// as given, at most two distinct points (all collinear points) as their sorted extremes. Points
// with NaN coordinates give some result built from the input, without failing.
std::vector<lola::Point2D> convex_hull_2d(const std::vector<lola::Point2D>& points);

// The largest distance at which the ray from the origin at position_angle_deg crosses an edge
// of the closed polygon `hull` (edges parallel to the ray within 1e-12 skipped), or
// fallback_radius_km when it crosses none (or the hull is empty).
double ray_hull_intersection(const std::vector<lola::Point2D>& hull, double position_angle_deg,
                             double fallback_radius_km);

}  // namespace tovra::native
