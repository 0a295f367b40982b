// Element-wise operations on parallel columns of a lunar point cloud (x, y, z in km, or
// longitude and latitude in degrees with a radius in km), position-angle binning, the largest
// radius per bin and the bin-then-radius sort. Columns are parallel by index; every function
// returns new columns; each three-column function also fills given columns instead, reusing
// their capacity (the items are the same; `out` is none of the inputs). Pure functions: no state, no Python.
#pragma once

#include <cstdint>
#include <vector>

#include "core/vec.hpp"

namespace tovra::native {

namespace lola {

// The largest radius of each distinct bin and the index of the item that has it; parallel.
struct MaxPerBin {
    std::vector<std::int32_t> bins;
    std::vector<double> radii_km;
    std::vector<std::uint64_t> point_indices;
};

}  // namespace lola

struct Columns3 {
    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> c;
};

// Throws std::invalid_argument "LOLA: Coordinate vectors must have the same size" unless the
// three columns have one length. The three-column functions below check it first; so do the
// two bin-column functions with check_bin_columns.
void check_same_size(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& z);
// Throws std::invalid_argument "LOLA: bin_indices and radius_km must have the same size".
void check_bin_columns(const std::vector<std::int32_t>& bins, const std::vector<double>& radius_km);

// Unit vectors; a vector shorter than 1e-15 becomes (0, 0, 0).
Columns3 normalize_vectors_bulk(const std::vector<double>& x, const std::vector<double>& y,
                                const std::vector<double>& z);
void normalize_vectors_bulk(const std::vector<double>& x, const std::vector<double>& y,
                            const std::vector<double>& z,
                            Columns3& out);
// p . reference, as (x*r.x + y*r.y) + z*r.z.
std::vector<double> dot_product_bulk(const std::vector<double>& x, const std::vector<double>& y,
                                     const std::vector<double>& z, const Vec3& reference);
// p x reference.
Columns3 cross_product_bulk(const std::vector<double>& x, const std::vector<double>& y,
                            const std::vector<double>& z, const Vec3& reference);
void cross_product_bulk(const std::vector<double>& x, const std::vector<double>& y,
                        const std::vector<double>& z, const Vec3& reference,
                        Columns3& out);
// p - (p . n) n; the normal is used as given (orthogonal projection only for a unit normal).
Columns3 project_onto_plane_bulk(const std::vector<double>& x, const std::vector<double>& y,
                                 const std::vector<double>& z, const Vec3& plane_normal);
void project_onto_plane_bulk(const std::vector<double>& x, const std::vector<double>& y,
                             const std::vector<double>& z, const Vec3& plane_normal,
                             Columns3& out);
// Longitude in [-180, 180] and latitude in degrees, radius in the input's unit; a point
// closer than 1e-15 to the origin gives (0, 0, radius).
Columns3 cartesian_to_spherical_bulk(const std::vector<double>& x, const std::vector<double>& y,
                                     const std::vector<double>& z);
void cartesian_to_spherical_bulk(const std::vector<double>& x, const std::vector<double>& y,
                                 const std::vector<double>& z,
                                 Columns3& out);
Columns3 spherical_to_cartesian_bulk(const std::vector<double>& lon_deg, const std::vector<double>& lat_deg,
                                     const std::vector<double>& radius_km);
void spherical_to_cartesian_bulk(const std::vector<double>& lon_deg, const std::vector<double>& lat_deg,
                                 const std::vector<double>& radius_km,
                                 Columns3& out);
// Longitudes into [-180, 180).
std::vector<double> normalize_longitude_bulk(const std::vector<double>& lon_deg);
// The offset pa - target reduced into (-180, 180], divided by the bin width and rounded half
// away from zero. Throws std::invalid_argument "bin_by_position_angle: offset and bin must be
// finite and within the 32-bit range" for a non-finite offset, a quotient that is not a number
// or a bin outside the signed 32-bit range.
std::vector<std::int32_t> bin_by_position_angle(const std::vector<double>& pa_deg, double target_pa_deg,
                                                double bin_width_deg);
// One entry per distinct bin, in unspecified order: the first strictly largest radius of the
// bin (a NaN neither replaces nor is replaced).
lola::MaxPerBin select_max_radius_per_bin(const std::vector<std::int32_t>& bin_indices,
                                          const std::vector<double>& radius_km);
// The item indices sorted stably by bin, then radius (NaN radii after every number).
std::vector<std::uint64_t> lexsort_by_bin_and_radius(const std::vector<std::int32_t>& bin_indices,
                                                     const std::vector<double>& radius_km);

// The strict weak order the sorts use on doubles: <, with every NaN after every number and
// equivalent to every other NaN; -0 and +0 are equivalent.
inline bool number_before(double a, double b) { return a < b || (b != b && a == a); }

}  // namespace tovra::native
