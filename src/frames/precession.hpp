// Mean obliquity (IAU 2006, P03), the precession-bias matrix from the GCRS to the mean equator
// and equinox of date, the first-order frame bias, the nutation matrix and the true ecliptic
// longitude of date. Dates are TT Julian dates; angles are radians unless a name says degrees.
// Within 50 Julian centuries of J2000 precession is the IAU 2006 Fukushima-Williams form, beyond
// it the 2011 long-term model (Vondrak, Capitaine and Wallace) times the frame bias. Pure
// functions of their arguments: no state, no locks, callable from any thread.
#pragma once

#include "core/constants.hpp"
#include "core/vec.hpp"

namespace tovra::native {

inline constexpr double kJ2000 = 2451545.0;
inline constexpr double kDaysPerJulianCentury = 36525.0;

// First-order IERS 2003 frame bias: d_alpha0 = -0.0146", xi0 = -0.016617", eta0 = -0.0068192".
inline constexpr double kFrameBiasDAlpha0 = -7.078279744199226e-08;
inline constexpr double kFrameBiasXi0 = -8.056148938997159e-08;
inline constexpr double kFrameBiasEta0 = -3.3060414542221477e-08;

// Elementary frame rotations R1 (about x) and R3 (about z), angle in radians.
inline Mat3 r1(double angle) { return Mat3::rot_x(angle); }
inline Mat3 r3(double angle) { return Mat3::rot_z(angle); }

// Mean obliquity of the ecliptic in degrees at a TT Julian date.
double mean_obliquity_p03(double jd_tt);

// B: GCRS to the mean equator and equinox of J2000, rows (1, da0, -xi0), (-da0, 1, -eta0),
// (xi0, eta0, 1).
Mat3 frame_bias_matrix();

// R1(-eps) . R3(-psib) . R1(phib) . R3(gamb), the four angles in radians (applied from the
// right: R3(gamb) first).
Mat3 fukushima_williams_matrix(double gamb, double phib, double psib, double eps);

// The Fukushima-Williams angles gamma-bar, phi-bar, psi-bar (radians) at T Julian centuries of TT.
struct FukushimaWilliamsAngles {
    double gamb;
    double phib;
    double psib;
};
FukushimaWilliamsAngles fukushima_williams_angles(double t);

// Long-term precession P: mean J2000 vectors to the mean equator and equinox of date. Throws
// std::runtime_error "Vec3::unit: cannot normalise a zero vector" when the two poles coincide.
Mat3 long_term_precession_matrix(double jd_tt);

// The long-term model's poles as unit-ish vectors in the J2000 mean equator frame: the equator
// pole (X, Y, W) and the ecliptic pole turned to the equator by eps0 = 84381.406".
Vec3 long_term_equator_pole(double jd_tt);
Vec3 long_term_ecliptic_pole(double jd_tt);

// How fast, at most, precession_bias_matrix turns, radians per day of TT, at any date within
// `centuries` Julian centuries of J2000: the Fukushima-Williams form is four elementary
// rotations, so its angular velocity is at most the sum of the four angles' rates, each bounded
// by its polynomial's coefficients taken in magnitude. Infinite beyond 49.9 centuries (the form
// gives way to the long-term model at 50, with a step between them) or for NaN.
double precession_bias_rate_bound(double centuries);

// PB, GCRS to mean of date: Fukushima-Williams when |T| <= 50 (NaN takes the other branch),
// else long_term_precession_matrix . B.
Mat3 precession_bias_matrix(double jd_tt);

// R1(eps_a) . PB . v: a GCRS vector on the mean ecliptic and equinox of date. Its longitude is the
// true ecliptic longitude of date less the nutation in longitude (exactly so but for rounding:
// the nutation turns the equinox along the ecliptic of date by delta psi, and the true and mean
// ecliptics share that turn), which lets a caller tell a longitude's relation to a threshold
// without the nutation when the threshold is clear of it.
Vec3 mean_ecliptic_of_date(const Vec3& v, double jd_tt);

// A bound, degrees, on how far the rounding of true_ecliptic_longitude_of_date (with any
// nutation) and of atan2 on w = mean_ecliptic_of_date(v) can part the two longitudes beyond the
// nutation in longitude itself: the matrices round at about 1e-15 of |w|, which atan2 turns into
// an angle |w| / hypot(w_x, w_y) times larger near the ecliptic's poles. Infinite on the pole
// or for a non-finite w.
double ecliptic_longitude_rounding_deg(const Vec3& w);

// N = R1(-(eps_a + deps)) . R3(-dpsi) . R1(eps_a): mean to true equator of date (radians).
Mat3 nutation_matrix(double eps_a, double dpsi, double deps);

// Longitude in degrees, in (-180, 180], of a GCRS vector (any unit) on the true ecliptic and
// equinox of date, given the nutation in longitude and obliquity in radians. Reads no nutation
// itself. A zero vector gives 0.
double true_ecliptic_longitude_of_date(const Vec3& v, double jd_tt, double dpsi, double deps);

}  // namespace tovra::native
