// The solvers' early stop at a fixed point and the sign-decided scan, each against the plain
// iteration it shortens: over a seeded table of smooth functions on brackets near Julian dates
// (where a tolerance of 1e-10 or 1e-12 day lies below the spacing of doubles), every result keeps
// its bits, and the native form makes no more evaluations than the callable one (fewer where the
// state settles before the cap).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "check.hpp"
#include "core/solvers.hpp"

using namespace tovra::native;

namespace {

bool bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Case {
    double centre;  // a root (for roots) or a minimum (for minima)
    double scale;   // days
    double shape;   // mixes the sine and cubic parts
};

// A smooth monotone function with one root at c.centre, the shape of an altitude or a
// longitude offset against time. Its root is not a double, so no step lands on it exactly.
double rising(const Case& c, double t) {
    const double u = (t - c.centre) / c.scale - 3.7e-11;
    return (u + std::sin(u) * 0.6 + std::fabs(c.shape) * u * u * u) * 1000.0;
}

double bowl(const Case& c, double t) {
    const double u = (t - c.centre) / c.scale;
    return std::cosh(u) + c.shape * std::sin(u * 3.0) * 0.01 - std::cos(u * 0.5);
}

std::vector<Case> table(std::uint32_t seed, int n) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> jd(2300000.0, 2700000.0);
    std::uniform_real_distribution<double> scale(0.05, 3.0);
    std::uniform_real_distribution<double> shape(-0.2, 0.2);
    std::vector<Case> cases;
    for (int i = 0; i < n; ++i) cases.push_back(Case{jd(rng), scale(rng), shape(rng)});
    return cases;
}

void brent_root_stops_at_its_fixed_point() {
    std::mt19937_64 rng(41);
    std::uniform_real_distribution<double> off(0.01, 0.4);
    long plain_calls = 0;
    long pure_calls = 0;
    int shortened = 0;
    for (const Case& c : table(7, 2000)) {
        const double a = c.centre - off(rng);
        const double b = c.centre + off(rng);
        for (const double tol : {1e-10, 1e-12, 1e-7}) {
            long n_plain = 0;
            long n_pure = 0;
            const ScalarFunction plain = [&](double t) { ++n_plain; return rising(c, t); };
            const ScalarFunction pure = [&](double t) { ++n_pure; return rising(c, t); };
            const double x = brent_root(plain, a, b, tol, 100, Objective::callable);
            const double y = brent_root(pure, a, b, tol, 100, Objective::pure);
            CHECK(bits(x, y));
            CHECK(n_pure <= n_plain);
            if (n_pure < n_plain) ++shortened;
            plain_calls += n_plain;
            pure_calls += n_pure;
        }
    }
    // Below the spacing of doubles the plain iteration runs to its cap.
    CHECK(shortened > 2000);
    CHECK(pure_calls * 2 < plain_calls);
}

void brent_minimize_stops_at_its_fixed_point() {
    std::mt19937_64 rng(43);
    std::uniform_real_distribution<double> off(0.05, 1.0);
    int shortened = 0;
    for (const Case& c : table(11, 2000)) {
        const double a = c.centre - off(rng);
        const double b = c.centre + off(rng);
        for (const double tol : {1e-10, 1e-15, 1e-18}) {
            long n_plain = 0;
            long n_pure = 0;
            const ScalarFunction plain = [&](double t) { ++n_plain; return bowl(c, t); };
            const ScalarFunction pure = [&](double t) { ++n_pure; return bowl(c, t); };
            const double x = brent_minimize(plain, a, b, tol, 100, Objective::callable);
            const double y = brent_minimize(pure, a, b, tol, 100, Objective::pure);
            CHECK(bits(x, y));
            CHECK(n_pure <= n_plain);
            if (n_pure < n_plain) ++shortened;
            // On offsets from the bracket too, as the searches call it.
            const ScalarFunction from = [&](double u) { return bowl(c, a + u); };
            CHECK(bits(brent_minimize(from, 0.0, b - a, tol, 100, Objective::callable),
                       brent_minimize(from, 0.0, b - a, tol, 100, Objective::pure)));
        }
    }
    CHECK(shortened > 500);
}

// A scan whose objective wraps like a longitude offset: a slope through many turns.
double offset(double t) {
    double x = std::fmod(t * 13.17 + std::sin(t * 0.23) * 6.0, 360.0);
    if (x > 180.0) x -= 360.0;
    if (x <= -180.0) x += 360.0;
    return x;
}

double bowl_scan(double t) { return std::sin(t * 0.7) + 0.3 * std::sin(t * 1.9); }

void scans_keep_their_roots() {
    const double a = 2451545.0;
    const double b = a + 400.0;
    for (const double dt : {0.5, 1.0, 2.5}) {
        const std::vector<double> plain = find_roots(offset, a, b, dt, 1e-12, Objective::callable);
        const std::vector<double> pure = find_roots(offset, a, b, dt, 1e-12, Objective::pure);
        CHECK(plain.size() == pure.size() && plain.size() > 20);
        for (std::size_t i = 0; i < plain.size() && i < pure.size(); ++i) CHECK(bits(plain[i], pure[i]));
        long plain_calls = 0;
        const ScalarFunction counted_plain = [&](double t) { ++plain_calls; return offset(t); };
        CHECK(find_roots(counted_plain, a, b, dt, 1e-12, Objective::pure).size() == plain.size());
        // A bound that decides only where the value is clear of 0 and 180 by a margin, and
        // leaves every third decidable point undecided besides.
        std::mt19937_64 rng(static_cast<std::uint64_t>(dt * 10));
        for (const double margin : {0.5, 5.0, 60.0}) {
            long exact_calls = 0;
            const ScalarFunction counted = [&](double t) { ++exact_calls; return offset(t); };
            const SignBound bound = [&](double t) {
                const double v = offset(t);
                if (rng() % 3 == 0 || !(std::fabs(v) > margin && std::fabs(v) < 180.0 - margin)) return 0.0;
                return v > 0.0 ? margin : -margin;
            };
            const std::vector<double> signed_roots = find_roots_signed(counted, bound, a, b, dt, 1e-12,
                                                                       Objective::pure);
            CHECK(exact_calls < plain_calls);
            CHECK(signed_roots.size() == plain.size());
            for (std::size_t i = 0; i < plain.size() && i < signed_roots.size(); ++i) {
                CHECK(bits(plain[i], signed_roots[i]));
            }
        }
        // Zeros exactly on grid points (reported twice) and values tiny enough for a product to
        // underflow: the decided neighbours are then evaluated too.
        for (const double scale : {1.0, 1e-300}) {
            const ScalarFunction ramp = [&](double t) { return std::sin((t - a) * 0.5 * M_PI) * scale; };
            const SignBound clear = [&](double t) {
                const double v = std::sin((t - a) * 0.5 * M_PI);
                return std::fabs(v) > 0.25 ? (v > 0.0 ? 0.25 * scale : -0.25 * scale) : 0.0;
            };
            const std::vector<double> want = find_roots(ramp, a, a + 20.0, dt, 1e-12, Objective::callable);
            const std::vector<double> got = find_roots_signed(ramp, clear, a, a + 20.0, dt, 1e-12, Objective::pure);
            CHECK(want.size() == got.size() && !want.empty());
            for (std::size_t i = 0; i < want.size() && i < got.size(); ++i) CHECK(bits(want[i], got[i]));
        }
        const std::vector<double> ext_plain = find_extrema(bowl_scan, a, a + 60.0, dt, 1e-12, Objective::callable);
        const std::vector<double> ext_pure = find_extrema(bowl_scan, a, a + 60.0, dt, 1e-12, Objective::pure);
        CHECK(ext_plain.size() == ext_pure.size() && !ext_plain.empty());
        for (std::size_t i = 0; i < ext_plain.size() && i < ext_pure.size(); ++i) {
            CHECK(bits(ext_plain[i], ext_pure[i]));
        }
    }
}

// Decided values so small that find_roots' product of neighbours underflows to 0, which its test
// counts as a bracket although no sign changes: the bounded scan must count it too, whether both
// neighbours are decided or one is evaluated.
void tiny_decided_values_keep_their_brackets() {
    const auto even = [](double t) { return static_cast<long>(std::floor(t)) % 2 == 0; };
    const ScalarFunction ramp = [](double t) { return 1e-200 * (2.0 + (t - 10.0) * 1e-3); };
    const ScalarFunction steps = [&](double t) { return even(t) ? 1e-40 : 1e-285; };
    struct Row {
        const ScalarFunction* f;
        SignBound bound;
    };
    const Row rows[] = {
        {&ramp, [](double) { return 1e-200; }},
        {&steps, [&](double t) { return even(t) ? 1e-40 : 1e-285; }},
        {&steps, [&](double t) { return even(t) ? 1e-40 : 0.0; }},
        {&steps, [&](double t) { return even(t) ? 0.0 : 1e-285; }},
    };
    for (const Row& row : rows) {
        const std::vector<double> want = find_roots(*row.f, 0.0, 10.0, 1.0, 1e-12, Objective::pure);
        const std::vector<double> got = find_roots_signed(*row.f, row.bound, 0.0, 10.0, 1.0, 1e-12, Objective::pure);
        CHECK(want.size() == 10 && got.size() == want.size());
        for (std::size_t i = 0; i < want.size() && i < got.size(); ++i) CHECK(bits(want[i], got[i]));
    }
}

}  // namespace

int main() {
    brent_root_stops_at_its_fixed_point();
    brent_minimize_stops_at_its_fixed_point();
    scans_keep_their_roots();
    tiny_decided_values_keep_their_brackets();
    return tovra_test::finish("test_solvers");
}
