// The Sun-altitude solve's reach decision against the same solve with the turn search on every
// unbracketed window: window by window the same result to the bit, and the decision taken on the
// windows whose target lies clearly beyond the Sun's reach. Targets crowd the Sun's extreme
// altitudes (within 1e-7 and 1e-6 degree of them), with polar day and night, the equinox at the
// poles and windows whose ends fall on a culmination; real DE430 (March 2015) and DE441 (July
// 1969) Suns with aberration, and a Sun on a circle for the dates the excerpts do not hold.
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "check.hpp"
#include "core/solvers.hpp"
#include "frames/nutation.hpp"
#include "frames/topocentric.hpp"
#include "real_bodies.hpp"
#include "search/altitude.hpp"

using namespace tovra::native;

namespace {

constexpr double kDeltaT = 69.184;

// The leading terms of the IAU 2000A series (microarcseconds): a bound like the full series'.
NutationTermRow row(double s, double c, std::initializer_list<int> m) {
    NutationTermRow r;
    r.sin_coefficient = s;
    r.cos_coefficient = c;
    int j = 0;
    for (int x : m) r.multipliers[j++] = x;
    r.argument_count = 5;
    return r;
}

void register_leading_nutation() {
    publish_nutation_series({row(-17206424.18, 3338.6, {0, 0, 0, 0, 1}), row(-1317091.22, -1369.6, {0, 0, 2, -2, 2}),
                             row(-227641.81, 279.6, {0, 0, 2, 0, 2}), row(207455.40, -69.8, {0, 0, 0, 0, 2})},
                            {row(1537.7, 9205233.1, {0, 0, 0, 0, 1}), row(-458.7, 573033.6, {0, 0, 2, -2, 2}),
                             row(137.4, 97845.8, {0, 0, 2, 0, 2}), row(-29.1, -89749.2, {0, 0, 0, 0, 2})},
                            4, 4);
}

// A Sun on a circle of 1 AU in the J2000 ecliptic, one turn a year, at the March equinox at
// `equinox`; its motion bound from the circle, with room for the rounding of its angle.
class CircleSun final : public IEvaluator {
public:
    explicit CircleSun(double equinox) : equinox_(equinox) {}

    std::optional<MotionBound> motion_bound(double t0, double t1) const override {
        const double turn = kRate * std::fmax(std::fabs(t0 - equinox_), std::fabs(t1 - equinox_));
        MotionBound b;
        b.speed = kRadius * kRate * (1.0 + 1e-12);
        b.jitter = kRadius * 1e-13 * (1.0 + turn);
        b.reach = kRadius * (1.0 + 1e-12);
        b.velocity = b.speed;
        return b;
    }

protected:
    void compute_state(double t, State6& out) override {
        const double l = kRate * (t - equinox_);
        const double ce = 0.9174820620691818;
        const double se = 0.3977771559319137;
        out = {kRadius * std::cos(l), kRadius * std::sin(l) * ce, kRadius * std::sin(l) * se,
               -kRadius * kRate * std::sin(l), kRadius * kRate * std::cos(l) * ce, kRadius * kRate * std::cos(l) * se};
    }

private:
    static constexpr double kRadius = 149597870.7;
    static constexpr double kRate = 6.283185307179586 / 365.2422;
    double equinox_;
};

// A body standing still in the GCRS, or an Earth at the origin whose velocity turns at `spin`
// radians a day: exact motion bounds, so that the reach decision's own margins are all that
// separate the bound from the Sun's reach.
class StillBody final : public IEvaluator {
public:
    StillBody(double ra_deg, double dec_deg, double km, double speed = 0.0, double spin = 0.0)
        : ra_(ra_deg * 0.017453292519943295), dec_(dec_deg * 0.017453292519943295), km_(km), speed_(speed),
          spin_(spin) {}

    std::optional<MotionBound> motion_bound(double, double) const override {
        MotionBound b;
        b.reach = km_ * (1.0 + 1e-15);
        b.velocity = speed_ * (1.0 + 1e-15);
        return b;
    }

protected:
    void compute_state(double t, State6& out) override {
        const double w = spin_ * (t - 2451545.0);
        out = {km_ * std::cos(dec_) * std::cos(ra_), km_ * std::cos(dec_) * std::sin(ra_), km_ * std::sin(dec_),
               speed_ * std::cos(w), speed_ * std::sin(w) * 0.6, speed_ * std::sin(w) * 0.8};
    }

private:
    double ra_, dec_, km_, speed_, spin_;
};

struct Window {
    IEvaluator* sun;
    IEvaluator* earth;
    double midnight;
    double lat;
    double lon;
    bool morning;
};

double altitude(const Window& w, double t) {
    return sun_altitude_offset(*w.sun, t, w.lat, w.lon, 0.0, kDeltaT, w.earth);
}

// The window's highest (sign +1) or lowest (-1) altitude: a grid, then golden-section refinement.
double extreme(const Window& w, double sign) {
    const double t0 = w.morning ? w.midnight : w.midnight + 0.5;
    constexpr int kSteps = 96;
    int best = 0;
    double best_value = -INFINITY;
    for (int i = 0; i <= kSteps; ++i) {
        const double v = sign * altitude(w, t0 + 0.5 * i / kSteps);
        if (v > best_value) best_value = v, best = i;
    }
    const double a = t0 + 0.5 * std::fmax(0, best - 1) / kSteps;
    const double b = t0 + 0.5 * std::fmin(kSteps, best + 1) / kSteps;
    const double at = brent_minimize([&](double t) { return -sign * altitude(w, t); }, a, b, 1e-12, 200);
    return sign * std::fmax(best_value, sign * altitude(w, at));
}

// The longitude that puts the Sun's culmination (upper, or lower for `lower`) at epoch t.
double culminating_longitude(IEvaluator& sun, IEvaluator* earth, double t, double lat, bool lower) {
    const double sign = lower ? 1.0 : -1.0;
    return brent_minimize(
        [&](double lon) { return sign * sun_altitude_offset(sun, t, lat, lon, 0.0, kDeltaT, earth); }, -180.0, 180.0,
        1e-12, 200);
}

struct Tally {
    int compared = 0;
    int unreachable = 0;  // targets beyond the reach over the whole day by half a degree
    int decided = 0;      // of those, decided without the turn search
};

void compare(const Window& w, double target, Tally& tally) {
    bool decided = false;
    const std::optional<double> fast = find_sun_at_alt_deciding(*w.sun, w.midnight, w.lat, w.lon, target, w.morning,
                                                                kDeltaT, w.earth, true, &decided);
    const std::optional<double> exact = find_sun_at_alt_deciding(*w.sun, w.midnight, w.lat, w.lon, target, w.morning,
                                                                 kDeltaT, w.earth, false, nullptr);
    const bool same = fast.has_value() == exact.has_value() && (!fast || tovra_test::same_bits(*fast, *exact));
    if (!same)
        std::fprintf(stderr, "  differs: midnight %.17g lat %.17g lon %.17g target %.17g morning %d\n", w.midnight,
                     w.lat, w.lon, target, w.morning);
    CHECK(same);
    CHECK(!decided || !exact.has_value());
    ++tally.compared;
}

void table(const Window& w, Tally& tally, std::mt19937_64& rng, bool count = true) {
    const double high = extreme(w, 1.0);
    const double low = extreme(w, -1.0);
    const double edges[] = {0.0, 1e-7, -1e-7, 1e-6, -1e-6, 1e-3, 0.06, 0.5, 5.0};
    for (double e : edges) {
        compare(w, high + e, tally);
        compare(w, low - e, tally);
    }
    compare(w, -100.0, tally);
    compare(w, std::uniform_real_distribution<double>(low, high)(rng), tally);
    // The Sun's reach over every hour angle at the window's start, which the decision bounds: a
    // target half a degree beyond it (more than the declination moves in half a day) is
    // beyond the window's reach by as much.
    const double t0 = w.morning ? w.midnight : w.midnight + 0.5;
    const double dec = unrefracted_altitude(*w.sun, t0, w.lat, w.lon, kDeltaT, w.earth, nullptr).declination;
    const double beyond[] = {90.0 - std::fabs(w.lat - dec) + 0.5, std::fabs(w.lat + dec) - 90.0 - 0.5,
                             high + 5.0, low - 5.0, -100.0, 95.0};
    for (double target : beyond) {
        if (!count) break;
        if (!(target > 90.0 - std::fabs(w.lat - dec) + 0.45 || target < std::fabs(w.lat + dec) - 90.0 - 0.45))
            continue;
        compare(w, target, tally);
        bool decided = false;
        find_sun_at_alt_deciding(*w.sun, w.midnight, w.lat, w.lon, target, w.morning, kDeltaT, w.earth, true,
                                 &decided);
        ++tally.unreachable;
        tally.decided += decided ? 1 : 0;
    }
}

// Bodies whose bound is as tight as the decision's margins: each margin matters for one of them.
// A near body (parallax), a far one under a 200" nutation in obliquity turning sixty times as
// fast as the Moon (the nutation, from one extreme to the other within a window), one seen with a
// fast-turning Earth velocity (aberration), a star moving 4 degrees a day in declination (the
// body's motion) and a far one alone (precession), all at declination 40 or 20 and so through
// the zenith at 40 N; culminations at a tenth, half and nine tenths of the window.
void tight_tables(Tally& tally, std::mt19937_64& rng) {
    const auto tiny = [] { publish_nutation_series({row(1.0, 0.0, {0, 0, 0, 0, 1})}, {row(0.0, 1.0, {0, 0, 0, 0, 1})}, 1, 1); };
    const auto fast = [] {
        publish_nutation_series({row(1.0, 0.0, {0, 0, 0, 0, 1})}, {row(0.0, 2e8, {60, 0, 0, 0, 0})}, 1, 1);
    };
    StillBody near(60.0, 40.0, 1e6);
    StillBody far(60.0, 40.0, 1e12);
    StillBody spinning_earth(0.0, 0.0, 0.0, 2.6e7, 20.0);
    FixedStarEvaluator drifting(30.0, 20.0, 0.0, 5.3e9, 0.0, 0.0);
    struct Tight {
        IEvaluator* body;
        IEvaluator* earth;
        bool fast_nutation;
    };
    const Tight cases[] = {{&near, nullptr, false}, {&far, nullptr, true},  {&far, &spinning_earth, false},
                           {&drifting, nullptr, false}, {&far, nullptr, false}};
    const double midnight = 2460676.5;
    for (const Tight& c : cases) {
        if (c.fast_nutation) fast(); else tiny();
        for (double lat : {40.0, 55.0, -20.0}) {
            for (double frac : {0.1, 0.5, 0.9}) {
                for (bool lower : {false, true}) {
                    Window w{c.body, c.earth, midnight, lat, 0.0, true};
                    w.lon = culminating_longitude(*c.body, c.earth, midnight + 0.5 * frac, lat, lower);
                    table(w, tally, rng, false);
                }
            }
        }
    }
    register_leading_nutation();
}

}  // namespace

int main() {
    register_leading_nutation();
    std::mt19937_64 rng(4617);
    std::uniform_real_distribution<double> longitude(-180.0, 180.0);
    Tally tally;

    // March 2015: the Earth's segments hold 2457080.5 to 2457088.5 (TDB).
    tovra_test::Kernel de430(tovra_test::kDe430);
    const auto march = tovra_test::sun_and_earth(de430);
    // July 1969: the second segment of each pair, from 2440432.5.
    tovra_test::Kernel de441("tests/data/de441-1969.bsp");
    const auto july = tovra_test::sun_and_earth(de441, 2440433.0);
    struct Real {
        tovra_test::SunAndEarth bodies;
        double first;
        double last;
    };
    const Real reals[] = {{march, 2457081.5, 2457086.5}, {july, 2440433.5, 2440434.5}};
    // Polar night and day at both poles, the circles, high and middle latitudes, the equator.
    const double lats[] = {90.0, 89.9, 85.0, 75.0, 66.5, 60.0, 35.0, 0.0, -50.0, -75.0, -85.0, -90.0};
    for (const Real& r : reals) {
        int i = 0;
        for (double lat : lats) {
            const double midnight = r.first + (i % 2 == 0 ? 0.0 : r.last - r.first);
            const bool morning = i % 3 != 0;
            Window w{r.bodies.sun.get(), r.bodies.earth.get(), midnight, lat, longitude(rng), morning};
            table(w, tally, rng);
            // Both ends on culminations: the upper one at the window's start, the lower at its end.
            const double t0 = morning ? midnight : midnight + 0.5;
            if (i % 4 == 1) {
                w.lon = culminating_longitude(*w.sun, w.earth, t0, lat, false);
                table(w, tally, rng);
                w.lon = culminating_longitude(*w.sun, w.earth, t0 + 0.5, lat, true);
                table(w, tally, rng);
            }
            ++i;
        }
    }
    // The circle Sun: the equinox at the poles (its moment inside the window and at its ends),
    // and the June solstice's polar day and night.
    CircleSun equinox_sun(2460755.0);
    const double polar[] = {90.0, 89.99, -90.0, -89.99};
    for (double lat : polar) {
        for (double midnight : {2460754.5, 2460755.0}) {
            for (bool morning : {true, false}) table({&equinox_sun, nullptr, midnight, lat, 0.0, morning}, tally, rng);
        }
    }
    const double solstice_lats[] = {75.0, 60.0, -75.0, 89.0};
    for (double lat : solstice_lats) {
        Window w{&equinox_sun, nullptr, 2460846.5, lat, longitude(rng), true};
        table(w, tally, rng);
        w.lon = culminating_longitude(equinox_sun, nullptr, w.midnight, lat, true);
        table(w, tally, rng);
    }

    tight_tables(tally, rng);

    std::printf("test_sun_reach: %d windows and targets compared, %d of %d unreachable decided\n", tally.compared,
                tally.decided, tally.unreachable);
    // Every target half a degree beyond the day's reach is decided: the bound's own margins (the
    // aberration, the nutation, the parallax and the Sun's motion) stay below 0.3 degree.
    CHECK(tally.unreachable > 150 && tally.decided == tally.unreachable);
    return tovra_test::finish("test_sun_reach");
}
