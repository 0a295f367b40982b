#include "limb/cloud.hpp"

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>

#include "core/constants.hpp"

namespace tovra::native::lola {

namespace {

// Survivors of one filter pass, room for every point reserved up front.
struct Survivors {
    std::vector<double> x, y, z;

    explicit Survivors(std::size_t n) {
        x.reserve(n);
        y.reserve(n);
        z.reserve(n);
    }
    void keep(const Vec3& p) {
        x.push_back(p.x);
        y.push_back(p.y);
        z.push_back(p.z);
    }
    LolaPointCloud cloud() && { return LolaPointCloud(std::move(x), std::move(y), std::move(z)); }
};

// The points p of the cloud for which keep(p) holds, as a new cloud in input order.
template <class Keep>
LolaPointCloud filtered(const LolaPointCloud& cloud, Keep keep) {
    const std::vector<double>& x = cloud.get_x();
    const std::vector<double>& y = cloud.get_y();
    const std::vector<double>& z = cloud.get_z();
    Survivors out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const Vec3 p{x[i], y[i], z[i]};
        if (keep(p)) out.keep(p);
    }
    return std::move(out).cloud();
}

// The window is the set of position angles within w of c on the circle. The distance is taken
// modulo a full turn before the fold, so a centre outside [0, 360) is measured correctly; for a
// centre inside it this is the plain fold. A NaN distance (NaN angle, infinite centre) is outside.
bool inside_pa_window(double east, double north, double center_deg, double half_width_deg) {
    double a = std::atan2(east, north) * kRadToDeg;
    if (a < 0.0) a = a + 360.0;
    double delta = std::fmod(std::fabs(a - center_deg), 360.0);
    if (delta > 180.0) delta = 360.0 - delta;
    return half_width_deg >= delta;
}

}  // namespace

LolaPointCloud::LolaPointCloud(std::vector<double> x, std::vector<double> y, std::vector<double> z)
    : x_(std::move(x)), y_(std::move(y)), z_(std::move(z)), count_(x_.size()) {
    if (y_.size() != x_.size() || z_.size() != x_.size()) {
        throw std::invalid_argument("LolaPointCloud: coordinate vectors must have the same size");
    }
}

LolaPointCloud LolaPointCloud::filter_by_visibility(const Vec3& observer_dir) const {
    return filtered(*this, [&](const Vec3& p) { return dot(observer_dir, p) > 0.0; });
}

LolaPointCloud LolaPointCloud::filter_by_position_angle(const Vec3& sky_east, const Vec3& sky_north,
                                                        double center_deg, double half_width_deg) const {
    return filtered(*this, [&](const Vec3& p) {
        const double east = dot(sky_east, p);
        const double north = dot(sky_north, p);
        if (std::fabs(east) < 1e-15 && std::fabs(north) < 1e-15) return false;
        return inside_pa_window(east, north, center_deg, half_width_deg);
    });
}

LolaPointCloud LolaPointCloud::filter_by_radius(const Vec3& sky_east, const Vec3& sky_north,
                                                double min_radius_km) const {
    return filtered(*this, [&](const Vec3& p) {
        const double east = dot(sky_east, p);
        const double north = dot(sky_north, p);
        return min_radius_km <= std::sqrt(east * east + north * north);
    });
}

LolaPointCloud LolaPointCloud::filter_combined(const Vec3& observer_dir, const Vec3& sky_east, const Vec3& sky_north,
                                               double center_deg, double half_width_deg,
                                               double min_radius_km) const {
    return filtered(*this, [&](const Vec3& p) {
        if (dot(observer_dir, p) <= 0.0) return false;
        const double east = dot(sky_east, p);
        const double north = dot(sky_north, p);
        const double r = std::sqrt(east * east + north * north);
        if (min_radius_km > r || r < 1e-15) return false;
        return inside_pa_window(east, north, center_deg, half_width_deg);
    });
}

SphericalCoords LolaPointCloud::to_spherical() const {
    const std::size_t n = x_.size();
    SphericalCoords out;
    out.lon_deg.resize(n);
    out.lat_deg.resize(n);
    out.radius_km.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 p{x_[i], y_[i], z_[i]};
        const double r = p.norm();
        if (r < 1e-15) {
            out.lon_deg[i] = 0.0;
            out.lat_deg[i] = 0.0;
        } else {
            out.lon_deg[i] = std::atan2(p.y, p.x) * kRadToDeg;
            double t = p.z / r;
            if (!(t <= 1.0)) t = 1.0;  // NaN included
            if (t < -1.0) t = -1.0;
            out.lat_deg[i] = std::asin(t) * kRadToDeg;
        }
        out.radius_km[i] = r;
    }
    return out;
}

}  // namespace tovra::native::lola
