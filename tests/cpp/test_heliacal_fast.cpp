// Mornings decided without the nutation against the exact morning test, at the edges of the
// margins: the star within 0.1 degree of the threshold at the exact Sun's moment, the Sun inside
// the band at the window's start, latitudes at the guard and beyond it, the setting's jd_start
// inside the morning, a fast fly-by. A made-up Sun on a circle in the ecliptic and straight-line
// stars carry exact motion bounds, and a two-term series the size of the real nutation's main
// terms does the rest. Each decided morning is checked against what the exact test computes:
// its verdict, where the exact objective changes sign, and each part of the star's margin.
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "check.hpp"
#include "core/constants.hpp"
#include "core/evaluator.hpp"
#include "frames/nutation.hpp"
#include "frames/precession.hpp"
#include "search/altitude.hpp"
#include "search/heliacal.hpp"
#include "search/heliacal_fast.hpp"

using namespace tovra::native;

namespace {

constexpr double kAu = 149597870.7;
constexpr double kObliquity = 23.44 * kDegToRad;
constexpr double kSunRate = 0.98564736 * kDegToRad;  // radians a day
constexpr double kNoonDt = 69.2;

// The Sun on a circle of one astronomical unit in the ecliptic, at the mean Sun's longitude.
class CircleSun final : public IEvaluator {
public:
    CircleSun() : l0_(280.46061837 * kDegToRad) {}
    std::optional<MotionBound> motion_bound(double, double) const override {
        const double speed = kAu * kSunRate * (1.0 + 1e-9);
        return MotionBound{speed, 1e-6, kAu * (1.0 + 1e-12), speed};
    }

protected:
    void compute_state(double t, State6& out) override {
        const double l = l0_ + kSunRate * (t - kJ2000);
        const double c = std::cos(l);
        const double s = std::sin(l);
        out = {kAu * c, kAu * s * std::cos(kObliquity), kAu * s * std::sin(kObliquity),
               -kAu * kSunRate * s, kAu * kSunRate * c * std::cos(kObliquity), kAu * kSunRate * c * std::sin(kObliquity)};
    }

private:
    double l0_;
};

// A body on the straight line p0 + v (t - t0), km and km a day.
class LineBody final : public IEvaluator {
public:
    LineBody(Vec3 p0, Vec3 v, double t0) : p0_(p0), v_(v), t0_(t0) {}
    std::optional<MotionBound> motion_bound(double t0, double t1) const override {
        const double span = std::max(std::fabs(t0 - t0_), std::fabs(t1 - t0_));
        const double reach = (p0_.norm() + v_.norm() * span) * (1.0 + 1e-12);
        return MotionBound{v_.norm() * (1.0 + 1e-12), reach * 1e-14, reach, v_.norm()};
    }

protected:
    void compute_state(double t, State6& out) override {
        const double d = t - t0_;
        out = {p0_.x + v_.x * d, p0_.y + v_.y * d, p0_.z + v_.z * d, v_.x, v_.y, v_.z};
    }

private:
    Vec3 p0_;
    Vec3 v_;
    double t0_;
};

void register_series() {
    // 17.2" in longitude and 9.2" in obliquity on the Moon's node, as the series' largest terms.
    NutationTermRow longitude;
    longitude.sin_coefficient = -17.2e6;
    longitude.multipliers[4] = 1;
    longitude.argument_count = 5;
    NutationTermRow obliquity;
    obliquity.cos_coefficient = 9.2e6;
    obliquity.multipliers[4] = 1;
    obliquity.argument_count = 5;
    publish_nutation_series({longitude}, {obliquity}, 1, 1);
}

double free_altitude(IEvaluator& body, double t, double lat, double lon) {
    static const NutationPair none{0.0, 0.0};
    return unrefracted_altitude(body, t, lat, lon, kNoonDt, nullptr, &none).altitude;
}

double exact_altitude(IEvaluator& body, double t, double lat, double lon) {
    return unrefracted_altitude(body, t, lat, lon, kNoonDt, nullptr, nullptr).altitude;
}

// A star far away whose exact altitude at t is `altitude`, at hour angle about -90 degrees.
LineBody star_at(double t, double lat, double lon, double altitude) {
    const double jd_tt = t + kNoonDt / 86400.0;
    // The local sidereal angle roughly (GMST at t), then the declination by bisection.
    const double gmst = 280.46061837 + 360.98564736629 * (t - kJ2000);
    const double ra = (gmst + lon + 90.0) * kDegToRad;
    const auto make = [&](double dec) {
        const double r = 1e15;
        return LineBody(Vec3{r * std::cos(dec) * std::cos(ra), r * std::cos(dec) * std::sin(ra), r * std::sin(dec)},
                        Vec3{0.0, 0.0, 0.0}, jd_tt);
    };
    double lo = -1.5;
    double hi = 1.5;
    const bool north = lat >= 0.0;
    for (int k = 0; k < 200; ++k) {
        const double mid = 0.5 * (lo + hi);
        LineBody b = make(mid);
        const bool above = exact_altitude(b, t, lat, lon) > altitude;
        if (above == north) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return make(0.5 * (lo + hi));
}

struct Tally {
    int decided = 0;
    int visible = 0;
    int invisible = 0;
};

// One morning: the fast decision, and where it decides, the exact test's agreement.
void check_morning(IEvaluator& star, IEvaluator& sun, double x, double lat, double lon, double av, Tally& tally,
                   CrossingHint hint = {}) {
    const FastMornings fast(lat, lon, av, star, sun, nullptr);
    const Morning m = fast.morning(x, kNoonDt, hint);
    if (m.verdict == Verdict::undecided) return;
    ++tally.decided;
    (m.verdict == Verdict::visible ? tally.visible : tally.invisible)++;
    const std::optional<double> t = find_sun_at_alt(sun, x, lat, lon, -av, true, kNoonDt, nullptr);
    const bool visible = t && target_topocentric_altitude(star, *t, lat, lon, 1013.25, 10.0, false, kNoonDt,
                                                          nullptr) > kStarVisibleAltitude;
    CHECK(visible == (m.verdict == Verdict::visible));
    if (!m.crossing) {
        CHECK(!t.has_value());
        return;
    }
    CHECK(t && *t >= m.earliest && *t <= m.latest);
    // Every sign change of the exact objective over the window lies in [earliest, latest].
    const int steps = 1000;
    double before = sun_altitude_offset(sun, x, lat, lon, -av, kNoonDt, nullptr);
    for (int k = 1; k <= steps; ++k) {
        const double g = x + 0.5 * k / steps;
        const double now = sun_altitude_offset(sun, g, lat, lon, -av, kNoonDt, nullptr);
        if ((before <= 0.0) != (now <= 0.0)) {
            CHECK(g >= m.earliest && g - 0.5 / steps <= m.latest);
        }
        before = now;
    }
    if (!t) return;
    // The star's margin: the verdict follows from its parts, and each bounds what it claims.
    const double a = m.star_altitude;
    const double margin = m.star_band + m.star_motion + kStarRounding;
    CHECK((m.verdict == Verdict::visible) ? a - margin > kStarVisibleAltitude : a + margin < kStarVisibleAltitude);
    CHECK(tovra_test::same_bits(a, free_altitude(star, m.at, lat, lon)));
    CHECK(std::fabs(exact_altitude(star, m.at, lat, lon) - a) <= m.star_band);
    CHECK(std::fabs(free_altitude(star, *t, lat, lon) - a) <= m.star_motion);
}

// The star placed within 0.1 degree of the threshold at the exact Sun's moment, both sides.
void star_at_the_threshold() {
    struct Place {
        double day;  // from J2000: the Sun's longitude 120, 300, 10, 200 and 80 degrees
        double lat;
        double lon;
        double av;
    };
    const Place places[] = {{202.4, 30.0, 31.0, 10.0}, {19.8, -45.0, 170.0, 12.0}, {90.8, 66.0, -20.0, 11.0},
                            {283.6, -66.0, 60.0, 9.0}, {161.9, 50.0, 0.0, 14.0}};
    Tally tally;
    CircleSun sun;
    for (const Place& p : places) {
        const double x = (std::floor(kJ2000 + p.day + 0.5 + p.lon / 360.0) - 0.5) - p.lon / 360.0;
        const std::optional<double> t = find_sun_at_alt(sun, x, p.lat, p.lon, -p.av, true, kNoonDt, nullptr);
        CHECK(t.has_value());
        if (!t) continue;
        for (int k = -25; k <= 25; ++k) {
            LineBody star = star_at(*t, p.lat, p.lon, kStarVisibleAltitude + 0.004 * k + (k == 0 ? 1e-4 : 0.0));
            check_morning(star, sun, x, p.lat, p.lon, p.av, tally);
        }
    }
    // Most of them, on both sides, and none within the star's margin.
    CHECK(tally.decided > 100 && tally.visible > 40 && tally.invisible > 40 && tally.decided < 255);
}

// Windows that open with the Sun inside the band above -av, falling to its lower culmination
// and rising through -av after it: the exact solve then finds a sign change at the window's
// start, outside any bracket around the crossing, and no morning is decided.
void sun_inside_the_band_at_the_start() {
    const double lat = 50.0;
    const double av = 12.0;
    Tally tally;
    CircleSun sun;
    // The Sun's longitude 40 to 110 degrees: declinations 15 to 22.
    for (double day : {121.3, 131.5, 141.6, 151.7, 177.1, 192.3}) {
        for (double offset : {1e-6, 1e-4, 2e-3, -1e-6, -1e-4, -2e-3}) {
            // x where the exact altitude is -av + offset with the Sun still falling.
            const double base = kJ2000 + day + 0.25;
            double lo = base;
            double hi = base + 0.5;
            // The lower culmination: the lowest altitude on the day, by golden steps.
            for (int k = 0; k < 200; ++k) {
                const double a = lo + (hi - lo) / 3.0;
                const double b = hi - (hi - lo) / 3.0;
                if (exact_altitude(sun, a, lat, 0.0) < exact_altitude(sun, b, lat, 0.0)) {
                    hi = b;
                } else {
                    lo = a;
                }
            }
            const double bottom = 0.5 * (lo + hi);
            if (!(exact_altitude(sun, bottom, lat, 0.0) < -av - 1.0)) continue;
            lo = bottom - 0.4;
            hi = bottom;
            for (int k = 0; k < 200; ++k) {
                const double mid = 0.5 * (lo + hi);
                if (exact_altitude(sun, mid, lat, 0.0) > -av + offset) {
                    lo = mid;
                } else {
                    hi = mid;
                }
            }
            const double x = lo;
            const std::optional<double> t = find_sun_at_alt(sun, x, lat, 0.0, -av, true, kNoonDt, nullptr);
            if (!t) continue;
            LineBody star = star_at(*t, lat, 0.0, kStarVisibleAltitude + 0.5);
            // Yesterday's crossing leads the Newton steps to the rising one, past the turn.
            const double rate = (exact_altitude(sun, *t + 1e-3, lat, 0.0) - exact_altitude(sun, *t - 1e-3, lat, 0.0)) / 2e-3;
            check_morning(star, sun, x, lat, 0.0, av, tally, CrossingHint{*t - 1.0, rate});
        }
    }
    CHECK(tally.decided == 0);
}

// Near the pole the Sun's drift in declination outruns its diurnal swing: the window's altitude
// can cross -av three times, and only the latitude guard keeps these mornings undecided.
void beyond_the_latitude_guard() {
    Tally tally;
    CircleSun sun;
    for (double lat : {66.001, 75.0, 89.9}) {
        // The Sun's longitude -0.9 to 0.3 degrees.
        for (double day : {79.8, 79.9, 80.1, 81.1}) {
            for (int k = 0; k < 24; ++k) {
                const double x = kJ2000 + day + k / 24.0;
                const double av = lat > 89.0 ? 0.3 : 20.0;
                const std::optional<double> t = find_sun_at_alt(sun, x, lat, 0.0, -av, true, kNoonDt, nullptr);
                LineBody star = star_at(t ? *t : x + 0.25, lat, 0.0, kStarVisibleAltitude + 1.0);
                check_morning(star, sun, x, lat, 0.0, av, tally);
            }
        }
    }
    // Only mornings whose Sun cannot reach -av are decided there.
    CHECK(tally.visible == 0);
}

// A plain morning: Cairo's in mid-July, the Sun at longitude 120 degrees.
struct PlainMorning {
    double lat;
    double lon;
    double av;
    double midnight() const { return (std::floor(kJ2000 + 202.4 + 0.5 + lon / 360.0) - 0.5) - lon / 360.0; }
};
constexpr PlainMorning kPlain{30.0, 31.0, 10.0};

// The exact Sun's moment on the plain morning.
std::optional<double> plain_moment(IEvaluator& sun) {
    const std::optional<double> t =
        find_sun_at_alt(sun, kPlain.midnight(), kPlain.lat, kPlain.lon, -kPlain.av, true, kNoonDt, nullptr);
    CHECK(t.has_value());
    return t;
}

// A body passing the Earth fast (1e8 km a day at 1e6 km): its own motion over the bracket is
// many times the zenith's, and the margin must hold it.
void fast_fly_by() {
    CircleSun sun;
    const auto [lat, lon, av] = kPlain;
    const double x = kPlain.midnight();
    const std::optional<double> t = plain_moment(sun);
    if (!t) return;
    Tally tally;
    const LineBody far = star_at(*t, lat, lon, kStarVisibleAltitude);
    State6 s{};
    const_cast<LineBody&>(far).evaluate(*t + kNoonDt / 86400.0, s);
    const Vec3 u = divided(Vec3{s[0], s[1], s[2]}, Vec3{s[0], s[1], s[2]}.norm());
    for (double speed : {1e6, 1e8, 1e9}) {
        for (double miss : {-0.3, -0.05, 0.05, 0.3}) {
            // At the exact moment the body sits in the star's direction, `miss` degrees of its
            // track off the threshold's altitude, 1e6 km away, moving across the line of sight.
            const Vec3 across = cross(u, Vec3{0.0, 0.0, 1.0});
            const Vec3 v = divided(across, across.norm() / speed);
            const double tt = *t + kNoonDt / 86400.0 + miss * kDegToRad * 1e6 / speed;
            LineBody body(Vec3{u.x * 1e6, u.y * 1e6, u.z * 1e6}, v, tt);
            check_morning(body, sun, x, lat, lon, av, tally);
        }
    }
}

// The setting's candidate needs its exact moment at or after jd_start: a jd_start inside the
// bracket is left to the exact test; on either side of it the day is decided as the exact
// test decides it.
void jd_start_inside_the_morning() {
    CircleSun sun;
    const auto [lat, lon, av] = kPlain;
    const double x = kPlain.midnight();
    const std::optional<double> t = plain_moment(sun);
    if (!t) return;
    LineBody star = star_at(*t, lat, lon, kStarVisibleAltitude + 0.3);
    const FastMornings fast(lat, lon, av, star, sun, nullptr);
    CrossingHint hint;
    const Morning m = fast.morning(x, kNoonDt, hint);
    CHECK(m.verdict == Verdict::visible);
    const double e = heliacal_signed_elongation(star, sun, x + 0.5, kNoonDt, nullptr, nullptr);
    CHECK(e < -2.0);
    for (double jd_start : {m.earliest - 1e-9, *t, 0.5 * (m.earliest + m.latest), m.latest + 1e-9, x, x + 0.5}) {
        CrossingHint h;
        const SettingVerdict v = fast.setting(x, kNoonDt, 1.0, 0.5, jd_start, h);
        if (v == SettingVerdict::undecided) {
            CHECK(jd_start >= m.earliest && jd_start <= m.latest);
            continue;
        }
        CHECK((v == SettingVerdict::candidate) == (*t >= jd_start));
    }
}

// An ordinary search decides most of its mornings without the nutation.
void most_mornings_are_decided() {
    CircleSun sun;
    const double lat = 40.0;
    const double lon = -75.0;
    LineBody star(Vec3{1e15 * std::cos(0.3), 1e15 * std::sin(0.3), 2e14}, Vec3{0.0, 0.0, 0.0}, kJ2000);
    const FastMornings fast(lat, lon, 11.0, star, sun, nullptr);
    CrossingHint hint;
    int decided = 0;
    const double m0 = (std::floor(kJ2000 + 0.5 + lon / 360.0) - 0.5) - lon / 360.0;
    for (int i = 0; i < 365; ++i) {
        if (fast.rising(m0 + i, kNoonDt, hint) != Verdict::undecided) ++decided;
    }
    CHECK(decided > 330);
}

}  // namespace

int main() {
    register_series();
    star_at_the_threshold();
    sun_inside_the_band_at_the_start();
    beyond_the_latitude_guard();
    fast_fly_by();
    jd_start_inside_the_morning();
    most_mornings_are_decided();
    return tovra_test::finish("test_heliacal_fast");
}
