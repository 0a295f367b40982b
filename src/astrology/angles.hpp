// Chart angles of a place and moment: the midheaven, ascendant, vertex and east point as
// ecliptic longitudes in degrees, from the right ascension of the meridian (ARMC, degrees),
// the obliquity of the ecliptic (degrees) and the geographic latitude (degrees); and
// `reduce_local_angles`, which first derives ARMC and the true obliquity from a UT and a TT
// Julian date and a geographic position. Nothing here validates its arguments: non-finite
// inputs give NaN. The circle reductions below (with reduce360 of the sidereal times) are shared
// by the house cusps and the primary directions.
#pragma once

#include <cmath>

#include "core/constants.hpp"
#include "frames/precession.hpp"
#include "frames/sidereal.hpp"

namespace tovra::native {

// reduce360, with a result that rounded onto 360 (or below 0) made 0; NaN stays NaN.
inline double norm360(double x) {
    const double r = reduce360(x);
    if (r < 0.0 || r >= 360.0) return 0.0;
    return r;
}

// x - 2*pi*floor(x/(2*pi)), radians, nothing more.
inline double reduce_2pi(double x) { return x - kTwoPi * std::floor(x / kTwoPi); }

// Unsigned angular distance in [0, 180], degrees.
inline double arc_distance(double a, double b) {
    const double d = norm360(std::fabs(a - b));
    return d <= 180.0 ? d : 360.0 - d;
}

struct LocalAngles {
    double armc = 0.0;
    double true_obliquity = 0.0;
    double nutation_longitude = 0.0;
    double mc = 0.0;
    double asc = 0.0;
    double vertex = 0.0;
    double east_point = 0.0;
};

double mc_from_armc(double armc, double obliquity);
// The intersection of the horizon and the ecliptic that rises: the candidate east of the
// meridian when exactly one of the two is (beyond the polar circles both can be on one side),
// otherwise the one nearer in longitude to ARMC + 90 (a tie keeps the first).
double asc_from_armc(double armc, double obliquity, double lat);
// The western intersection of the prime vertical and the ecliptic. When |sin lat| < 1e-9 the
// equinox west of the meridian: 0.0 for ARMC in (0, 180) modulo 360, 180.0 for ARMC in
// (180, 360), and 0.0 for ARMC on 0 or 180 or not finite.
double vertex_from_armc(double armc, double obliquity, double lat);
// The ecliptic longitude whose tangent is tan(ARMC + 90)*cos(obliquity).
double east_point_from_armc(double armc, double obliquity);

// Greenwich apparent sidereal time of jd_ut plus the east longitude, with the IAU 2000A
// nutation (from the registered series) and the IAU 2006 mean obliquity at jd_tt, then the four
// angles at that ARMC and true obliquity. Throws the nutation series' runtime error when no
// series is registered.
LocalAngles reduce_local_angles(double jd_ut, double jd_tt, double lat, double lon);

}  // namespace tovra::native
