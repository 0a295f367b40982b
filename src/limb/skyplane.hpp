// Projection of a lunar point cloud onto the plane of the sky, and the largest radius per bin of
// position angle. The observer is at distance D km from the Moon's centre along the unit vector
// `observer_dir` (D = +inf: orthographic); `sky_east` and `sky_north` complete an orthonormal
// basis (checked to 1e-12). For a point p in km: depth d = observer_dir . p, east, north,
// projected radius rho = hypot(east, north), position angle atan2(east, north) in degrees from
// north through east. Radii are perspective-equivalent: R = D sin(theta), theta the angle at the
// observer between the centre and the point, so that a sphere of radius R about the centre has
// its limb where the point appears. Errors are std::invalid_argument (std::domain_error where
// noted) whose message is the operation's name followed by a fixed reason.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/vec.hpp"
#include "limb/cloud.hpp"

namespace tovra::native::lola {

// Parallel to the cloud's points.
struct SkyPlaneProjection {
    std::vector<double> east_km;
    std::vector<double> north_km;
    std::vector<double> radius_km;
    std::vector<double> pa_deg;  // [0, 360]
};

// One entry per occupied bin, bins ascending. Bin b covers unwrapped position angles
// [lower + b w, lower + (b + 1) w); its centre (b + 0.5) w + lower is not reduced.
struct SkyPlanePaBinMaxima {
    std::vector<std::uint64_t> bin_indices;
    std::vector<double> bin_centers_unwrapped_deg;
    std::vector<double> radii_km;
    std::vector<std::uint64_t> point_indices;
    std::uint64_t bin_count = 0;
    std::uint64_t admitted_source_point_count = 0;
};

// Most bins an interval may hold.
inline constexpr std::uint64_t kMaxPaBins = 262144;

// Finite, nonzero, unit to 1e-12 and mutually orthogonal to 1e-12, in that order of checks.
void validate_sky_basis(const Vec3& observer_dir, const Vec3& sky_east, const Vec3& sky_north,
                        std::string_view context);
// D > 0, +inf included.
void validate_observer_distance(std::string_view context, double observer_distance_km);
// R for projected radius rho and depth d seen from distance D; rho itself when D is infinite.
// Rescales when rho * D or the line of sight overflows. Throws for a non-finite rho or d, for
// d >= D, and (domain error) for a non-finite result.
double perspective_equivalent_radius(std::string_view context, double rho, double depth,
                                     double observer_distance_km);

}  // namespace tovra::native::lola
