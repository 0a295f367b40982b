// Motion bounds against the evaluators' own computed states: over random intervals, every pair of
// densely sampled epochs (record boundaries and their neighbouring doubles included) must satisfy
// |p(t) - p(t')| <= speed |t - t'| + jitter, |p| <= reach and |v| <= velocity. Real DE430, DE441
// and Jupiter-satellite excerpts (types 2 and 3), payloads made to defeat a missing k^2 or
// rounding allowance, stars with absurd proper motions, straight-line fly-bys past the Earth,
// and their combinations.
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "check.hpp"
#include "core/chebyshev.hpp"
#include "core/evaluator.hpp"
#include "core/hermite13.hpp"
#include "frames/topocentric.hpp"
#include "kernels/tdb.hpp"
#include "real_bodies.hpp"

using namespace tovra::native;
using tovra_test::Kernel;

namespace {

std::mt19937_64 rng(20261217);

double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

// Whether every inequality holds over [t0, t1] at the ends, `extra` epochs inside and `count`
// random ones; the comparisons run in long double so that they do not round themselves.
bool bound_holds(IEvaluator& e, const MotionBound& b, double t0, double t1, std::vector<double> epochs, int count) {
    epochs.push_back(t0);
    epochs.push_back(t1);
    for (int i = 0; i < count; ++i) epochs.push_back(uniform(t0, t1));
    std::vector<State6> states;
    std::vector<double> kept;
    for (double t : epochs) {
        if (!(t >= t0 && t <= t1)) continue;
        State6 s{};
        e.evaluate(t, s);
        states.push_back(s);
        kept.push_back(t);
    }
    bool ok = true;
    for (std::size_t i = 0; i < states.size(); ++i) {
        const State6& a = states[i];
        const long double p = std::sqrt((long double)a[0] * a[0] + (long double)a[1] * a[1] + (long double)a[2] * a[2]);
        const long double v = std::sqrt((long double)a[3] * a[3] + (long double)a[4] * a[4] + (long double)a[5] * a[5]);
        if (p > b.reach || v > b.velocity) ok = false;
        for (std::size_t j = i + 1; j < states.size(); ++j) {
            const State6& c = states[j];
            long double d2 = 0.0L;
            for (int k = 0; k < 3; ++k) {
                const long double d = (long double)a[k] - (long double)c[k];
                d2 += d * d;
            }
            const long double allowed =
                (long double)b.speed * std::fabs((long double)kept[i] - (long double)kept[j]) + b.jitter;
            if (std::sqrt(d2) > allowed) ok = false;
        }
    }
    return ok;
}

// `n` random intervals inside [lo, hi] with lengths from 1e-6 day to `longest`, each checked with
// `boundaries` (record edges) and the doubles next to them as extra samples.
int failures_over(IEvaluator& e, double lo, double hi, double longest, const std::vector<double>& boundaries,
                  int n) {
    int failed = 0;
    for (int i = 0; i < n; ++i) {
        const double length = std::fmin(hi - lo, std::pow(10.0, uniform(-6.0, std::log10(longest))));
        const double t0 = uniform(lo, hi - length);
        const double t1 = i % 5 == 0 ? hi : t0 + length;
        std::vector<double> extra;
        for (double b : boundaries) {
            if (b < t0 || b > t1) continue;
            double x = b;
            for (int k = 0; k < 3; ++k) x = std::nextafter(x, -1e300);
            for (int k = 0; k < 7; ++k, x = std::nextafter(x, 1e300)) extra.push_back(x);
            extra.push_back(b - 1e-7);
            extra.push_back(b + 1e-7);
        }
        const std::optional<MotionBound> b = e.motion_bound(t0, std::fmin(t1, hi));
        if (!b || !bound_holds(e, *b, t0, std::fmin(t1, hi), extra, 40)) ++failed;
    }
    return failed;
}

std::vector<double> record_edges(const SpkSegmentEvaluator& s) {
    std::vector<double> edges;
    for (std::uint64_t k = 0; k <= s.record_count(); ++k)
        edges.push_back(2451545.0 + (s.init() + static_cast<double>(k) * s.intlen()) / 86400.0);
    return edges;
}

void real_segments() {
    const char* kernels[] = {tovra_test::kDe430, "tests/data/de441-1969.bsp", "tests/data/jup310-2015-03-02.bsp"};
    for (const char* path : kernels) {
        Kernel kernel(path);
        for (const DafSegmentDescriptor& d : kernel.catalog().summaries) {
            if (d.data_type != 2 && d.data_type != 3) continue;
            const auto s = kernel.segment(d);
            const double lo = s->start_jd();
            const double hi = s->end_jd();
            const int failed = failures_over(*s, lo, hi, 40.0, record_edges(*s), 12);
            if (failed != 0) std::fprintf(stderr, "  %s segment %d/%d: %d intervals\n", path, d.target, d.center, failed);
            CHECK(failed == 0);
            // Reaching outside the coverage by any amount gives nothing.
            CHECK(!s->motion_bound(lo, std::nextafter(hi, 1e300)).has_value());
            CHECK(!s->motion_bound(std::nextafter(lo, -1e300), hi).has_value());
            CHECK(!s->motion_bound(hi + 1.0, hi + 2.0).has_value());
        }
    }
}

// One record layout, descending storage, for ChebyshevEvaluator: `records` x `components` x n.
std::shared_ptr<ChebyshevEvaluator> payload(std::size_t records, std::size_t components, std::size_t n,
                                            const std::vector<double>& ascending_series, double intlen,
                                            double record_step) {
    std::vector<double> c(records * components * n);
    for (std::size_t r = 0; r < records; ++r)
        for (std::size_t j = 0; j < components; ++j)
            for (std::size_t k = 0; k < n; ++k)
                c[(r * components + j) * n + (n - 1 - k)] =
                    ascending_series[k] * (1.0 + 0.25 * static_cast<double>(j)) + (k == 0 ? record_step * r : 0.0);
    // init 0: the payload starts at J2000.
    return std::make_shared<ChebyshevEvaluator>(0.0, intlen, records, components, n, std::move(c));
}

void made_payloads() {
    const double intlen = 86400.0 * 4.0;
    std::vector<double> edges;
    for (int k = 0; k <= 3; ++k) edges.push_back(2451545.0 + 4.0 * k);
    // Steepest at the records' ends: |d/ds T_12| = 144 there, so a bound by sum k |c_k| is short.
    std::vector<double> steep(13, 0.0);
    steep[12] = 1e6;
    // Huge and nearly constant: the computed values step by ulps the exact series never takes.
    std::vector<double> flat = {1.5e8, 3e-9, -2e-9, 1e-9, 5e-10, -3e-10};
    // A smooth series with a jump of 1000 km between records.
    std::vector<double> jumping = {7e7, 2e6, -3e4, 500.0, -7.0, 0.1};
    struct Case {
        std::vector<double> series;
        std::size_t components;
        double step;
    };
    const Case cases[] = {{steep, 3, 0.0}, {flat, 3, 0.0}, {jumping, 3, 1000.0}, {jumping, 6, 0.0}, {steep, 2, 0.0}};
    for (const Case& c : cases) {
        auto e = payload(3, c.components, c.series.size(), c.series, intlen, c.step);
        CHECK(failures_over(*e, 2451545.0, 2451557.0, 12.0, edges, 25) == 0);
        // Tiny intervals around each edge, where the steep series changes fastest.
        for (double edge : edges) {
            const double t0 = std::fmax(2451545.0, edge - 1e-5);
            const double t1 = std::fmin(2451557.0, edge + 1e-5);
            const auto b = e->motion_bound(t0, t1);
            std::vector<double> extra;
            for (int k = 1; k < 200; ++k) extra.push_back(t0 + (t1 - t0) * k / 200.0);
            CHECK(b.has_value() && bound_holds(*e, *b, t0, t1, extra, 0));
        }
        CHECK(!e->motion_bound(2451544.0, 2451546.0).has_value());
        CHECK(!e->motion_bound(2451556.0, std::nextafter(2451557.0, 1e300)).has_value());
    }
}

// A star (degrees, mas/yr, mas, km/s) at random, with the given proper-motion and distance scales.
std::shared_ptr<FixedStarEvaluator> star(double pm, double parallax, double rv) {
    const double angle = uniform(0.0, 6.283185307179586);
    return std::make_shared<FixedStarEvaluator>(uniform(0.0, 360.0), uniform(-89.0, 89.0), pm * std::cos(angle),
                                                pm * std::sin(angle), parallax, rv);
}

void stars_and_combinations() {
    Kernel kernel(tovra_test::kDe430);
    const auto bodies = tovra_test::sun_and_earth(kernel);
    // The excerpt holds the Earth from 2457080.5 to 2457088.5 (TDB).
    const double lo = 2457080.6;
    const double hi = 2457088.4;
    std::vector<EvaluatorPtr> evaluators;
    for (int i = 0; i < 6; ++i) {
        // Proper motions of 1e13 to 1e15 mas/yr, with and without a parallax.
        const double pm = std::pow(10.0, uniform(13.0, 15.0));
        evaluators.push_back(star(pm, i % 2 == 0 ? 0.0 : uniform(0.1, 800.0), uniform(-3e4, 3e4)));
    }
    for (int i = 0; i < 6; ++i) {
        // Straight lines 6.5e5 to 1e6 km away moving 1e8 to 1e9 km/day, seen from the Earth.
        const double r = uniform(6.5e5, 1e6);
        const double speed = std::pow(10.0, uniform(8.0, 9.0));
        const double parallax = 3.0856775814913673e16 / r;                     // mas
        const double pm = speed * 0.7 / r * 365.25 * 206264806.24709636;       // mas/yr
        const double rv = (i % 2 == 0 ? 0.7 : -0.7) * speed / 86400.0;         // km/s
        auto s = star(pm, parallax, rv);
        evaluators.push_back(std::make_shared<RelativeEvaluator>(s, bodies.earth));
    }
    evaluators.push_back(bodies.sun);
    evaluators.push_back(std::make_shared<NegateEvaluator>(bodies.earth));
    evaluators.push_back(std::make_shared<TopocentricEvaluator>(bodies.sun, 52.5, 13.4, 34.0));
    evaluators.push_back(std::make_shared<TopocentricEvaluator>(bodies.sun, -90.0, 0.0, 8848.0));
    evaluators.push_back(std::make_shared<TopocentricEvaluator>(
        std::make_shared<SumEvaluator>(evaluators[1], std::make_shared<NegateEvaluator>(bodies.earth)), 70.0, -150.0,
        0.0));
    evaluators.push_back(std::make_shared<TtToTdbEvaluator>(
        std::make_shared<RelativeEvaluator>(kernel.segment(301, 3), kernel.segment(399, 3))));
    int index = 0;
    for (const EvaluatorPtr& e : evaluators) {
        const int failed = failures_over(*e, lo, hi, 8.0, {}, 10);
        if (failed != 0) std::fprintf(stderr, "  evaluator %d: %d intervals\n", index, failed);
        CHECK(failed == 0);
        ++index;
    }
    // A TT interval whose TDB epochs reach past the kernel gives nothing, as does a Hermite source.
    CHECK(!bodies.sun->motion_bound(lo, 2457088.5).has_value());
    const std::vector<double> epochs = {2451545.0, 2451546.0, 2451547.0};
    std::vector<double> states(18, 1.0);
    auto hermite = std::make_shared<Type13Evaluator>(epochs, states, 2);
    CHECK(!RelativeEvaluator(bodies.sun, hermite).motion_bound(2451545.5, 2451546.0).has_value());
}

}  // namespace

int main() {
    real_segments();
    made_payloads();
    stars_and_combinations();
    return tovra_test::finish("test_motion");
}
