// The astrology core without the interpreter: the horizon fallback of the house-circle
// intersection (reachable from Python only through polar Koch charts), the house-code
// messages, and the lazy pole reuse of the direction matrices against the pair function.
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "astrology/houses.hpp"
#include "astrology/speculum.hpp"
#include "check.hpp"

using namespace tovra::native;
using tovra_test::same_bits;

namespace {

void house_circle_on_the_horizon() {
    const Vec3 zenith{0.0, 0.0, 1.0};
    const Vec3 on_horizon{1.0, 0.0, 0.0};  // longitude 0 at zero obliquity, its opposite 180
    // The candidate inside the quadrant [lo, lo + span) wins, else its opposite, else the one
    // nearer the quadrant's middle (a tie keeps the candidate).
    CHECK(house_circle_longitude(on_horizon, 0.0, zenith, true, 350.0, 20.0) == 0.0);
    CHECK(house_circle_longitude(on_horizon, 0.0, zenith, false, 170.0, 200.0) == 180.0);
    CHECK(house_circle_longitude(on_horizon, 0.0, zenith, true, 30.0, 60.0) == 0.0);
    CHECK(house_circle_longitude(on_horizon, 0.0, zenith, true, 120.0, 150.0) == 180.0);
    CHECK(house_circle_longitude(on_horizon, 0.0, zenith, true, 80.0, 100.0) == 0.0);  // a tie at the middle
    // Off the horizon the side decides: the point above for upper cusps, below for lower ones.
    const Vec3 above{0.6, 0.0, 0.8};
    CHECK(house_circle_longitude(above, 0.0, zenith, true, 100.0, 110.0) == 0.0);
    CHECK(house_circle_longitude(above, 0.0, zenith, false, 100.0, 110.0) == 180.0);
    CHECK_THROWS(std::runtime_error, "Vec3::unit: cannot normalise a zero vector",
                 house_circle_longitude(Vec3{}, 23.0, zenith, true, 0.0, 90.0));
}

void koch_beyond_the_polar_circle() {
    // ARMC 270 at latitude 70: tan(dec MC) tan(lat) < -1, clamped; every Koch circle is the
    // horizon and the quadrant rule places the cusps.
    const HouseCusps c = calculate_houses_cusps(270.0, 23.44, 70.0, 0.0, 0.0, "K");
    for (double x : c) CHECK(std::isfinite(x) && x >= 0.0 && x < 360.0);
}

void code_letters() {
    CHECK_THROWS(std::invalid_argument, "Unsupported native house system: \\xfe",
                 calculate_houses_cusps(0.0, 23.0, 10.0, 0.0, 0.0, "\xfe"));
    CHECK_THROWS(std::invalid_argument, "House system code cannot be empty",
                 calculate_houses_cusps(0.0, 23.0, 10.0, 0.0, 0.0, ""));
}

std::vector<NativeSpeculumPoint> speculum(double armc, double geo_lat) {
    std::vector<NativeSpeculumPoint> points;
    const double d2r = 0.017453292519943295;
    for (int k = 0; k < 7; ++k) {
        NativeSpeculumPoint p;
        p.ra = std::fmod(k * 53.1, 360.0);
        p.dec = -30.0 + std::fmod(k * 17.3, 60.0);
        p.ha = std::remainder(armc - p.ra, 360.0);
        p.dsa = 90.0 + std::asin(std::tan(geo_lat * d2r) * std::tan(p.dec * d2r)) / d2r;
        p.nsa = 180.0 - p.dsa;
        p.upper = std::fabs(p.ha) < p.dsa;
        p.is_eastern = p.ha < 0.0;
        points.push_back(p);
    }
    return points;
}

void matrices_equal_the_pair_function() {
    const double geo_lat = 41.9;
    const auto points = speculum(77.0, geo_lat);
    const std::size_t n = points.size();
    for (const char* method : {"R", "T"}) {
        const auto cells = under_pole_arcs_matrix(points, method, geo_lat);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                const DirectionArcPair got = cells[i * n + j];
                if (i == j) {
                    CHECK(got.direct == 0.0 && got.converse == 0.0);
                    continue;
                }
                const DirectionArcPair want = under_pole_pair_arcs(points[i], points[j], method, geo_lat);
                CHECK(same_bits(got.direct, want.direct) && same_bits(got.converse, want.converse));
            }
        }
    }
    // The first failing cell's error: point 2's pole fails first as a promissor in row 0.
    auto bad = points;
    bad[2].ha = 0.0;
    bad[2].dec = geo_lat - 90.0;  // the south point of the horizon: singular circle
    CHECK_THROWS(std::domain_error, "Campanus-Regiomontanus house circle is singular at the horizon axis",
                 under_pole_arcs_matrix(bad, "R", geo_lat));
    CHECK_THROWS(std::invalid_argument, "Unknown under-pole method code: x", under_pole_arcs_matrix(bad, "x", geo_lat));
    CHECK(under_pole_arcs_matrix(std::vector<NativeSpeculumPoint>(1), "x", geo_lat).size() == 1);
}

}  // namespace

int main() {
    house_circle_on_the_horizon();
    koch_beyond_the_polar_circle();
    code_letters();
    matrices_equal_the_pair_function();
    return tovra_test::finish("test_astrology");
}
