// The Sun-altitude solve with evaluators that fail where Python cannot make them fail: inside the
// window (swallowed: no result) and at its ends (propagated). A made-up Sun at a fixed GCRS
// direction and a one-term nutation series are enough: the Earth's rotation does the rest.
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "check.hpp"
#include "core/evaluator.hpp"
#include "frames/nutation.hpp"
#include "search/altitude.hpp"
#include "search/heliacal.hpp"

using namespace tovra::native;

namespace {

// One astronomical unit along the GCRS x axis; throws inside (fail_from, fail_to).
class FixedSun final : public IEvaluator {
public:
    FixedSun(double fail_from, double fail_to) : fail_from_(fail_from), fail_to_(fail_to) {}

protected:
    void compute_state(double t, State6& out) override {
        if (t > fail_from_ && t < fail_to_) throw std::runtime_error("fixed sun: refused");
        out = {149597870.7, 0.0, 0.0, 0.0, 0.0, 0.0};
    }

private:
    double fail_from_;
    double fail_to_;
};

void register_small_series() {
    NutationTermRow longitude;
    longitude.sin_coefficient = 1e6;
    longitude.multipliers[0] = 1;
    longitude.argument_count = 1;
    NutationTermRow obliquity;
    obliquity.cos_coefficient = 1e6;
    obliquity.multipliers[4] = 1;
    obliquity.argument_count = 5;
    publish_nutation_series({longitude}, {obliquity}, 1, 1);
}

void solve_swallows_errors_inside_the_window() {
    const double midnight = 2460676.5;
    FixedSun healthy(0.0, 0.0);
    const std::optional<double> found = find_sun_at_alt(healthy, midnight, 0.0, 0.0, -6.0, true, 69.2, nullptr);
    CHECK(found.has_value());
    if (!found) return;
    CHECK(*found > midnight && *found < midnight + 0.5);
    CHECK(std::fabs(sun_altitude_offset(healthy, *found, 0.0, 0.0, -6.0, 69.2, nullptr)) < 1e-6);

    // Failing only strictly inside the window: both ends evaluate, the solve fails, no result.
    const double tt = 69.2 / 86400.0;
    FixedSun failing(midnight + 0.01 + tt, midnight + 0.49 + tt);
    CHECK(!find_sun_at_alt(failing, midnight, 0.0, 0.0, -6.0, true, 69.2, nullptr).has_value());
    // Failing at a window end: the error propagates.
    FixedSun failing_end(midnight - 0.01, midnight + 0.01);
    CHECK_THROWS(std::runtime_error, "fixed sun: refused",
                 find_sun_at_alt(failing_end, midnight, 0.0, 0.0, -6.0, true, 69.2, nullptr));
    // An Earth evaluator that fails inside the window is swallowed the same way.
    FixedSun earth_failing(midnight + 0.01 + tt, midnight + 0.49 + tt);
    CHECK(!find_sun_at_alt(healthy, midnight, 0.0, 0.0, -6.0, true, 69.2, &earth_failing).has_value());
}

void nan_star_is_not_visible() {
    // A NaN star never makes a visible morning, so a rising search over it finds nothing.
    class NanStar final : public IEvaluator {
    protected:
        void compute_state(double, State6& out) override {
            const double nan = std::numeric_limits<double>::quiet_NaN();
            out = {nan, nan, nan, 0.0, 0.0, 0.0};
        }
    };
    NanStar star;
    FixedSun sun(0.0, 0.0);
    const HeliacalEvent event = search_heliacal_rising(star, sun, 2460676.5, 0.0, 0.0, 10.0, 3, 69.2, nullptr, 0.0,
                                                       nullptr);
    CHECK(!event.is_found && event.event_kind == "heliacal_rising" && event.jd_ut == 0.0);
}

// Threads sharing the Sun, the star and one epoch cache (for the ThreadSanitizer run): every
// thread's setting search gives the single-threaded event.
void shared_searches_agree() {
    auto sun = std::make_shared<FixedSun>(0.0, 0.0);
    // A star a quarter turn west of the fixed Sun, always visible before dawn at the equator.
    class WestStar final : public IEvaluator {
    protected:
        void compute_state(double, State6& out) override { out = {0.0, -1e12, 0.0, 0.0, 0.0, 0.0}; }
    };
    auto star = std::make_shared<WestStar>();
    NutationEpochCache cache;
    const auto search = [&] {
        return search_heliacal_setting(*star, *sun, 2460676.5, 5.0, 10.0, 10.0, 4, 69.2, nullptr, 12.0, 0.5, 0.0,
                                       &cache);
    };
    const HeliacalEvent reference = search();
    CHECK(reference.is_found);
    std::vector<HeliacalEvent> results(4);
    std::vector<std::thread> pool;
    for (std::size_t k = 0; k < results.size(); ++k) {
        pool.emplace_back([&, k] { results[k] = search(); });
    }
    for (std::thread& t : pool) t.join();
    for (const HeliacalEvent& e : results) {
        CHECK(e.is_found && e.jd_ut == reference.jd_ut && e.star_altitude == reference.star_altitude &&
              e.day_offset == reference.day_offset);
    }
}

}  // namespace

int main() {
    register_small_series();
    solve_swallows_errors_inside_the_window();
    nan_star_is_not_visible();
    shared_searches_agree();
    return tovra_test::finish("test_altitude");
}
