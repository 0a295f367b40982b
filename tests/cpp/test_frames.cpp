// Precession, the long-term model, the nutation matrix and the ecliptic of date against ERFA's
// answers in tests/data/frames_erfa.txt (written by tests/cpp/make_frames_fixtures.py with
// pyerfa), plus the exact literals and the branch switch. These functions have no Python entry
// point of their own, so this is where they meet the oracle.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "check.hpp"
#include "frames/precession.hpp"
#include "frames/sidereal.hpp"

using namespace tovra::native;

namespace {

struct Record {
    std::string name;
    std::vector<double> v;
};

std::vector<Record> load_fixture() {
    std::ifstream in("tests/data/frames_erfa.txt");
    std::vector<Record> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        Record r;
        words >> r.name;
        std::string w;
        while (words >> w) r.v.push_back(std::strtod(w.c_str(), nullptr));
        out.push_back(std::move(r));
    }
    return out;
}

double centuries(double jd) { return (jd - 2451545.0) / 36525.0; }

double max_matrix_diff(const Mat3& m, const std::vector<double>& v, std::size_t first) {
    double worst = 0.0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) worst = std::fmax(worst, std::fabs(m.data[i][j] - v[first + 3 * i + j]));
    }
    return worst;
}

double matrix_diff(const Mat3& a, const Mat3& b) {
    double worst = 0.0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) worst = std::fmax(worst, std::fabs(a.data[i][j] - b.data[i][j]));
    }
    return worst;
}

// One tolerance per record kind; `worst` keeps the largest ratio of error to tolerance seen.
struct Tally {
    const char* name;
    int count = 0;
    double worst = 0.0;
    void add(double err, double tol) {
        ++count;
        worst = std::fmax(worst, err / tol);
        if (!(err <= tol)) {
            ++tovra_test::failures();
            std::fprintf(stderr, "%s: error %.3g above tolerance %.3g\n", name, err, tol);
        }
    }
    void print() const { std::printf("  %-9s %3d records, worst error %.3f of tolerance\n", name, count, worst); }
};

double wrap180(double d) {
    d = std::fmod(d, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    return d;
}

void against_erfa() {
    const std::vector<Record> records = load_fixture();
    CHECK(records.size() > 300);
    Tally fw{"fw2m"}, pmat{"pmat06"}, numat{"numat"}, ltp{"ltp"}, ltpb{"ltpb"}, equ{"ltpequ"}, ecl{"ltpecl"},
        truelon{"truelon"}, ecm{"ecm06lon"};
    for (const Record& r : records) {
        const double jd = r.v[0];
        const double t = centuries(jd);
        if (r.name == "fw") {
            fw.add(max_matrix_diff(precession_bias_matrix(jd), r.v, 1), 1e-15);
        } else if (r.name == "pmat") {
            // The gamma-bar literal 10.556403" against ERFA's 10.556378".
            pmat.add(max_matrix_diff(precession_bias_matrix(jd), r.v, 1), 1.3e-10 * std::fabs(t) + 1e-15);
        } else if (r.name == "numat") {
            numat.add(max_matrix_diff(nutation_matrix(r.v[1], r.v[2], r.v[3]), r.v, 4), 1e-15);
        } else if (r.name == "ltp") {
            ltp.add(max_matrix_diff(long_term_precession_matrix(jd), r.v, 1), 1e-14);
        } else if (r.name == "ltpb") {
            const Mat3 pb = Mat3::mul_mat(long_term_precession_matrix(jd), frame_bias_matrix());
            ltpb.add(max_matrix_diff(pb, r.v, 1), 1e-14);
            if (std::fabs(t) > 50.0) ltpb.add(max_matrix_diff(precession_bias_matrix(jd), r.v, 1), 1e-14);
        } else if (r.name == "ltpequ") {
            const Vec3 p = long_term_equator_pole(jd);
            equ.add(std::fmax(std::fabs(p.x - r.v[1]), std::fmax(std::fabs(p.y - r.v[2]), std::fabs(p.z - r.v[3]))),
                    1e-14);
        } else if (r.name == "ltpecl") {
            const Vec3 p = long_term_ecliptic_pole(jd);
            ecl.add(std::fmax(std::fabs(p.x - r.v[1]), std::fmax(std::fabs(p.y - r.v[2]), std::fabs(p.z - r.v[3]))),
                    1e-14);
        } else if (r.name == "truelon" || r.name == "ecm06lon") {
            const Vec3 v{r.v[1], r.v[2], r.v[3]};
            const double lon = true_ecliptic_longitude_of_date(v, jd, r.v[4], r.v[5]);
            const double cosb = std::cos(r.v[6] * kDegToRad);
            const double err = std::fabs(wrap180(lon - r.v[7]));
            CHECK(lon > -180.0 && lon <= 180.0);
            if (r.name == "truelon") {
                // Rounding of atan2 near the pole grows as 1/cos(beta). Beyond 50 centuries the
                // reference is ERFA's ltpb, whose own tolerance is 1e-14 rad.
                const double base = std::fabs(t) <= 50.0 ? 1e-13 : 1e-14 * kRadToDeg;
                truelon.add(err, base / cosb);
            } else {
                ecm.add(err, 40e-6 / 3600.0 * std::fmax(std::fabs(t), 0.1));
            }
        }
    }
    for (const Tally* tally : {&fw, &pmat, &numat, &ltp, &ltpb, &equ, &ecl, &truelon, &ecm}) {
        CHECK(tally->count > 0);
        tally->print();
    }
}

void literals_and_branches() {
    CHECK(mean_obliquity_p03(2451545.0) == 84381.406 / 3600.0);
    CHECK(mean_obliquity_p03(2451545.0) == 23.439279444444445);

    const Mat3 b = frame_bias_matrix();
    CHECK(b.data[0][1] == -7.078279744199226e-08 && b.data[1][0] == 7.078279744199226e-08);
    CHECK(b.data[0][2] == 8.056148938997159e-08 && b.data[2][0] == -8.056148938997159e-08);
    CHECK(b.data[1][2] == 3.3060414542221477e-08 && b.data[2][1] == -3.3060414542221477e-08);
    CHECK(b.data[0][0] == 1.0 && b.data[1][1] == 1.0 && b.data[2][2] == 1.0);
    // The literals are the arcsecond values in radians.
    CHECK(std::fabs(-0.0146 * kRadiansPerArcsecond - kFrameBiasDAlpha0) < 1e-22);
    CHECK(std::fabs(-0.016617 * kRadiansPerArcsecond - kFrameBiasXi0) < 1e-22);
    CHECK(std::fabs(-0.0068192 * kRadiansPerArcsecond - kFrameBiasEta0) < 1e-22);

    // T = +-50 exactly takes the Fukushima-Williams branch; just beyond, the long-term one.
    for (double sign : {-1.0, 1.0}) {
        const double edge = 2451545.0 + sign * 50.0 * 36525.0;
        const FukushimaWilliamsAngles a = fukushima_williams_angles(sign * 50.0);
        const Mat3 fw = fukushima_williams_matrix(a.gamb, a.phib, a.psib, mean_obliquity_p03(edge) * kDegToRad);
        CHECK(matrix_diff(precession_bias_matrix(edge), fw) == 0.0);
        double beyond = std::nextafter(edge, sign * 1e300);
        while (!(std::fabs(centuries(beyond)) > 50.0)) beyond = std::nextafter(beyond, sign * 1e300);
        const Mat3 lt = Mat3::mul_mat(long_term_precession_matrix(beyond), frame_bias_matrix());
        const Mat3 pb = precession_bias_matrix(beyond);
        CHECK(std::memcmp(&lt, &pb, sizeof lt) == 0);
        // The two models part by some tens of arcseconds at the switch, not by nothing.
        const double jump = matrix_diff(pb, fw);
        CHECK(jump > 1e-6 && jump < 1e-3);
    }

    // The GCRS x axis at J2000 sits a few millionths of a degree off the equinox.
    const double x_axis = true_ecliptic_longitude_of_date(Vec3{1, 0, 0}, 2451545.0, 0.0, 0.0);
    CHECK(x_axis != 0.0 && std::fabs(x_axis) < 1e-5);
    CHECK(true_ecliptic_longitude_of_date(Vec3{0, 0, 0}, 2451545.0, 0.0, 0.0) == 0.0);
    // The negative x axis of the true ecliptic reports +180.
    const double jd = 2460000.5;
    const double eps = mean_obliquity_p03(jd) * kDegToRad;
    const Mat3 to_ecliptic = Mat3::mul_mat(
        r1(eps + 1e-5), Mat3::mul_mat(nutation_matrix(eps, 3e-5, 1e-5), precession_bias_matrix(jd)));
    const Vec3 back = Mat3::mul_vec(to_ecliptic.transpose(), Vec3{-1.0, 0.0, 0.0});
    const double lon = true_ecliptic_longitude_of_date(back, jd, 3e-5, 1e-5);
    CHECK(std::fabs(std::fabs(lon) - 180.0) < 1e-12);
    // Vectors a few units in the last place around it: those whose ecliptic y is a tiny negative,
    // for which atan2 rounds to -pi, still report +180.
    int rounded_to_minus_pi = 0;
    for (int i = -4; i <= 4; ++i) {
        for (int j = -4; j <= 4; ++j) {
            Vec3 v = back;
            for (int k = 0; k < std::abs(i); ++k) v.x = std::nextafter(v.x, i < 0 ? -2.0 : 2.0);
            for (int k = 0; k < std::abs(j); ++k) v.y = std::nextafter(v.y, j < 0 ? -2.0 : 2.0);
            const Vec3 mean_of_date = Mat3::mul_vec(precession_bias_matrix(jd), v);
            const Vec3 w =
                Mat3::mul_vec(r1(eps + 1e-5), Mat3::mul_vec(nutation_matrix(eps, 3e-5, 1e-5), mean_of_date));
            const double l = true_ecliptic_longitude_of_date(v, jd, 3e-5, 1e-5);
            CHECK(l > -180.0 && l <= 180.0);
            if (w.y < 0.0 && std::atan2(w.y, w.x) * kRadToDeg == -180.0) {
                ++rounded_to_minus_pi;
                CHECK(l == 180.0);
            }
        }
    }
    CHECK(rounded_to_minus_pi > 0);

    // Non-finite dates take the long-term branch and give NaN, no error.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    CHECK(std::isnan(precession_bias_matrix(nan).data[0][0]));
    CHECK(std::isnan(true_ecliptic_longitude_of_date(Vec3{1, 2, 3}, nan, 0.0, 0.0)));
    CHECK(std::isnan(true_ecliptic_longitude_of_date(Vec3{1, 2, 3}, 2451545.0, nan, 0.0)));
}

}  // namespace

int main() {
    against_erfa();
    literals_and_branches();
    return tovra_test::finish("test_frames");
}
