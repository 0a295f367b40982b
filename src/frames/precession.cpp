// Precession, obliquity and the ecliptic of date. Polynomials are evaluated in the orders written
// beside them so that results reproduce bit for bit; see precession.hpp for units and frames.
#include "frames/precession.hpp"

#include <cmath>
#include <limits>

namespace tovra::native {

namespace {

double centuries_of(double jd_tt) { return (jd_tt - kJ2000) / kDaysPerJulianCentury; }

// Horner's rule from the highest power down, arcseconds in, radians out.
double horner5_arcsec(double t, double c0, double c1, double c2, double c3, double c4, double c5) {
    return (((((c5 * t + c4) * t + c3) * t + c2) * t + c1) * t + c0) * kRadiansPerArcsecond;
}

// Periodic terms of the 2011 long-term precession model (A&A 534, A22, Tables 1 and 2, with the
// 2012 corrigendum): period in Julian centuries, then the cosine and sine coefficients in
// arcseconds, as (period, cos X, cos Y, sin X, sin Y) for the equator pole and
// (period, cos P, cos Q, sin P, sin Q) for the ecliptic pole, in the published order.
struct PeriodicTerm {
    double period;
    double cos_a;
    double cos_b;
    double sin_a;
    double sin_b;
};

constexpr PeriodicTerm kEquatorPoleTerms[14] = {
    {256.75, -819.940624, 75004.344875, 81491.287984, 1558.515853},
    {708.15, -8444.676815, 624.033993, 787.163481, 7774.939698},
    {274.20, 2600.009459, 1251.136893, 1251.296102, -2219.534038},
    {241.45, 2755.175630, -1102.212834, -1257.950837, -2523.969396},
    {2309.00, -167.659835, -2660.664980, -2966.799730, 247.850422},
    {492.20, 871.855056, 699.291817, 639.744522, -846.485643},
    {396.10, 44.769698, 153.167220, 131.600209, -1393.124055},
    {288.90, -512.313065, -950.865637, -445.040117, 368.526116},
    {231.10, -819.415595, 499.754645, 584.522874, 749.045012},
    {1610.00, -538.071099, -145.188210, -89.756563, 444.704518},
    {620.00, -189.793622, 558.116553, 524.429630, 235.934465},
    {157.87, -402.922932, -23.923029, -13.549067, 374.049623},
    {220.30, 179.516345, -165.405086, -210.157124, -171.330180},
    {1200.00, -9.814756, 9.344131, -44.919798, -22.899655},
};

constexpr PeriodicTerm kEclipticPoleTerms[8] = {
    {708.15, -5486.751211, -684.661560, 667.666730, -5523.863691},
    {2309.00, -17.127623, 2446.283880, -2354.886252, -549.747450},
    {1620.00, -617.517403, 399.671049, -428.152441, -310.998056},
    {492.20, 413.442940, -356.652376, 376.202861, 421.535876},
    {1183.00, 78.614193, -186.387003, 184.778874, -36.776172},
    {622.00, -180.732815, -316.800070, 335.321713, -145.278396},
    {882.00, -87.676083, 198.296701, -185.138669, -34.744450},
    {547.00, 46.140315, 101.135679, -120.972830, 22.885731},
};

// Obliquity of the ecliptic at J2000 in the model, 84381.406".
constexpr double kCosEps0 = 0.9174821430652418;
constexpr double kSinEps0 = 0.397776969112606;

// Sums of the periodic terms at phase a = 2 pi t, in term order, arcseconds.
template <std::size_t N>
void periodic_sums(const PeriodicTerm (&terms)[N], double t, double& a_sum, double& b_sum) {
    const double phase = kTwoPi * t;
    a_sum = 0.0;
    b_sum = 0.0;
    for (const PeriodicTerm& term : terms) {
        const double angle = phase / term.period;
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        a_sum += term.cos_a * c + term.sin_a * s;
        b_sum += term.cos_b * c + term.sin_b * s;
    }
}

// c0 + c1 t + c2 t^2 + c3 t^3, added from the constant upwards.
double cubic(double t, double c0, double c1, double c2, double c3) {
    const double t2 = t * t;
    const double t3 = t2 * t;
    return ((c0 + c1 * t) + c2 * t2) + c3 * t3;
}

double root_or_zero(double radicand) { return radicand < 0.0 ? 0.0 : std::sqrt(radicand); }

}  // namespace

double mean_obliquity_p03(double jd_tt) {
    const double t = centuries_of(jd_tt);
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double t4 = t3 * t;
    const double t5 = t4 * t;
    const double arcsec =
        ((((84381.406 - 46.836769 * t) - 0.0001831 * t2) + 0.0020034 * t3) - 0.000000576 * t4) - 0.0000000434 * t5;
    return arcsec / 3600.0;
}

Mat3 frame_bias_matrix() {
    Mat3 b;
    b.data = {{{1.0, kFrameBiasDAlpha0, -kFrameBiasXi0},
               {-kFrameBiasDAlpha0, 1.0, -kFrameBiasEta0},
               {kFrameBiasXi0, kFrameBiasEta0, 1.0}}};
    return b;
}

Mat3 fukushima_williams_matrix(double gamb, double phib, double psib, double eps) {
    Mat3 m = r3(gamb);
    m = Mat3::mul_mat(r1(phib), m);
    m = Mat3::mul_mat(r3(-psib), m);
    return Mat3::mul_mat(r1(-eps), m);
}

FukushimaWilliamsAngles fukushima_williams_angles(double t) {
    // The T coefficient of gamma-bar is 10.556403" as in the IAU 2006 paper (IERS 2010 prints
    // 10.556378"): about 25 microarcseconds per century apart.
    return FukushimaWilliamsAngles{
        horner5_arcsec(t, -0.052928, 10.556403, 0.4932044, -0.00031238, -0.000002788, 0.000000026),
        horner5_arcsec(t, 84381.412819, -46.811016, 0.0511268, 0.00053289, -0.00000044, -0.0000000176),
        horner5_arcsec(t, -0.041775, 5038.481484, 1.5584175, -0.00018522, -0.000026452, -0.0000000148),
    };
}

double precession_bias_rate_bound(double centuries) {
    const double t = std::fabs(centuries);
    if (!(t <= 49.9)) return std::numeric_limits<double>::infinity();
    // The magnitudes of the T^k coefficients of gamma-bar, phi-bar, psi-bar (above) and of the
    // mean obliquity (mean_obliquity_p03), added per power and rounded up, arcseconds.
    constexpr double k1 = 5142.6857;   // 10.556403 + 46.811016 + 5038.481484 + 46.836769
    constexpr double k2 = 2.1029319;   // 0.4932044 + 0.0511268 + 1.5584175 + 0.0001831
    constexpr double k3 = 0.0030339;   // 0.00031238 + 0.00053289 + 0.00018522 + 0.0020034
    constexpr double k4 = 0.000030257; // 0.000002788 + 0.00000044 + 0.000026452 + 0.000000576
    constexpr double k5 = 1.019e-7;    // 0.000000026 + 0.0000000176 + 0.0000000148 + 0.0000000434
    const double per_century = (((5.0 * k5 * t + 4.0 * k4) * t + 3.0 * k3) * t + 2.0 * k2) * t + k1;
    // One part in 10^9 covers the rounding of this sum and of the conversion.
    return per_century * kRadiansPerArcsecond / kDaysPerJulianCentury * (1.0 + 1e-9);
}

Vec3 long_term_equator_pole(double jd_tt) {
    const double t = centuries_of(jd_tt);
    double x = 0.0;
    double y = 0.0;
    periodic_sums(kEquatorPoleTerms, t, x, y);
    x += cubic(t, 5453.282155, 0.4252841, -0.00037173, -0.000000152);
    y += cubic(t, -73750.93035, -0.7675452, -0.00018725, 0.000000231);
    x *= kRadiansPerArcsecond;
    y *= kRadiansPerArcsecond;
    return Vec3{x, y, root_or_zero(1.0 - x * x - y * y)};
}

Vec3 long_term_ecliptic_pole(double jd_tt) {
    const double t = centuries_of(jd_tt);
    double p = 0.0;
    double q = 0.0;
    periodic_sums(kEclipticPoleTerms, t, p, q);
    p += cubic(t, 5851.607687, -0.1189, -0.00028913, 0.000000101);
    q += cubic(t, -1600.8863, 1.1689818, -0.0000002, -0.000000437);
    p *= kRadiansPerArcsecond;
    q *= kRadiansPerArcsecond;
    const double z = root_or_zero(1.0 - p * p - q * q);
    return Vec3{p, -q * kCosEps0 - z * kSinEps0, -q * kSinEps0 + z * kCosEps0};
}

Mat3 long_term_precession_matrix(double jd_tt) {
    const Vec3 equator_pole = long_term_equator_pole(jd_tt);
    const Vec3 ecliptic_pole = long_term_ecliptic_pole(jd_tt);
    const Vec3 equinox = cross(equator_pole, ecliptic_pole).unit();
    const Vec3 middle = cross(equator_pole, equinox);
    Mat3 m;
    m.data = {{{equinox.x, equinox.y, equinox.z},
               {middle.x, middle.y, middle.z},
               {equator_pole.x, equator_pole.y, equator_pole.z}}};
    return m;
}

Mat3 precession_bias_matrix(double jd_tt) {
    const double t = centuries_of(jd_tt);
    if (50.0 >= std::fabs(t)) {
        const FukushimaWilliamsAngles a = fukushima_williams_angles(t);
        const double eps_a = mean_obliquity_p03(jd_tt) * kDegToRad;
        return fukushima_williams_matrix(a.gamb, a.phib, a.psib, eps_a);
    }
    return Mat3::mul_mat(long_term_precession_matrix(jd_tt), frame_bias_matrix());
}

Mat3 nutation_matrix(double eps_a, double dpsi, double deps) {
    Mat3 m = Mat3::mul_mat(r3(-dpsi), r1(eps_a));
    return Mat3::mul_mat(r1(-(eps_a + deps)), m);
}

Vec3 mean_ecliptic_of_date(const Vec3& v, double jd_tt) {
    const double eps_a = mean_obliquity_p03(jd_tt) * kDegToRad;
    return Mat3::mul_vec(r1(eps_a), Mat3::mul_vec(precession_bias_matrix(jd_tt), v));
}

double ecliptic_longitude_rounding_deg(const Vec3& w) {
    const double across = std::hypot(w.x, w.y);
    const double bound = 1e-9 + 1e-10 * (w.norm() / across);
    // NaN fails the test and gives infinity too.
    return bound < 1.0 ? bound : std::numeric_limits<double>::infinity();
}

double true_ecliptic_longitude_of_date(const Vec3& v, double jd_tt, double dpsi, double deps) {
    const double eps_a = mean_obliquity_p03(jd_tt) * kDegToRad;
    const Mat3 pb = precession_bias_matrix(jd_tt);
    const Mat3 n = nutation_matrix(eps_a, dpsi, deps);
    const Vec3 mean_of_date = Mat3::mul_vec(pb, v);
    const Vec3 true_of_date = Mat3::mul_vec(n, mean_of_date);
    const Vec3 w = Mat3::mul_vec(r1(eps_a + deps), true_of_date);
    // The range is (-180, 180]: on the negative x axis a y of -0, or one so small that atan2
    // rounds to -pi, would give -180.
    const double y = w.y == 0.0 ? 0.0 : w.y;
    const double lon = std::atan2(y, w.x) * kRadToDeg;
    return lon == -180.0 ? 180.0 : lon;
}

}  // namespace tovra::native
