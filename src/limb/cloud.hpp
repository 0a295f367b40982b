// Laser-altimeter (LOLA) point cloud of the Moon: three parallel coordinate vectors in km in a
// Moon-centred frame, immutable after construction, so any number of threads may read one cloud
// without a lock. The filters select points on the sky as seen along three caller-given
// directions (`observer_dir` from the Moon's centre towards the observer, `sky_east`,
// `sky_north`), used as given: they need not be unit or orthogonal. Position angles are
// atan2(east, north) in degrees, from north through east. Each filter returns a new cloud
// holding the survivors in input order. The sky-plane projections are in skyplane.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/vec.hpp"

namespace tovra::native::lola {

// Longitude in [-180, 180] and latitude in [-90, 90] in degrees, radius in km, one entry per
// point of the cloud in its order.
struct SphericalCoords {
    std::vector<double> lon_deg;
    std::vector<double> lat_deg;
    std::vector<double> radius_km;
};

struct SkyPlaneProjection;
struct SkyPlanePaBinMaxima;

class LolaPointCloud {
public:
    LolaPointCloud() = default;
    // Copies the coordinates; throws std::invalid_argument
    // "LolaPointCloud: coordinate vectors must have the same size" when the lengths differ.
    LolaPointCloud(std::vector<double> x, std::vector<double> y, std::vector<double> z);

    std::uint64_t size() const { return count_; }
    const std::vector<double>& get_x() const { return x_; }
    const std::vector<double>& get_y() const { return y_; }
    const std::vector<double>& get_z() const { return z_; }

    // Points with observer_dir . p > 0 (a NaN product drops the point).
    LolaPointCloud filter_by_visibility(const Vec3& observer_dir) const;
    // Points whose position angle lies within half_width_deg of center_deg on the circle; a
    // point with both |east| and |north| below 1e-15 has no position angle and is dropped.
    LolaPointCloud filter_by_position_angle(const Vec3& sky_east, const Vec3& sky_north, double center_deg,
                                            double half_width_deg) const;
    // Points with min_radius_km <= sqrt(east*east + north*north); a NaN radius drops the point.
    LolaPointCloud filter_by_radius(const Vec3& sky_east, const Vec3& sky_north, double min_radius_km) const;
    // Visibility, radius (also dropping projected radii below 1e-15) and position angle at once;
    // here a NaN depth or radius does not drop the point, only a NaN position angle does.
    LolaPointCloud filter_combined(const Vec3& observer_dir, const Vec3& sky_east, const Vec3& sky_north,
                                   double center_deg, double half_width_deg, double min_radius_km) const;
    SphericalCoords to_spherical() const;

    // Defined in skyplane.cpp.
    SkyPlaneProjection project_to_sky_plane(const Vec3& observer_dir, const Vec3& sky_east, const Vec3& sky_north,
                                            double observer_distance_km) const;
    SkyPlanePaBinMaxima project_max_radius_per_pa_bin(const Vec3& observer_dir, const Vec3& sky_east,
                                                      const Vec3& sky_north, double pa_lower_unwrapped_deg,
                                                      double pa_upper_unwrapped_deg, double bin_width_deg,
                                                      double observer_distance_km,
                                                      std::optional<double> raw_radius_min_km,
                                                      std::optional<double> raw_radius_max_km) const;

private:
    std::vector<double> x_;
    std::vector<double> y_;
    std::vector<double> z_;
    std::uint64_t count_ = 0;
};

}  // namespace tovra::native::lola
