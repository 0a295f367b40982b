// Bulk column operations of the lunar limb. Each point is taken from the columns as a Vec3 and goes
// through the vector arithmetic of core/vec.hpp: dot products (a.x*b.x + a.y*b.y) + a.z*b.z and
// lengths sqrt((x*x + y*y) + z*z), in exactly that order.
#include "limb/bulk.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "core/constants.hpp"

namespace tovra::native {

namespace {

// Below this length a vector has no direction.
constexpr double kTinyLength = 1e-15;

// `out` as n items of zeros, its columns' capacity kept.
void zeroed(Columns3& out, std::size_t n) {
    // assign replaces the contents with n zeros and reuses the existing capacity when it is large
    // enough, so a reused output column of at least n items is not reallocated. Points that the
    // loops skip keep these zeros.
    out.a.assign(n, 0.0);
    out.b.assign(n, 0.0);
    out.c.assign(n, 0.0);
}

// No bounds check: the caller must have checked that the three columns have one length and that i
// is below it.
Vec3 point_at(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z,
              std::size_t i) {
    return {x[i], y[i], z[i]};
}

// out must already hold more than i items in each column, which zeroed guarantees.
void put(Columns3& out, std::size_t i, const Vec3& v) {
    out.a[i] = v.x;
    out.b[i] = v.y;
    out.c[i] = v.z;
}

}  // namespace

void check_same_size(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z) {
    // Only lengths are compared; three empty columns pass and give empty results.
    if (y.size() != x.size() || z.size() != x.size())
        throw std::invalid_argument("LOLA: Coordinate vectors must have the same size");
}

void check_bin_columns(const std::vector<std::int32_t>& bins, const std::vector<double>& radius_km) {
    if (bins.size() != radius_km.size())
        throw std::invalid_argument("LOLA: bin_indices and radius_km must have the same size");
}

void normalize_vectors_bulk(const std::vector<double>& x, const std::vector<double>& y,
                            const std::vector<double>& z, Columns3& out) {
    // Checked here as well as in the bindings, so a direct caller of this overload gets the same
    // guarantee that point_at stays in range.
    check_same_size(x, y, z);
    zeroed(out, x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const Vec3 p = point_at(x, y, z, i);
        const double length = p.norm();
        // Example: (1e-16, 0, 0) has length 1e-16 and stays zero. A NaN length fails the
        // comparison, so a point with a NaN component is divided and comes out as NaNs.
        if (length < kTinyLength) continue;  // stays (0, 0, 0)
        put(out, i, divided(p, length));
    }
}

// The value-returning overloads only wrap the filling ones, so both give the same items.
Columns3 normalize_vectors_bulk(const std::vector<double>& x, const std::vector<double>& y,
                                const std::vector<double>& z) {
    Columns3 out;
    normalize_vectors_bulk(x, y, z, out);
    return out;
}

std::vector<double> dot_product_bulk(const std::vector<double>& x, const std::vector<double>& y,
                                     const std::vector<double>& z, const Vec3& reference) {
    check_same_size(x, y, z);
    // Every item is written by the loop, so a sized vector needs no further zeroing.
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = dot(point_at(x, y, z, i), reference);
    return out;
}

void cross_product_bulk(const std::vector<double>& x, const std::vector<double>& y,
                        const std::vector<double>& z, const Vec3& r, Columns3& out) {
    check_same_size(x, y, z);
    zeroed(out, x.size());
    for (std::size_t i = 0; i < x.size(); ++i) put(out, i, cross(point_at(x, y, z, i), r));
}

Columns3 cross_product_bulk(const std::vector<double>& x, const std::vector<double>& y,
                            const std::vector<double>& z, const Vec3& r) {
    Columns3 out;
    cross_product_bulk(x, y, z, r, out);
    return out;
}

void project_onto_plane_bulk(const std::vector<double>& x, const std::vector<double>& y,
                             const std::vector<double>& z, const Vec3& n, Columns3& out) {
    check_same_size(x, y, z);
    zeroed(out, x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const Vec3 p = point_at(x, y, z, i);
        // The normal is not normalized. Example: n = (0, 0, 2) and p = (1, 1, 1) give p . n = 2,
        // then 2n = (0, 0, 4), so the result is (1, 1, -3) rather than (1, 1, 0).
        put(out, i, subtract(p, scaled(dot(p, n), n)));
    }
}

Columns3 project_onto_plane_bulk(const std::vector<double>& x, const std::vector<double>& y,
                                 const std::vector<double>& z, const Vec3& n) {
    Columns3 out;
    project_onto_plane_bulk(x, y, z, n, out);
    return out;
}

void cartesian_to_spherical_bulk(const std::vector<double>& x, const std::vector<double>& y,
                                 const std::vector<double>& z, Columns3& out) {
    check_same_size(x, y, z);
    zeroed(out, x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const Vec3 p = point_at(x, y, z, i);
        const double rho = p.norm();
        // The radius is written before the early exit, so a point near the origin still reports
        // its length.
        out.c[i] = rho;
        if (rho < kTinyLength) continue;  // longitude and latitude stay 0
        // Rounding can push |z / rho| slightly past 1, where asin returns NaN, hence the clamp. A
        // NaN ratio also becomes 1. Example: p = (0, 0, inf) gives rho = inf and t = inf/inf =
        // NaN, which is clamped to 1, so the latitude is 90 and atan2(0, 0) gives longitude 0.
        double t = p.z / rho;
        if (!(t <= 1.0)) t = 1.0;  // a NaN ratio counts as 1
        if (t < -1.0) t = -1.0;
        out.a[i] = std::atan2(p.y, p.x) * kRadToDeg;
        out.b[i] = std::asin(t) * kRadToDeg;
    }
}

Columns3 cartesian_to_spherical_bulk(const std::vector<double>& x, const std::vector<double>& y,
                                     const std::vector<double>& z) {
    Columns3 out;
    cartesian_to_spherical_bulk(x, y, z, out);
    return out;
}

void spherical_to_cartesian_bulk(const std::vector<double>& lon_deg, const std::vector<double>& lat_deg,
                                 const std::vector<double>& radius_km, Columns3& out) {
    check_same_size(lon_deg, lat_deg, radius_km);
    zeroed(out, lon_deg.size());
    for (std::size_t i = 0; i < lon_deg.size(); ++i) {
        const double lambda = lon_deg[i] * kDegToRad;
        const double phi = lat_deg[i] * kDegToRad;
        const double r = radius_km[i];
        // cos(phi) * r is formed first, in this fixed order. Example: longitude 90, latitude 0, r
        // = 1737.4 gives a = cos(pi/2 as a double) * 1737.4, about 1.06e-13, not exactly 0.
        out.a[i] = std::cos(lambda) * (std::cos(phi) * r);
        out.b[i] = std::sin(lambda) * (std::cos(phi) * r);
        out.c[i] = std::sin(phi) * r;
    }
}

Columns3 spherical_to_cartesian_bulk(const std::vector<double>& lon_deg, const std::vector<double>& lat_deg,
                                     const std::vector<double>& radius_km) {
    Columns3 out;
    spherical_to_cartesian_bulk(lon_deg, lat_deg, radius_km, out);
    return out;
}

std::vector<double> normalize_longitude_bulk(const std::vector<double>& lon_deg) {
    std::vector<double> out(lon_deg.size());
    for (std::size_t i = 0; i < lon_deg.size(); ++i) {
        // fmod keeps the sign of its dividend, and a negative remainder is shifted up by 360.
        // Example: -190 gives fmod(-10, 360) = -10, then 350, then 170. An input of 180 gives 0
        // and then -180, so the results lie in [-180, 180). A -0 remainder fails b < 0.0 and also
        // gives -180.
        const double b = std::fmod(lon_deg[i] + 180.0, 360.0);
        out[i] = (b < 0.0 ? b + 360.0 : b) - 180.0;
    }
    return out;
}

std::vector<std::int32_t> bin_by_position_angle(const std::vector<double>& pa_deg, double target_pa_deg,
                                                double bin_width_deg) {
    std::vector<std::int32_t> out(pa_deg.size());
    for (std::size_t i = 0; i < pa_deg.size(); ++i) {
        // One exact reduction instead of stepping by whole turns, which would never end for an
        // infinite offset; the same result wherever the stepping is exact.
        double c = std::fmod(pa_deg[i] - target_pa_deg, 360.0);
        // The fmod result lies in (-360, 360), and these two shifts bring it into (-180, 180].
        // Example: pa 350 and target 10 give 340, then -20; with a width of 5, q = -4 and the bin
        // is -4.
        if (c > 180.0) c -= 360.0;
        if (c <= -180.0) c += 360.0;
        const double q = c / bin_width_deg;
        // Example: c = 2.5 with a width of 5 gives q = 0.5 and bin 1; q = -0.5 gives bin -1.
        const double bin = std::round(q);  // halves away from zero
        // An infinite or NaN pa or target makes c NaN. A zero width makes q NaN when c is 0 and
        // infinite otherwise. The negated range test also rejects a NaN bin. A throw abandons the
        // whole column.
        if (std::isnan(c) || std::isnan(q) || !(bin >= -2147483648.0 && bin <= 2147483647.0)) {
            throw std::invalid_argument(
                "bin_by_position_angle: offset and bin must be finite and within the 32-bit range");
        }
        // The cast is exact: bin is a whole number inside the int32 range.
        out[i] = static_cast<std::int32_t>(bin);
    }
    return out;
}

lola::MaxPerBin select_max_radius_per_bin(const std::vector<std::int32_t>& bin_indices,
                                          const std::vector<double>& radius_km) {
    check_bin_columns(bin_indices, radius_km);
    struct Best {
        double radius;
        std::uint64_t index;
    };
    std::unordered_map<std::int32_t, Best> best;
    best.max_load_factor(1.0f);
    for (std::size_t i = 0; i < bin_indices.size(); ++i) {
        // try_emplace stores the first item of each bin, and later items can only replace it.
        // Example: bins [3, 3, 3] with radii [5, NaN, 5] keep (5, index 0); a NaN first radius is
        // kept, because nothing compares greater than it.
        const auto [entry, inserted] = best.try_emplace(bin_indices[i], Best{radius_km[i], i});
        // Strictly greater only: equal radii keep the lower index, and a NaN on either side
        // never replaces.
        if (!inserted && radius_km[i] > entry->second.radius) entry->second = Best{radius_km[i], i};
    }
    lola::MaxPerBin out;
    out.bins.reserve(best.size());
    out.radii_km.reserve(best.size());
    out.point_indices.reserve(best.size());
    // The output follows the hash map's iteration order, so the three columns stay parallel but
    // their order is unspecified.
    for (const auto& [bin, entry] : best) {
        out.bins.push_back(bin);
        out.radii_km.push_back(entry.radius);
        out.point_indices.push_back(entry.index);
    }
    return out;
}

std::vector<std::uint64_t> lexsort_by_bin_and_radius(const std::vector<std::int32_t>& bin_indices,
                                                     const std::vector<double>& radius_km) {
    check_bin_columns(bin_indices, radius_km);
    std::vector<std::uint64_t> order(bin_indices.size());
    std::iota(order.begin(), order.end(), std::uint64_t{0});
    // stable_sort keeps index order among items with equal bins and equivalent radii. Example:
    // bins [1, 0, 1] with radii [2, 9, NaN] give [1, 0, 2], because bin 0 comes first and the NaN
    // radius sorts last within bin 1.
    std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
        if (bin_indices[a] != bin_indices[b]) return bin_indices[a] < bin_indices[b];
        return number_before(radius_km[a], radius_km[b]);
    });
    return order;
}

}  // namespace tovra::native
