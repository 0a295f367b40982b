// Shadow rows: the checks in their order, the generator's intersection with the ellipsoid along
// lines whose answer is known by hand (cones of zero radius and zero spread, so that the one
// generator is the axis), the golden-section rules and the clearance scanner's series.
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "check.hpp"
#include "limb/clearance.hpp"
#include "limb/shadow.hpp"

using namespace tovra::native;
using tovra_test::same_bits;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kA = std::sqrt(kWgs84A2Km2);
const double kB = std::sqrt(kWgs84B2Km2);

// A line through `p` along `axis`, seen as a cone of radius 0 and spread 0 with basis u, v.
BasisShadowRow line_row(std::array<double, 3> p, std::array<double, 3> axis, std::array<double, 3> u,
                        std::array<double, 3> v, double t) {
    return {p[0], p[1], p[2], axis[0], axis[1], axis[2], 0.0, 0.0, t, u[0], u[1], u[2], v[0], v[1], v[2]};
}

BasisShadowRow valid_row() {
    return {100.0, -50.0, 20.0, 0.0, 0.0, 1.0, 3500.0, 0.0046, -384000.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
}

ShadowRow plain(const BasisShadowRow& row) {
    ShadowRow out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = row[i];
    return out;
}

void python_order() {
    std::array<double, 15> py{};
    for (std::size_t i = 0; i < py.size(); ++i) py[i] = static_cast<double>(i);
    const BasisShadowRow row = basis_row_from_python(py);
    // Python P, A, t, m, k, U, V; native P, A, m, k, t, U, V.
    const double expected[15] = {0, 1, 2, 3, 4, 5, 7, 8, 6, 9, 10, 11, 12, 13, 14};
    for (std::size_t i = 0; i < row.size(); ++i) CHECK(row[i] == expected[i]);
}

void validation_order() {
    using E = std::invalid_argument;
    validate_shadow_row_with_basis(valid_row());
    auto with = [](std::size_t index, double value) {
        BasisShadowRow row = valid_row();
        row[index] = value;
        return row;
    };
    CHECK_THROWS(E, "penumbral shadow plane point must be finite", validate_shadow_row_with_basis(with(2, kInf)));
    // A bad plane point is reported before a bad axis, a bad axis before bad cone terms.
    BasisShadowRow several = with(1, kNaN);
    several[4] = kNaN;
    several[7] = kNaN;
    CHECK_THROWS(E, "penumbral shadow plane point must be finite", validate_shadow_row_with_basis(several));
    several[1] = 0.0;
    CHECK_THROWS(E, "penumbral shadow axis must be finite", validate_shadow_row_with_basis(several));
    CHECK_THROWS(E, "penumbral shadow axis must be unit length", validate_shadow_row_with_basis(with(5, 1.0 + 1e-12)));
    validate_shadow_row_with_basis(with(5, std::sqrt(1.0 + 5e-13)));
    CHECK_THROWS(E, "penumbral shadow axis must be unit length", validate_shadow_row_with_basis(with(5, 1e200)));
    CHECK_THROWS(E, "penumbral shadow cone terms must be finite", validate_shadow_row_with_basis(with(6, kInf)));
    CHECK_THROWS(E, "penumbral shadow cone terms must be finite", validate_shadow_row(plain(with(7, kNaN))));
    CHECK_THROWS(E, "penumbral shadow axis projection must be finite", validate_shadow_row_with_basis(with(8, kNaN)));
    // The plain check ignores everything past the first eight values.
    validate_shadow_row(plain(with(8, kNaN)));

    CHECK_THROWS(E, "penumbral shadow basis must be finite", validate_shadow_row_with_basis(with(10, kNaN)));
    CHECK_THROWS(E, "penumbral shadow basis must be unit length", validate_shadow_row_with_basis(with(9, 1.1)));
    CHECK_THROWS(E, "penumbral shadow basis must be axis-orthogonal",
                 validate_shadow_row_with_basis(with(11, 2e-12)));
    CHECK_THROWS(E, "penumbral shadow basis must be finite", validate_shadow_row_with_basis(with(14, kInf)));
    CHECK_THROWS(E, "penumbral shadow basis must be unit length", validate_shadow_row_with_basis(with(13, 0.5)));
    CHECK_THROWS(E, "penumbral shadow basis must be axis-orthogonal",
                 validate_shadow_row_with_basis(with(14, 2e-12)));
    // U and V both unit and axis-orthogonal but 1e-6 apart from a right angle.
    BasisShadowRow skew = valid_row();
    skew[12] = 1e-6;
    skew[13] = std::sqrt(1.0 - 1e-12);
    CHECK_THROWS(E, "penumbral shadow basis must be orthogonal", validate_shadow_row_with_basis(skew));
    // ... and a non-unit V is reported before the skew.
    skew[13] = 2.0;
    CHECK_THROWS(E, "penumbral shadow basis must be unit length", validate_shadow_row_with_basis(skew));
}

void clearance_and_wrap() {
    // On the axis at axial coordinate s the clearance is m + k*s.
    const ShadowRow row = plain(valid_row());
    CHECK(same_bits(shadow_clearance({100.0, -50.0, 520.0}, row), 0.0046 * 500.0 + 3500.0));
    // 3 km off the axis at s = 0.
    CHECK(same_bits(shadow_clearance({103.0, -50.0, 20.0}, row), 3500.0 - 3.0));
    CHECK(std::isnan(shadow_clearance({kNaN, 0.0, 0.0}, row)));

    CHECK(same_bits(wrap_two_pi(1.0), 1.0));
    CHECK(same_bits(wrap_two_pi(-1.0), -1.0 + kTwoPi));
    CHECK(same_bits(wrap_two_pi(kTwoPi), 0.0));
    CHECK(same_bits(wrap_two_pi(7.0), std::fmod(7.0, kTwoPi)));
    // A tiny negative angle rounds up onto 2*pi itself.
    CHECK(same_bits(wrap_two_pi(-1e-17), kTwoPi));
}

void generator_and_chord() {
    BasisShadowRow row = valid_row();
    const ConeGenerator g = cone_generator(row, kPi / 2);
    // r = cos*U + sin*V is V at a quarter turn (to rounding): Q = P + m*V, G = A + k*V.
    CHECK(std::fabs(g.Q[0] - (100.0 + 3500.0 * std::cos(kPi / 2))) < 1e-12);
    CHECK(same_bits(g.Q[1], -50.0 + 3500.0));
    CHECK(same_bits(g.G[1], 0.0046));
    CHECK(same_bits(g.G[2], 1.0));

    // The line through the centre along x cuts the full equatorial diameter: S = a^2.
    const BasisShadowRow centre = line_row({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, -4e5);
    CHECK(std::fabs(signed_half_chord_sq(centre, 0.3) - kWgs84A2Km2) < 1e-6);
    // A line 7000 km off the centre misses: S = a^2 - 7000^2 for a line in the equator plane.
    const BasisShadowRow off = line_row({0, 7000, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, -4e5);
    CHECK(std::fabs(signed_half_chord_sq(off, 0.0) - (kWgs84A2Km2 - 49e6)) < 1e-6);

    row[7] = 1e300;  // a spread that overflows the direction's length
    CHECK_THROWS(std::runtime_error, "ellipsoid-intersection line has no finite direction",
                 signed_half_chord_sq(row, 0.5));
    CHECK_THROWS(std::runtime_error, "ellipsoid-intersection line has no finite direction",
                 envelope_candidate_at(row, 0.5));
}

void candidates() {
    using E = std::runtime_error;
    const std::array<double, 3> x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};

    // Along +x from far behind: the near intersection, on the antimeridian, reported as -180.
    auto c = envelope_candidate_at(line_row({0, 0, 0}, x, y, z, -4e5), 8.0);
    CHECK(c.has_value());
    CHECK(same_bits(c->azimuth_rad, wrap_two_pi(8.0)));
    CHECK(std::fabs(c->xyz_itrf_km[0] + kA) < 1e-9);
    CHECK(c->xyz_itrf_km[1] == 0.0 && c->xyz_itrf_km[2] == 0.0);
    CHECK(same_bits(c->longitude_deg, -180.0));
    CHECK(c->latitude_deg == 0.0);
    CHECK(std::fabs(c->signed_half_chord_sq_km2 - kWgs84A2Km2) < 1e-6);

    // t between the two intersections: the far one, at longitude 0.
    c = envelope_candidate_at(line_row({0, 0, 0}, x, y, z, 0.0), 0.0);
    CHECK(c.has_value() && std::fabs(c->xyz_itrf_km[0] - kA) < 1e-9 && c->longitude_deg == 0.0);
    // Both intersections before t: nothing, and no error.
    CHECK(!envelope_candidate_at(line_row({0, 0, 0}, x, y, z, 1e4), 0.0).has_value());
    // The chosen intersection within the Moon's radius of t, and exactly at t.
    CHECK_THROWS(E, "penumbral generator has no physical Earth intersection beyond the Moon",
                 envelope_candidate_at(line_row({0, 0, 0}, x, y, z, -kA - 1000.0), 0.0));
    // t exactly on the near intersection (X = lambda along this line).
    const double lambda = envelope_candidate_at(line_row({0, 0, 0}, x, y, z, -4e5), 0.0)->xyz_itrf_km[0];
    CHECK_THROWS(E, "penumbral generator has no physical Earth intersection beyond the Moon",
                 envelope_candidate_at(line_row({0, 0, 0}, x, y, z, lambda), 0.0));

    // Down the polar axis: the south pole, on the axis, longitude 0 by rule.
    c = envelope_candidate_at(line_row({0, 0, 0}, z, x, y, -4e5), 1.0);
    CHECK(c.has_value() && std::fabs(c->xyz_itrf_km[2] + kB) < 1e-9);
    CHECK(c->longitude_deg == 0.0 && c->latitude_deg == -90.0);

    // A point at 45 degrees geodetic latitude on the meridian of +90: the line runs along the
    // ellipsoid's normal there, through the point X = (0, N cos(phi), N (1 - e^2) sin(phi)).
    const double e2 = 1.0 - kWgs84B2Km2 / kWgs84A2Km2;
    const double phi = 45.0 * kDegToRad;
    const double n = kA / std::sqrt(1.0 - e2 * std::sin(phi) * std::sin(phi));
    const std::array<double, 3> point{0.0, n * std::cos(phi), n * (1.0 - e2) * std::sin(phi)};
    const std::array<double, 3> normal{0.0, -std::cos(phi), -std::sin(phi)};
    const std::array<double, 3> start{point[0] - 1e4 * normal[0], point[1] - 1e4 * normal[1],
                                      point[2] - 1e4 * normal[2]};
    c = envelope_candidate_at(line_row(start, normal, x, {0.0, std::sin(phi), -std::cos(phi)}, -4e5), 0.0);
    CHECK(c.has_value());
    CHECK(std::fabs(c->latitude_deg - 45.0) < 1e-10 && std::fabs(c->longitude_deg - 90.0) < 1e-10);

    // A line grazing the equator from outside by 4e-11 km: -1e-6 <= Phi < 0, a candidate at the
    // touching point with a negative half chord; a little further out, nothing.
    const std::array<double, 3> grazing{kA + 4e-11, 0.0, 0.0};
    c = envelope_candidate_at(line_row(grazing, y, z, x, -4e5), 0.0);
    CHECK(c.has_value());
    CHECK(c->signed_half_chord_sq_km2 < 0.0 && c->signed_half_chord_sq_km2 >= -1e-6);
    CHECK(same_bits(c->xyz_itrf_km[0], grazing[0]) && c->xyz_itrf_km[1] == 0.0);
    CHECK(!envelope_candidate_at(line_row({kA + 2e-10, 0.0, 0.0}, y, z, x, -4e5), 0.0).has_value());
}

// A cone whose outermost generator passes 10 m outside the limb: its miss arc of 0.41 degree lies
// between the whole-degree steps from the maximum, so the smallest half chord closes the bracket.
void narrow_miss_arc() {
    const BasisShadowRow row = basis_row_from_python(
        {-1223.155288661648, 2222.1754015177926, -1350.098047676072, -0.7198463103929542, -0.6040227735550536,
         -0.3420201433256687, -384000.0, 3500.0, 0.0047, 0.4256690841117269, -0.7733371033654156,
         0.46984631039295416, -0.5482947384802577, 0.19262973183091184, 0.8137976813493738});
    const auto [theta_max, s_max] = half_chord_extremum(row, true);
    const auto [theta_min, s_min] = half_chord_extremum(row, false);
    CHECK(s_max > 0.0 && s_min < 0.0);
    for (int i = 1; i <= 360; ++i) {
        CHECK(signed_half_chord_sq(row, theta_max + i * kDegToRad) > 0.0);
        CHECK(signed_half_chord_sq(row, theta_max - i * kDegToRad) > 0.0);
    }
    const double lo = limb_endpoint(row, theta_max, -1.0, theta_min);
    const double hi = limb_endpoint(row, theta_max, +1.0, theta_min);
    CHECK(theta_max - kTwoPi < lo && lo < theta_max && theta_max < hi && hi < theta_max + kTwoPi);
    CHECK(hi - lo > kTwoPi - kDegToRad);
    // The half chord changes sign across each end: positive inside the arc, negative outside.
    CHECK(signed_half_chord_sq(row, lo + 1e-9) > 0.0 && signed_half_chord_sq(row, lo - 1e-9) < 0.0);
    CHECK(signed_half_chord_sq(row, hi - 1e-9) > 0.0 && signed_half_chord_sq(row, hi + 1e-9) < 0.0);
    const LawfulAzimuthInterval arc = lawful_azimuth_interval(row);
    CHECK(same_bits(arc.start, lo) && same_bits(arc.end, hi) && arc.full_circle == 0.0);
    // A stand-in minimum where the line still pierces brackets no root: the error stands.
    CHECK_THROWS(std::runtime_error, "partial penumbral cone arc has no limb endpoint",
                 limb_endpoint(row, theta_max, -1.0, theta_max + 1.0));
}

void golden_section() {
    int calls = 0;
    const double x = golden_section_minimize(
        [&calls](double v) {
            ++calls;
            return (v - 1.0) * (v - 1.0);
        },
        0.0, 3.0);
    CHECK(calls == 58);
    CHECK(std::fabs(x - 1.0) < 1e-7);
    // Equal scores keep the lower part: a flat score walks down to lo.
    CHECK(golden_section_minimize([](double) { return 2.0; }, 0.0, 1.0) < 1e-11);
}

void scanner_construction() {
    using E = std::invalid_argument;
    const ShadowRow good{0, 0, 0, 1, 0, 0, 10.0, 0.0};
    ShadowRow bad = good;
    bad[3] = 2.0;
    const char* pairs = "penumbral clearance scanner requires at least three paired epochs and shadows";
    CHECK_THROWS(E, pairs, PenumbralClearanceScanner({1, 2}, {good, good}));
    CHECK_THROWS(E, pairs, PenumbralClearanceScanner({1, 2, 3}, {good, good}));
    CHECK_THROWS(E, "penumbral clearance epochs must be strictly increasing",
                 PenumbralClearanceScanner({1, 1, 2}, {good, good, good}));
    CHECK_THROWS(E, "penumbral clearance epochs must be finite",
                 PenumbralClearanceScanner({1, kNaN, 2}, {good, good, good}));
    CHECK_THROWS(E, "penumbral clearance epochs must be finite",
                 PenumbralClearanceScanner({kInf, 1, 2}, {bad, good, good}));
    // Index by index: a bad row 0 is found before a bad epoch 1.
    CHECK_THROWS(E, "penumbral shadow axis must be unit length",
                 PenumbralClearanceScanner({1, kNaN, 2}, {bad, good, good}));
    CHECK_THROWS(E, "penumbral clearance epochs must be strictly increasing",
                 PenumbralClearanceScanner({1, 3, 2}, {good, good, bad}));
    CHECK(PenumbralClearanceScanner({1, 2, 3, 4, 5}, {good, good, good, good, good}).size() == 5);
}

// Rows along +x through the origin with radius c and no spread: a site at the origin has
// clearance exactly c.
ShadowRow row_with_clearance(double c) { return {0, 0, 0, 1, 0, 0, c, 0.0}; }

void scanner_series() {
    using E = std::invalid_argument;
    std::vector<ShadowRow> rows;
    for (double c : {1.0, 3.0, 2.0, 5.0, 4.0}) rows.push_back(row_with_clearance(c));
    const PenumbralClearanceScanner scanner({0, 1, 2, 3, 4}, rows);
    const std::array<double, 3> origin{0, 0, 0};

    PenumbralClearanceScan s = scanner.scan(origin, 4.0, row_with_clearance(100.0));
    CHECK(s.sampled_maximum == 5.0);
    CHECK(s.local_maximum_brackets.size() == 2);
    CHECK((s.local_maximum_brackets.at(0) == std::array<double, 3>{0, 1, 2}));
    CHECK((s.local_maximum_brackets.at(1) == std::array<double, 3>{2, 3, 4}));

    // A witness between samples 3 and 4, deeper than both: a new maximum and a new triple.
    s = scanner.scan(origin, 3.5, row_with_clearance(7.0));
    CHECK(s.sampled_maximum == 7.0);
    CHECK(s.local_maximum_brackets.size() == 2);
    CHECK((s.local_maximum_brackets.at(1) == std::array<double, 3>{3, 3.5, 4}));

    // Plateaus count at every interior point.
    const PenumbralClearanceScanner flat({0, 1, 2, 3}, std::vector<ShadowRow>(4, row_with_clearance(2.0)));
    s = flat.scan(origin, 0.0, row_with_clearance(2.0));
    CHECK(s.sampled_maximum == 2.0 && s.local_maximum_brackets.size() == 2);

    // Finite input that overflows: -inf clearances everywhere but one NaN (inf - inf). The
    // maximum passes the NaN over; both of its neighbours' comparisons with it fail, so the
    // positions on either side of it and the NaN itself start triples.
    std::vector<ShadowRow> overflow_rows(4, row_with_clearance(1.0));
    overflow_rows[2][7] = 1e308;
    const PenumbralClearanceScanner overflowing({0, 1, 2, 3}, overflow_rows);
    s = overflowing.scan({1e300, 1e300, 0.0}, 1.0, row_with_clearance(1.0));
    CHECK(s.sampled_maximum == -kInf);
    CHECK(s.local_maximum_brackets.size() == 2);
    CHECK((s.local_maximum_brackets.at(1) == std::array<double, 3>{1, 2, 3}));

    CHECK_THROWS(E, "penumbral clearance site must be finite", scanner.scan({0, kNaN, 0}, 1.0, rows[0]));
    CHECK_THROWS(E, "penumbral clearance witness epoch must be finite", scanner.scan(origin, kNaN, rows[0]));
    CHECK_THROWS(E, "penumbral clearance witness epoch must lie inside the scanner interval",
                 scanner.scan(origin, std::nextafter(0.0, -1.0), rows[0]));
    CHECK_THROWS(E, "penumbral clearance witness epoch must lie inside the scanner interval",
                 scanner.scan(origin, std::nextafter(4.0, 5.0), rows[0]));
    ShadowRow bad = rows[0];
    bad[0] = kInf;
    // Checked even when the witness coincides with a sample and is not used.
    CHECK_THROWS(E, "penumbral shadow plane point must be finite", scanner.scan(origin, 2.0, bad));
}

}  // namespace

int main() {
    python_order();
    validation_order();
    clearance_and_wrap();
    generator_and_chord();
    candidates();
    narrow_miss_arc();
    golden_section();
    scanner_construction();
    scanner_series();
    return tovra_test::finish("test_shadow");
}
