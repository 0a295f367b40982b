// The Moon's penumbral cone at one instant against the WGS-84 ellipsoid: the two row layouts and
// their checks, the clearance of a site inside a cone, the cone's generator lines, where one
// generator meets the ellipsoid, and the lawful azimuth interval (the arc of generator azimuths
// whose lines pierce the ellipsoid).
//
// Lengths in km in an Earth-fixed (ITRF) frame whose z axis is the polar axis; generator azimuths
// in radians, measured from U towards V around the axis; latitudes and longitudes in degrees.
// Stateless: every function works on its arguments alone and may run without the interpreter.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "core/constants.hpp"

namespace tovra::native {

// P (plane point, km), A (unit axis), m (cone radius at P, km), k (radius change per km along A).
// A point at axial coordinate s lies on the cone when its distance from the axis is m + k*s.
using ShadowRow = std::array<double, 8>;

// A ShadowRow followed by t (the Moon's axial coordinate, km: Earth intersections count only
// beyond it) and the unit vectors U and V across the axis. This is the native order; Python
// hands the row over as P, A, t, m, k, U, V (see basis_row_from_python).
using BasisShadowRow = std::array<double, 15>;

namespace shadow_index {
inline constexpr std::size_t P = 0;  // P.x, P.y, P.z
inline constexpr std::size_t A = 3;  // A.x, A.y, A.z
inline constexpr std::size_t m = 6;
inline constexpr std::size_t k = 7;
inline constexpr std::size_t t = 8;
inline constexpr std::size_t U = 9;   // U.x, U.y, U.z
inline constexpr std::size_t V = 12;  // V.x, V.y, V.z
}  // namespace shadow_index

// WGS-84 squared semi-axes, km^2 (a = 6378.137 km, b = a*(1 - 1/298.257223563)).
inline constexpr double kWgs84A2Km2 = 40680631.59076899;
inline constexpr double kWgs84B2Km2 = 40408299.98466144;

// The point where one generator meets the ellipsoid.
struct PenumbralEnvelopeCandidate {
    double azimuth_rad = 0.0;                      // in [0, 2*pi)
    std::array<double, 3> xyz_itrf_km{};           // the intersection point
    double latitude_deg = 0.0;                     // geodetic
    double longitude_deg = 0.0;                    // in [-180, 180)
    double signed_half_chord_sq_km2 = 0.0;         // negative for a line that only grazes
};

// (start, end) in radians with start < end; full_circle is 1.0 when every generator pierces.
struct LawfulAzimuthInterval {
    double start = 0.0;
    double end = 0.0;
    double full_circle = 0.0;
};

// A generator line X(lambda) = Q + lambda*G, lambda being the axial coordinate of X.
struct ConeGenerator {
    std::array<double, 3> Q{};
    std::array<double, 3> G{};
};

// The Python order P, A, t, m, k, U, V brought into the native order.
BasisShadowRow basis_row_from_python(const std::array<double, 15>& python_row) noexcept;

// Throw std::invalid_argument with the first failing check's message.
void validate_shadow_row(const ShadowRow& row);
void validate_shadow_row_with_basis(const BasisShadowRow& row);

// (k*s + m) - distance of the site from the axis, s being the site's axial coordinate: positive
// inside the cone. No checks: non-finite input gives a non-finite result.
double shadow_clearance(const std::array<double, 3>& site, const ShadowRow& row) noexcept;

// fmod(x, 2*pi), plus 2*pi when negative: in [0, 2*pi], 2*pi only for a tiny negative x.
double wrap_two_pi(double x) noexcept;

ConeGenerator cone_generator(const BasisShadowRow& row, double azimuth) noexcept;

// Square of half the chord that the generator of `azimuth` cuts from the ellipsoid, km^2;
// negative when the line misses. Throws std::runtime_error when the direction is degenerate.
double signed_half_chord_sq(const BasisShadowRow& row, double azimuth);

// The first intersection of the generator at or beyond t, or nothing when the line misses
// (by more than the grazing tolerance) or meets the ellipsoid only before t. Throws
// std::runtime_error when the chosen intersection lies within the Moon's radius beyond t.
std::optional<PenumbralEnvelopeCandidate> envelope_candidate_at(const BasisShadowRow& row, double azimuth);

// The golden-section minimum of `score` over [lo, hi] after a fixed 56 steps; ties keep the lower
// part. `score` is any callable from double to double, called once per step after two at the start.
template <class Score>
double golden_section_minimize(Score&& score, double lo, double hi) {
    constexpr double phi = 0.6180339887498949;
    double c = hi - phi * (hi - lo);
    double d = lo + phi * (hi - lo);
    double gc = score(c);
    double gd = score(d);
    for (int step = 0; step < 56; ++step) {
        if (gc <= gd) {
            hi = d;
            d = c;
            gd = gc;
            c = hi - phi * (hi - lo);
            gc = score(c);
        } else {
            lo = c;
            c = d;
            gc = gd;
            d = lo + phi * (hi - lo);
            gd = score(d);
        }
    }
    return (lo + hi) / 2;
}

// (azimuth in [0, 2*pi), S there) of the largest (maximum) or smallest signed half chord.
std::pair<double, double> half_chord_extremum(const BasisShadowRow& row, bool maximum);

// Where the signed half chord falls to zero walking from `start` (where it is positive) in
// `direction` (+1.0 or -1.0): in (start - 2*pi, start] backwards, [start, start + 2*pi) forwards.
// `minimum` is the azimuth of the smallest half chord: when whole-degree steps find no miss, the
// root is sought between `start` and it instead.
double limb_endpoint(const BasisShadowRow& row, double start, double direction, double minimum);

// Depends on the cone and the ellipsoid alone (t plays no part).
LawfulAzimuthInterval lawful_azimuth_interval(const BasisShadowRow& row);

}  // namespace tovra::native
