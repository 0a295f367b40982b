// The search helpers and the pool against the core library: wrap180 against the plain loops it
// replaces, the separation clamps, and a pool run while other threads add tasks and run the
// same pool (for the ThreadSanitizer run).
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "check.hpp"
#include "core/evaluator.hpp"
#include "frames/topocentric.hpp"
#include "search/longitude.hpp"
#include "search/pool.hpp"

using namespace tovra::native;

namespace {

double loops(double x) {
    while (x > 180.0) x -= 360.0;
    while (x <= -180.0) x += 360.0;
    return x;
}

void wrap180_keeps_the_loops() {
    const double inf = std::numeric_limits<double>::infinity();
    for (double x : {0.0, -0.0, 180.0, -180.0, 180.0000000001, 359.999, 360.0, -360.0, 540.0, -540.0, 721.25,
                     -1e4 - 0.1, 1e5 + 1.0 / 3.0, 1e-300, -1e-300, 123456.789, -98765.4321}) {
        CHECK(tovra_test::same_bits(wrap180(x), loops(x)));
        CHECK(std::signbit(wrap180(x)) == std::signbit(loops(x)));
    }
    CHECK(std::isnan(wrap180(inf)));
    CHECK(std::isnan(wrap180(-inf)));
    CHECK(std::isnan(wrap180(std::nan(""))));
    // Values where x - 360 == x: the loops never end; the reduction lands in range.
    for (double x : {1e300, -1e300, 3.6e18, -7.2e20, 1.7976931348623157e308}) {
        const double r = wrap180(x);
        CHECK(r > -180.0 && r <= 180.0);
    }
}

void separations() {
    CHECK(separation_deg(Vec3{1, 2, 3}, Vec3{2, 4, 6}) == 0.0);
    CHECK(separation_deg(Vec3{1, 2, 3}, Vec3{-1, -2, -3}) == 180.0);
    CHECK(separation_deg(Vec3{0, 0, 0}, Vec3{1, 1, 1}) == 0.0);
    CHECK(separation_deg(Vec3{std::nan(""), 0, 0}, Vec3{1, 0, 0}) == 0.0);  // NaN cosine clamps to 1
    CHECK(frame_longitude_deg(Vec3{1, -1e-300, 0}) == 0.0);
    CHECK(frame_longitude_deg(Vec3{-1, 0, 0}) == 180.0);
    CHECK(std::isnan(frame_longitude_deg(Vec3{std::nan(""), 1, 0})));
    CHECK_THROWS(std::invalid_argument, "native evaluator epoch must be finite",
                 check_search_span(0.0, std::numeric_limits<double>::infinity(), 1.0));
    CHECK_THROWS(std::invalid_argument, "native search span holds more than 2^32 steps",
                 check_search_span(0.0, 4294967297.0, 1.0));
    check_search_span(0.0, 4294967296.0, 1.0);  // at the bound: allowed
    check_search_span(0.0, 1e300, 0.0);         // the scan refuses this step itself
}

void pool_under_threads() {
    auto star = std::make_shared<FixedStarEvaluator>(10.0, 20.0, 3.6e9, -1.0e9, 0.0, 0.0);
    auto still = std::make_shared<FixedStarEvaluator>(0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    auto origin = std::make_shared<RelativeEvaluator>(still, still);
    SearchPool pool;
    pool.add_ingress_task(star, origin);
    pool.add_station_task(star, origin);
    pool.add_occultation_task(star, 1e17, still, 0.0, origin);
    const std::vector<SearchTask> tasks = pool.tasks();
    const std::vector<SearchResult> expected = run_search_tasks(tasks, 2451545.0, 2451645.0, 0.5);
    CHECK(!expected.empty());
    std::vector<std::thread> threads;
    std::vector<int> same(4, 0);
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([&, k] {
            const std::vector<SearchResult> got = run_search_tasks(tasks, 2451545.0, 2451645.0, 0.5);
            bool equal = got.size() == expected.size();
            for (std::size_t i = 0; equal && i < got.size(); ++i) equal = got[i].jd == expected[i].jd;
            same[k] = equal ? 1 : 0;
        });
    }
    for (auto& t : threads) t.join();
    for (int s : same) CHECK(s == 1);
}

}  // namespace

int main() {
    wrap180_keeps_the_loops();
    separations();
    pool_under_threads();
    return tovra_test::finish("test_search");
}
