/*
 * Computes the twelve house cusps for each supported system. Equal, Whole sign and Porphyry work
 * on the given ascendant and midheaven alone. Campanus, Regiomontanus and Koch build a Frame of
 * equatorial unit vectors and turn four house circles into directions where they cross the
 * ecliptic. intersection_cusps then picks each direction's side through house_circle_longitude and
 * mirrors cusps 2, 3, 11 and 12 into 8, 9, 5 and 6. Placidus solves those four cusps by Newton
 * iteration in placidus_cusp instead, and the quadrant systems ignore the asc and mc arguments and
 * take the angles from quadrant_angles.
 */
#include "astrology/houses.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "astrology/angles.hpp"
#include "core/caller_text.hpp"

namespace tovra::native {

namespace {

// Normal of the house circle of pole height p (radians) through the equator at right ascension
// theta (radians), its eastern intersection.
Vec3 circle_normal(double theta, double p) {
    return {std::cos(p) * std::sin(theta), -(std::cos(p) * std::cos(theta)), std::sin(p)};
}

// Unsigned angular distance folded into [0, 180], so x = 350 and mid = 10 give |340|, then 360 −
// 340 = 20.
double fold_distance(double x, double mid) {
    const double t = reduce360(std::fabs(x - mid));
    return t > 180.0 ? 360.0 - t : t;
}

// zenith is the point at right ascension ARMC and declination lat, east is the equator point 90°
// further in right ascension, and ecliptic_pole is the north ecliptic pole; all three are unit
// vectors.
struct Frame {
    double armc;  // degrees, as given
    double a;     // radians
    double eps;   // radians
    double phi;   // radians
    Vec3 zenith;
    Vec3 ecliptic_pole;
    Vec3 east;
};

Frame make_frame(double armc, double obliquity, double lat) {
    Frame f;
    f.armc = armc;
    f.a = armc * kDegToRad;
    f.eps = obliquity * kDegToRad;
    f.phi = lat * kDegToRad;
    const double ca = std::cos(f.a), sa = std::sin(f.a);
    const double cp = std::cos(f.phi);
    f.east = {-sa, ca, 0.0};
    f.zenith = {cp * ca, cp * sa, std::sin(f.phi)};
    f.ecliptic_pole = {0.0, -std::sin(f.eps), std::cos(f.eps)};
    return f;
}

// The derived cusps below are made norm360 values: a tiny negative sum reduces onto 360.0,
// which a caller taking the sign as floor(cusp / 30) would read as a thirteenth sign.
HouseCusps equal_cusps(double asc) {
    HouseCusps c{};
    for (int k = 0; k < 12; ++k) c[k] = norm360(asc + 30.0 * static_cast<double>(k));
    return c;
}

HouseCusps whole_sign_cusps(double asc) {
    // Start of the ascendant's sign: asc = 47.5 gives b = 30. floor keeps a negative asc in the
    // sign below, so asc = −5 gives b = −30.
    const double b = 30.0 * std::floor(asc / 30.0);
    HouseCusps c{};
    for (int k = 0; k < 12; ++k) c[k] = reduce360(b + 30.0 * static_cast<double>(k));
    return c;
}

// Each quadrant is cut into forward thirds. With a = 100 and m = 10, i = 190 and d = 280, giving
// 100, 130, 160, 190, 220, 250, 280, 310, 340, 10, 40, 70; q = reduce360(10 − 280) = 90 carries
// the arc across 0°. Cusps 1 and 10 are a and m as given.
HouseCusps porphyry_cusps(double a, double m) {
    HouseCusps c{};
    // The trisections start from the reduce360 values, so that every cusp other than a 360.0
    // keeps its bits.
    const double d = reduce360(a + 180.0);
    const double i = reduce360(m + 180.0);
    auto trisect = [&c](double s, double e, int first) {
        const double q = reduce360(e - s);
        c[first] = norm360(s + q / 3.0);
        c[first + 1] = norm360(s + 2.0 * q / 3.0);
    };
    c[0] = a;
    c[3] = norm360(i);
    c[6] = norm360(d);
    c[9] = m;
    trisect(a, i, 1);
    trisect(i, d, 4);
    trisect(d, m, 7);
    trisect(m, a, 10);
    return c;
}

struct QuadrantAngles {
    double mc;
    double asc;
    double ic;
};

QuadrantAngles quadrant_angles(const Frame& f, double obliquity, double lat, bool flip_mc_below_horizon) {
    QuadrantAngles q;
    q.mc = norm360(std::atan2(std::sin(f.a), std::cos(f.a) * std::cos(f.eps)) * kRadToDeg);
    if (flip_mc_below_horizon) {
        // cos(dec)·cos(lat) + sin(dec)·sin(lat) is cos(dec − lat), the sine of the MC's altitude
        // on the meridian. When it is negative the MC is below the horizon and its opposite point
        // replaces it.
        double s = std::sin(q.mc * kDegToRad) * std::sin(f.eps);
        s = s < -1.0 ? -1.0 : (s > 1.0 ? 1.0 : s);
        const double dec = std::asin(s);
        if (std::cos(dec) * std::cos(f.phi) + std::sin(dec) * std::sin(f.phi) < 0.0) q.mc = norm360(q.mc + 180.0);
    }
    q.asc = asc_from_armc(f.armc, obliquity, lat);
    q.ic = norm360(q.mc + 180.0);
    return q;
}

// Cusps 2, 3, 11, 12 from their house-circle intersection directions, then the whole list.
HouseCusps intersection_cusps(const Frame& f, double obliquity, const QuadrantAngles& q, const Vec3 (&dirs)[4]) {
    // Cusps 2 and 3 are taken below the horizon within the quadrant from the ascendant to the IC;
    // cusps 11 and 12 are taken above it, between the MC and the ascendant.
    const double c2 = house_circle_longitude(dirs[0], obliquity, f.zenith, false, q.asc, q.ic);
    const double c3 = house_circle_longitude(dirs[1], obliquity, f.zenith, false, q.asc, q.ic);
    const double c11 = house_circle_longitude(dirs[2], obliquity, f.zenith, true, q.mc, q.asc);
    const double c12 = house_circle_longitude(dirs[3], obliquity, f.zenith, true, q.mc, q.asc);
    // Opposite cusps lie on one circle, so cusps 5, 6, 8 and 9 are cusps 11, 12, 2 and 3 plus 180.
    return {norm360(q.asc),        norm360(c2),          norm360(c3),          norm360(q.ic),
            norm360(c11 + 180.0),  norm360(c12 + 180.0), norm360(q.asc + 180.0), norm360(c2 + 180.0),
            norm360(c3 + 180.0),   norm360(q.mc),        norm360(c11),         norm360(c12)};
}

HouseCusps campanus_cusps(double armc, double obliquity, double lat) {
    const Frame f = make_frame(armc, obliquity, lat);
    const QuadrantAngles q = quadrant_angles(f, obliquity, lat, true);
    // The circle through the north and south points at angle t from the prime vertical's east.
    auto direction = [&f](double t_deg) {
        const double t = t_deg * kDegToRad;
        const double ct = std::cos(t), st = std::sin(t);
        const Vec3 n = add(scaled(ct, f.east), scaled(st, f.zenith));
        return cross(n, f.ecliptic_pole).unit();
    };
    // The order must match intersection_cusps: the first two directions yield cusps 2 and 3, the
    // last two cusps 11 and 12.
    const Vec3 dirs[4] = {direction(60.0), direction(30.0), direction(150.0), direction(120.0)};
    return intersection_cusps(f, obliquity, q, dirs);
}

HouseCusps regiomontanus_cusps(double armc, double obliquity, double lat) {
    const Frame f = make_frame(armc, obliquity, lat);
    const QuadrantAngles q = quadrant_angles(f, obliquity, lat, true);
    const double tan_phi = std::tan(f.phi);
    // Pole heights of the house circles: at lat = 0 both are 0, and p60 is the larger in
    // magnitude.
    const double p30 = std::atan(std::sin(30.0 * kDegToRad) * tan_phi);
    const double p60 = std::atan(std::sin(60.0 * kDegToRad) * tan_phi);
    auto direction = [&f](double theta_deg, double p) {
        // The order of the cross product, and so the direction's sign, does not matter, because
        // house_circle_longitude chooses between p and −p by the zenith.
        return cross(f.ecliptic_pole, circle_normal(theta_deg * kDegToRad, p)).unit();
    };
    const Vec3 dirs[4] = {direction(armc + 120.0, p60), direction(armc + 150.0, p30), direction(armc + 30.0, p30),
                          direction(armc + 60.0, p60)};
    return intersection_cusps(f, obliquity, q, dirs);
}

HouseCusps koch_cusps(double armc, double obliquity, double lat) {
    const Frame f = make_frame(armc, obliquity, lat);
    const QuadrantAngles q = quadrant_angles(f, obliquity, lat, false);
    const double mc = q.mc * kDegToRad;
    const double cp = std::cos(f.phi);
    // r1 is the cosine of the MC's declination and r2 is |cos lat|, so x = tan(dec_MC)·tan(lat).
    // dsa = acos(−x) is then 90 + ad; a zero r1 or r2 leaves x at 0.
    const double r1 = std::hypot(std::cos(mc), std::cos(f.eps) * std::sin(mc));
    const double r2 = std::hypot(std::cos(f.a) * cp, std::sin(f.a) * cp);
    double x = 0.0;
    if (r1 > 0.0 && r2 > 0.0) x = (std::sin(mc) * std::sin(f.eps) * std::sin(f.phi)) / (r1 * r2);
    x = x < -1.0 ? -1.0 : (x > 1.0 ? 1.0 : x);
    const double dsa = std::acos(-x) * kRadToDeg;
    const double ad = std::asin(x) * kRadToDeg;
    // Both trisections end at armc + 90: above + dsa = armc − ad + 90 + ad, and below − dsa gives
    // the same. There circle_normal with pole lat equals the zenith, so that circle is the
    // horizon.
    const double below = 180.0 + armc + ad;
    const double above = armc - ad;
    const double two_thirds = (dsa + dsa) / 3.0;
    const double one_third = dsa / 3.0;
    auto direction = [&f](double theta_deg) {
        return cross(f.ecliptic_pole, circle_normal(theta_deg * kDegToRad, f.phi)).unit();
    };
    const Vec3 dirs[4] = {direction(below - two_thirds), direction(below - one_third), direction(above + one_third),
                          direction(above + two_thirds)};
    return intersection_cusps(f, obliquity, q, dirs);
}

double clamp_unit(double x) { return x < -1.0 ? -1.0 : (x > 1.0 ? 1.0 : x); }

// Newton iteration on the ecliptic longitude whose right ascension lies at fraction f of its
// own semi-arc from the meridian (above) or the lower meridian (below), from base b.
double placidus_cusp(double f, double b, double alpha0, bool above, double eps, double phi) {
    const double ce = std::cos(eps), se = std::sin(eps);
    const double tan_phi = std::tan(phi);
    double lam = std::atan2(std::sin(alpha0), std::cos(alpha0) * ce);
    // The loop stops after 30 iterations; if neither break fires, the last λ is returned without
    // an error.
    for (int it = 0; it < 30; ++it) {
        const double sl = std::sin(lam), cl = std::cos(lam);
        const double dec = std::asin(clamp_unit(sl * se));
        const double g = -std::tan(dec) * tan_phi;
        // g is the cosine of the point's diurnal semi-arc sa. Beyond ±1 the point never rises or
        // never sets, so there is no semi-arc.
        if (std::fabs(g) > 1.0) throw std::domain_error("placidus semi-arc event out of domain");
        const double sa = std::acos(g);
        const double cd = std::cos(dec);
        const double ssa = std::sin(sa);
        // l is d(sa)/dλ, using d(dec)/dλ = cos λ·sin ε / cos dec. dalpha below is d(alpha)/dλ, so
        // d is the residual's derivative in both branches.
        const double l = std::fabs(ssa) < 1e-12 ? 0.0 : (cl * se / cd) * (tan_phi / (cd * cd)) / ssa;
        const double q = cl * cl + sl * sl * (ce * ce);
        const double dalpha = std::fabs(q) < 1e-15 ? 1.0 : ce / q;
        const double d = dalpha - f * l;
        if (std::fabs(d) < 1e-15) break;
        const double alpha = std::atan2(sl * ce, cl);
        // w is alpha − b wrapped by reduce_2pi into one turn around 0. The root has w = f·sa above
        // the horizon and w = −f·(π − sa) below it, measured on the point's own semi-arcs.
        const double w = ((reduce_2pi(alpha - b + kPi) + b) - kPi) - b;
        const double r = above ? w - f * sa : w + f * (kPi - sa);
        double step = r / d;
        constexpr double kMaxStep = 1.0471975511965976;
        // Steps are capped at ±kMaxStep and a NaN step becomes +kMaxStep, so one bad derivative
        // cannot throw λ far away.
        if (std::isnan(step)) {
            step = kMaxStep;
        } else if (step > kMaxStep) {
            step = kMaxStep;
        } else if (step < -kMaxStep) {
            step = -kMaxStep;
        }
        lam = lam - step;
        if (std::fabs(step) < 1e-12) break;
    }
    return reduce360(lam * kRadToDeg);
}

HouseCusps placidus_cusps(double armc, double obliquity, double lat) {
    const Frame f = make_frame(armc, obliquity, lat);
    const QuadrantAngles q = quadrant_angles(f, obliquity, lat, false);
    const double asc = q.asc * kDegToRad;
    // The ascendant's right-ascension distance from ARMC, folded into [0, π], is its diurnal
    // semi-arc: an offset of 250° folds to 110°, and nsa is then 70°.
    const double alpha_asc = std::atan2(std::sin(asc) * std::cos(f.eps), std::cos(asc));
    double s = reduce_2pi(alpha_asc - f.a);
    if (s > kPi) s = kTwoPi - s;
    const double dsa = s;
    const double nsa = kPi - s;
    const double c11 = placidus_cusp_above(0.3333333333333333, armc, obliquity, lat, dsa);
    const double c12 = placidus_cusp_above(0.6666666666666666, armc, obliquity, lat, dsa);
    const double c3 = placidus_cusp_below(0.3333333333333333, armc, obliquity, lat, nsa);
    const double c2 = placidus_cusp_below(0.6666666666666666, armc, obliquity, lat, nsa);
    return {q.asc,
            norm360(c2),
            norm360(c3),
            norm360(q.mc + 180.0),
            norm360(c11 + 180.0),
            norm360(c12 + 180.0),
            norm360(q.asc + 180.0),
            norm360(c2 + 180.0),
            norm360(c3 + 180.0),
            q.mc,
            norm360(c11),
            norm360(c12)};
}

}  // namespace

void require_house_system_code(std::string_view system) {
    if (system.empty()) throw std::invalid_argument("House system code cannot be empty");
}

double house_circle_longitude(const Vec3& p, double obliquity, const Vec3& zenith, bool upper, double lo,
                              double hi) {
    const double e = obliquity * kDegToRad;
    const double ce = std::cos(e), se = std::sin(e);
    auto longitude = [ce, se](const Vec3& u) {
        // Rotating by the obliquity about the x axis gives the ecliptic y component y·cos ε +
        // z·sin ε, and atan2 of it with x gives the longitude.
        return norm360(std::atan2(u.y * ce + se * u.z, u.x) * kRadToDeg);
    };
    const Vec3 plus = p.unit();
    const Vec3 minus = negated(p).unit();
    // The sign of the dot product with the zenith tells whether p or −p is above the horizon; the
    // ±1e-12 band leaves near-horizon directions undecided.
    const double d = dot(plus, zenith);
    if (upper) {
        if (d > 1e-12) return longitude(plus);
        if (d < -1e-12) return longitude(minus);
    } else {
        if (d < -1e-12) return longitude(plus);
        if (d > 1e-12) return longitude(minus);
    }
    // On the horizon, keep whichever of b and its opposite lies in [lo, lo + span). For lo = 100,
    // hi = 190 and b = 150, reduce360(50) = 50 < 90, so b is kept. Failing both, the one nearer
    // the quadrant's midpoint wins, and b wins a tie.
    const double span = reduce360(hi - lo);
    const double b = longitude(plus);
    if (span > reduce360(b - lo)) return b;
    const double o = norm360(b + 180.0);
    if (span > reduce360(o - lo)) return o;
    const double mid = norm360(lo + span * 0.5);
    return fold_distance(b, mid) <= fold_distance(o, mid) ? b : o;
}

double placidus_cusp_above(double f, double armc, double obliquity, double lat, double dsa_asc) {
    const double a = armc * kDegToRad;
    return placidus_cusp(f, a, a + f * dsa_asc, true, obliquity * kDegToRad, lat * kDegToRad);
}

double placidus_cusp_below(double f, double armc, double obliquity, double lat, double nsa_asc) {
    const double b = armc * kDegToRad + kPi;
    return placidus_cusp(f, b, b - f * nsa_asc, false, obliquity * kDegToRad, lat * kDegToRad);
}

HouseCusps calculate_houses_cusps(double armc, double obliquity, double lat, double asc, double mc,
                                  std::string_view system) {
    require_house_system_code(system);
    // Reading system[0] relies on require_house_system_code having already rejected an empty code.
    switch (system[0]) {
        case 'E': return equal_cusps(asc);
        case 'W': return whole_sign_cusps(asc);
        case 'O': return porphyry_cusps(asc, mc);
        case 'C': return campanus_cusps(armc, obliquity, lat);
        case 'R': return regiomontanus_cusps(armc, obliquity, lat);
        case 'K': return koch_cusps(armc, obliquity, lat);
        case 'P': return placidus_cusps(armc, obliquity, lat);
        default: break;
    }
    throw std::invalid_argument("Unsupported native house system: " + caller_first_character(system));
}

}  // namespace tovra::native
