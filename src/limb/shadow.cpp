// Shadow rows and the cone against WGS-84. Sums and products are formed in the order written;
// the ellipsoid discriminant is the one fused multiply-add, taken explicitly.
#include "limb/shadow.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/vec.hpp"

namespace tovra::native {

namespace {

using Triple = std::array<double, 3>;

Vec3 vec3_of(const Triple& v) noexcept { return {v[0], v[1], v[2]}; }

// Reads three consecutive entries from `first`, so `first` must be one of the vector offsets P, A,
// U or V.
Vec3 vec3_at(const double* row, std::size_t first) noexcept { return {row[first], row[first + 1], row[first + 2]}; }

// l, o and q of the line Q + lambda*G against (X^2 + Y^2)/a^2 + Z^2/b^2 = 1, and its
// discriminant Phi: the line meets the ellipsoid at lambda = -o/l +- sqrt(Phi).
struct LineAgainstEllipsoid {
    double l;
    double o;
    double q;
    double phi;
};

// Putting Q + lambda*G into the ellipsoid gives l*lambda^2 + 2*o*lambda + (q - 1) = 0, whose roots
// are (-o +- sqrt(o^2 - l*(q - 1)))/l, that is -o/l +- sqrt(Phi) with Phi = (o^2 - l*(q - 1))/l^2.
LineAgainstEllipsoid line_against_ellipsoid(const ConeGenerator& line) {
    const Triple& Q = line.Q;
    const Triple& G = line.G;
    const double l = (G[0] * G[0] + G[1] * G[1]) / kWgs84A2Km2 + (G[2] * G[2]) / kWgs84B2Km2;
    // l is a sum of squares over positive constants, never negative; the test rejects zero (G zero
    // or its squares underflowing), overflow and NaN, so Phi below is never formed from such an l.
    if (!(l > 0.0) || !std::isfinite(l)) {
        throw std::runtime_error("ellipsoid-intersection line has no finite direction");
    }
    const double o = (G[0] * Q[0] + G[1] * Q[1]) / kWgs84A2Km2 + (G[2] * Q[2]) / kWgs84B2Km2;
    const double q = (Q[0] * Q[0] + Q[1] * Q[1]) / kWgs84A2Km2 + (Q[2] * Q[2]) / kWgs84B2Km2;
    // Phi below zero means the line misses and zero that it touches; o*o - l*(q - 1) is rounded
    // once by the fused multiply-add before the division.
    const double phi = std::fma(-l, q - 1.0, o * o) / (l * l);
    return {l, o, q, phi};
}

double squared_length(const Triple& v) noexcept { return dot(vec3_of(v), vec3_of(v)); }

// The signed half chord at wrap_two_pi(x), as the searches evaluate it.
double half_chord_at_wrapped(const BasisShadowRow& row, double x) {
    return signed_half_chord_sq(row, wrap_two_pi(x));
}

// The azimuth x as the start plus an offset in [-pi, pi), then moved a turn onto the side walked:
// in (start - 2*pi, start] walking backwards, [start, start + 2*pi) forwards.
double onto_walked_side(double x, double start, double direction) noexcept {
    // fmod keeps the sign of its first argument, so a negative remainder is lifted a turn before
    // the shift to [-pi, pi). Example: start 1, x = 1 + 3*pi/2: (5*pi/2) mod 2*pi = pi/2, minus pi
    // gives -pi/2; forwards it becomes 3*pi/2, backwards it stays -pi/2.
    double delta = std::fmod(x - start + kPi, kTwoPi);
    if (delta < 0.0) delta += kTwoPi;
    delta -= kPi;
    if (direction < 0.0 && delta > 0.0) delta -= kTwoPi;
    if (direction > 0.0 && delta < 0.0) delta += kTwoPi;
    return start + delta;
}

}  // namespace

// Copying the whole row keeps P, A, U and V, which sit at the same positions in both orders; only
// the scalars at 6 to 8 move: t from 6 to 8, m from 7 to 6, k from 8 to 7.
BasisShadowRow basis_row_from_python(const std::array<double, 15>& python_row) noexcept {
    BasisShadowRow row = python_row;
    row[shadow_index::t] = python_row[6];
    row[shadow_index::m] = python_row[7];
    row[shadow_index::k] = python_row[8];
    return row;
}

// Checks only P, A, m and k, in that order; the 1e-12 tolerance applies to the squared length of
// A.
void validate_shadow_row(const ShadowRow& row) {
    const Vec3 P = vec3_at(row.data(), shadow_index::P);
    const Vec3 A = vec3_at(row.data(), shadow_index::A);
    if (!all_finite(P)) throw std::invalid_argument("penumbral shadow plane point must be finite");
    if (!all_finite(A)) throw std::invalid_argument("penumbral shadow axis must be finite");
    const double n = dot(A, A);
    if (!std::isfinite(n) || std::fabs(n - 1.0) > 1e-12) {
        throw std::invalid_argument("penumbral shadow axis must be unit length");
    }
    if (!std::isfinite(row[shadow_index::m]) || !std::isfinite(row[shadow_index::k])) {
        throw std::invalid_argument("penumbral shadow cone terms must be finite");
    }
}

void validate_shadow_row_with_basis(const BasisShadowRow& row) {
    ShadowRow plain;
    // The native order begins with the ShadowRow layout, so its first eight entries are the plain
    // row.
    std::copy_n(row.begin(), plain.size(), plain.begin());
    validate_shadow_row(plain);
    if (!std::isfinite(row[shadow_index::t])) {
        throw std::invalid_argument("penumbral shadow axis projection must be finite");
    }
    const Vec3 A = vec3_at(row.data(), shadow_index::A);
    const Vec3 U = vec3_at(row.data(), shadow_index::U);
    const Vec3 V = vec3_at(row.data(), shadow_index::V);
    // Finite vectors give finite dot products here (an overflowing square fails unit length),
    // so the tolerance tests below never see a NaN.
    const auto check_basis_vector = [&A](const Vec3& W) {
        if (!all_finite(W)) throw std::invalid_argument("penumbral shadow basis must be finite");
        if (std::fabs(dot(W, W) - 1.0) > 1e-12) {
            throw std::invalid_argument("penumbral shadow basis must be unit length");
        }
        if (std::fabs(dot(W, A)) > 1e-12) {
            throw std::invalid_argument("penumbral shadow basis must be axis-orthogonal");
        }
    };
    check_basis_vector(U);
    check_basis_vector(V);
    if (std::fabs(dot(U, V)) > 1e-12) throw std::invalid_argument("penumbral shadow basis must be orthogonal");
}

// Removing the axial component s*A from d leaves the perpendicular from the axis to the site.
// Example: P at the origin, A = (0, 0, 1), m = 10, k = 0.01, site (3, 4, 100): s = 100, distance
// 5, cone radius 11, clearance 6.
double shadow_clearance(const std::array<double, 3>& site, const ShadowRow& row) noexcept {
    const Vec3 P = vec3_at(row.data(), shadow_index::P);
    const Vec3 A = vec3_at(row.data(), shadow_index::A);
    const Vec3 d = subtract(vec3_of(site), P);
    const double s = dot(d, A);
    const double distance = subtract(d, scaled(s, A)).norm();
    return (row[shadow_index::k] * s + row[shadow_index::m]) - distance;
}

double wrap_two_pi(double x) noexcept {
    const double y = std::fmod(x, kTwoPi);
    return y < 0.0 ? y + kTwoPi : y;
}

// r = cos*U + sin*V is a unit vector across the axis for a validated row, so Q + lambda*G = P +
// lambda*A + (m + k*lambda)*r: axial coordinate lambda at distance m + k*lambda from the axis, a
// point on the cone.
ConeGenerator cone_generator(const BasisShadowRow& row, double azimuth) noexcept {
    const double theta = wrap_two_pi(azimuth);
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double m = row[shadow_index::m];
    const double k = row[shadow_index::k];
    ConeGenerator line;
    for (std::size_t i = 0; i < 3; ++i) {
        const double r = c * row[shadow_index::U + i] + s * row[shadow_index::V + i];
        line.Q[i] = row[shadow_index::P + i] + m * r;
        line.G[i] = row[shadow_index::A + i] + k * r;
    }
    return line;
}

double signed_half_chord_sq(const BasisShadowRow& row, double azimuth) {
    const ConeGenerator line = cone_generator(row, azimuth);
    const LineAgainstEllipsoid hit = line_against_ellipsoid(line);
    // The roots lie sqrt(Phi) on either side of -o/l in lambda, and a step in lambda moves the
    // point |G| times as far, so |G|^2*Phi is the squared half chord in km^2 with Phi's sign kept.
    return squared_length(line.G) * hit.phi;
}

std::optional<PenumbralEnvelopeCandidate> envelope_candidate_at(const BasisShadowRow& row, double azimuth) {
    const double theta = wrap_two_pi(azimuth);
    const ConeGenerator line = cone_generator(row, theta);
    const LineAgainstEllipsoid hit = line_against_ellipsoid(line);
    // Phi from -1e-6 up to 0 counts as a grazing line: the clamp below makes both roots -o/l, the
    // tangent point.
    if (hit.phi < -1e-6) return std::nullopt;

    const double t = row[shadow_index::t];
    const double u = -hit.o / hit.l;
    const double v = std::sqrt(std::max(hit.phi, 0.0));
    const double near = u - v;
    const double far = u + v;
    double lambda;
    // The near root is taken when it already lies at or beyond t, otherwise the far root; when
    // both lie before t there is no candidate.
    if (near >= t) {
        lambda = near;
    } else if (far >= t) {
        lambda = far;
    } else {
        return std::nullopt;
    }
    // The Moon's own radius: an intersection that close to t is not on the Earth's side.
    if (lambda - t <= 1737.4) {
        throw std::runtime_error("penumbral generator has no physical Earth intersection beyond the Moon");
    }

    PenumbralEnvelopeCandidate candidate;
    candidate.azimuth_rad = theta;
    Triple& X = candidate.xyz_itrf_km;
    for (std::size_t i = 0; i < 3; ++i) X[i] = line.Q[i] + lambda * line.G[i];
    const double rho = std::hypot(X[0], X[1]);
    if (rho == 0.0) {
        candidate.longitude_deg = 0.0;
    } else {
        // Shifting by 180 before the remainder and back after it maps atan2's [-180, 180] onto
        // [-180, 180): an angle of exactly 180 gives fmod(360, 360) = 0, so -180.
        double L = std::fmod(std::atan2(X[1], X[0]) * kRadToDeg + 180.0, 360.0);
        if (L < 0.0) L += 360.0;
        candidate.longitude_deg = L - 180.0;
    }
    // Geodetic latitude of a point on the ellipsoid: its normal is (x/a^2, y/a^2, z/b^2).
    candidate.latitude_deg = std::atan2(X[2] / kWgs84B2Km2, rho / kWgs84A2Km2) * kRadToDeg;
    candidate.signed_half_chord_sq_km2 = squared_length(line.G) * hit.phi;
    return candidate;
}

std::pair<double, double> half_chord_extremum(const BasisShadowRow& row, bool maximum) {
    // The whole-degree scan lets the golden-section search work on a two-degree bracket around the
    // best sample instead of the full circle; strict comparisons keep the first of equal samples.
    std::array<double, 360> samples;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = signed_half_chord_sq(row, static_cast<double>(i) * kDegToRad);
        if (!std::isfinite(samples[i])) throw std::runtime_error("penumbral azimuth objective must remain finite");
    }
    std::size_t h = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (maximum ? samples[i] > samples[h] : samples[i] < samples[h]) h = i;
    }
    // The signed cast lets the bracket start below 0 when h is 0, giving [-pi/180, pi/180]; every
    // probe is wrapped, and so is the result below.
    const double lo = static_cast<double>(static_cast<long>(h) - 1) * kDegToRad;
    const double hi = static_cast<double>(h + 1) * kDegToRad;
    const double sign = maximum ? -1.0 : 1.0;
    const double middle = golden_section_minimize(
        [&row, sign](double x) { return sign * half_chord_at_wrapped(row, x); }, lo, hi);
    const double best = wrap_two_pi(middle);
    return {best, signed_half_chord_sq(row, best)};
}

double limb_endpoint(const BasisShadowRow& row, double start, double direction, double minimum) {
    double outside = 0.0;
    bool found = false;
    // One-degree steps from start in the walking direction, stopping at the first azimuth where S
    // is zero or negative, at most 360 of them.
    for (int i = 1; i <= 360 && !found; ++i) {
        outside = (static_cast<double>(i) * direction) * kDegToRad + start;
        found = signed_half_chord_sq(row, outside) <= 0.0;
    }
    if (!found) {
        // Whole-degree steps stride over a miss arc narrower than a degree (a cone near internal
        // contact with the limb); the smallest half chord lies inside that arc, so it closes the
        // bracket in their place.
        outside = onto_walked_side(minimum, start, direction);
        found = signed_half_chord_sq(row, outside) <= 0.0;
    }
    if (!found) throw std::runtime_error("partial penumbral cone arc has no limb endpoint");

    // Ordering the bracket by value lets one bisection serve both directions; only the sign at the
    // lower end J is tracked.
    double J = std::min(start, outside);
    double I = std::max(start, outside);
    double SJ = half_chord_at_wrapped(row, J);
    const double SI = half_chord_at_wrapped(row, I);
    double root;
    if (SJ == 0.0) {
        root = wrap_two_pi(J);
    } else if (SI == 0.0) {
        root = wrap_two_pi(I);
    } else {
        bool exact = false;
        root = 0.0;
        // Each step halves [J, I], 52 steps in all, and an exact zero at a midpoint ends the
        // search early.
        for (int step = 0; step < 52; ++step) {
            const double mid = (I + J) / 2;
            const double Sm = signed_half_chord_sq(row, mid);
            if (Sm == 0.0) {
                root = wrap_two_pi(mid);
                exact = true;
                break;
            }
            // A sign change between J and mid keeps the root in [J, mid]; otherwise it lies in
            // [mid, I] and mid becomes the lower end with its value.
            if (SJ * Sm <= 0.0) {
                I = mid;
            } else {
                J = mid;
                SJ = Sm;
            }
        }
        if (!exact) root = wrap_two_pi((I + J) / 2);
    }

    // The root is brought back from [0, 2*pi) to the walked side, so the backward endpoint is at
    // most start and the forward one at least start.
    return onto_walked_side(root, start, direction);
}

LawfulAzimuthInterval lawful_azimuth_interval(const BasisShadowRow& row) {
    const auto [theta_max, s_max] = half_chord_extremum(row, true);
    const auto [theta_min, s_min] = half_chord_extremum(row, false);
    // When even the largest half chord is not positive no generator pierces; when the smallest is
    // not negative every one does, giving a full turn from theta_max.
    if (s_max <= 0.0) throw std::runtime_error("penumbral cone has no strict WGS-84 intersection");
    if (s_min >= 0.0) return {theta_max, theta_max + kTwoPi, 1.0};
    const double lo = limb_endpoint(row, theta_max, -1.0, theta_min);
    const double hi = limb_endpoint(row, theta_max, +1.0, theta_min);
    // The interval is returned only when it strictly contains theta_max.
    if (!(lo < theta_max && theta_max < hi)) {
        throw std::runtime_error("lawful penumbral arc does not contain its maximum");
    }
    return {lo, hi, 0.0};
}

}  // namespace tovra::native
