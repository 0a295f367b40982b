// Sidereal time, aberration and frame helpers; see sidereal.hpp. Sums run in the orders written.
#include "frames/sidereal.hpp"

#include <cmath>

#include "frames/precession.hpp"

namespace tovra::native {

namespace {

// Wraps into [0, 2 pi) because floor rounds down: x = -1 gives -1 + 2 pi.
double reduce_two_pi(double x) { return x - kTwoPi * std::floor(x / kTwoPi); }

}  // namespace

// A negative x also wraps upward: x = -30 gives floor(-0.083) = -1, so 330.
double reduce360(double x) { return x - 360.0 * std::floor(x / 360.0); }

double earth_rotation_angle(double jd_ut) {
    const double tu = jd_ut - kJ2000;
    // x counts turns of the Earth since J2000, at about 1.0027 turns per UT day.
    const double x = tu * 1.0027378119113546 + 0.779057273264;
    // Only the fraction of a turn is kept before scaling, so the degrees need no further
    // reduction.
    return (x - std::floor(x)) * 360.0;
}

double greenwich_mean_sidereal_time(double jd_ut) {
    const double theta = earth_rotation_angle(jd_ut);
    const double t = (jd_ut - kJ2000) / kDaysPerJulianCentury;
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double t4 = t3 * t;
    const double t5 = t4 * t;
    const double arcsec =
        ((((0.014506 + 4612.156534 * t) + 1.3915817 * t2) - 0.00000044 * t3) - 0.000029956 * t4) - 0.0000000368 * t5;
    return reduce360(theta + arcsec / 3600.0);
}

double equinox_complementary_terms(double jd_ut) {
    const double t = (jd_ut - kJ2000) / kDaysPerJulianCentury;
    // Each argument is reduced to [0, 2 pi) before its sines, so the large per-century rates do
    // not reach std::sin unreduced.
    const double f = reduce_two_pi((335779.526232 + 1739527262.8478 * t) * kRadiansPerArcsecond);
    const double d = reduce_two_pi((1072260.703692 + 1602961601.209 * t) * kRadiansPerArcsecond);
    const double om =
        reduce_two_pi((450160.398036 + ((0.007702 * t + 7.4722) * t - 6962890.5431) * t) * kRadiansPerArcsecond);
    // 2F - 2D is shared by three of the terms below.
    const double fd = 2.0 * f - 2.0 * d;
    // Complementary terms of the equation of the equinoxes, arcseconds.
    double terms = 0.00006352 * std::sin(2.0 * om) + 0.00264096 * std::sin(om);
    terms += 0.00001175 * std::sin(fd + 3.0 * om);
    terms += 0.00001121 * std::sin(fd + om);
    terms -= 0.00000455 * std::sin(fd + 2.0 * om);
    terms += 0.00000202 * std::sin(2.0 * f + 3.0 * om);
    terms += 0.00000198 * std::sin(2.0 * f + om);
    terms -= 0.00000172 * std::sin(3.0 * om);
    // This is the only term with a secular t factor.
    terms -= 0.00000087 * t * std::sin(om);
    return terms;
}

double apparent_sidereal_time(double jd_ut, double nutation_longitude, double obliquity) {
    const double gmst = greenwich_mean_sidereal_time(jd_ut);
    const double terms = equinox_complementary_terms(jd_ut);
    // The obliquity in degrees becomes radians for the cosine; delta psi cos(eps) plus the
    // complementary terms, now in degrees, shift GMST.
    return reduce360((terms / 3600.0 + std::cos(obliquity * kDegToRad) * nutation_longitude) + gmst);
}

Mat3 rotation_matrix_multiply(const Mat3& a, const Mat3& b) { return Mat3::mul_mat(a, b); }

Vec3 rotation_matrix_apply(const Mat3& m, const Vec3& v) { return Mat3::mul_vec(m, v); }

Vec3 aberration_beta(const Vec3& v, BetaForm form) {
    if (form == BetaForm::divide_by_c) return divided(v, kSpeedOfLightKmPerDay);
    return scaled(kInverseSpeedOfLightDayPerKm, v);
}

Vec3 apply_aberration(const Vec3& p, const Vec3& beta) {
    const double r = p.norm();
    // This avoids dividing by a near-zero length; a NaN r fails the test and goes on.
    if (r < 1e-10) return p;
    const Vec3 u = divided(p, r);
    const double f = dot(u, beta);
    // This needs |beta| < 1; otherwise gamma becomes infinite or NaN.
    const double gamma = 1.0 / std::sqrt(1.0 - dot(beta, beta));
    const double h = 1.0 + f / (gamma + 1.0);
    const double scale = (1.0 + f) * gamma;
    const Vec3 w = divided(add(u, scaled(h, beta)), scale);
    // Renormalising w and scaling by r keeps the input length, so only the direction changes.
    return divided(scaled(r, w), w.norm());
}

Vec3 apply_aberration_velocity(const Vec3& p, const Vec3& v) {
    return apply_aberration(p, aberration_beta(v, BetaForm::divide_by_c));
}

// The bias matrix is rebuilt on each call.
Vec3 apply_frame_bias(const Vec3& p) { return Mat3::mul_vec(frame_bias_matrix(), p); }

}  // namespace tovra::native
