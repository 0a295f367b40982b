// Apparent positions: the light-deflection step against ERFA's eraLd (tests/data/
// deflection_erfa.txt, written by tests/cpp/make_apparent_fixtures.py), its skip rules, and the
// planetary evaluator's route cache and pipeline from several threads (for the ThreadSanitizer
// run) on the DE430 excerpt, whose catalog holds exactly the 14 public routes.
#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "check.hpp"
#include "frames/apparent.hpp"
#include "kernels/spk_handle.hpp"

using namespace tovra::native;
using tovra_test::same_bits;

namespace {

const char* const kKernel = "tests/data/de430-2015-03-02.bsp";

double distance(const Vec3& a, const Vec3& b) {
    return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}.norm();
}

void deflection_against_erfa() {
    std::ifstream in("tests/data/deflection_erfa.txt");
    CHECK(in.good());
    std::string line;
    int rows = 0;
    int bad = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Vec3 p, expected;
        std::size_t n = 0;
        fields >> p.x >> p.y >> p.z >> n;
        std::vector<LightDeflector> deflectors(n);
        for (auto& d : deflectors) fields >> d.position.x >> d.position.y >> d.position.z >> d.schwarzschild_radius_km;
        fields >> expected.x >> expected.y >> expected.z;
        CHECK(!fields.fail());
        const Vec3 ours = apply_light_deflection(p, deflectors);
        // Rounding, plus ERFA's denominator q.(q + e) for our 1 + q.e: the two round apart when
        // the body lies nearly behind the deflector, in proportion to the deflection itself.
        const double length = p.norm();
        const double deflection = distance(expected, p) / length;
        const double difference = distance(ours, expected) / length;
        if (!(difference <= 2e-15 + 1e-8 * deflection)) {
            ++bad;
            std::fprintf(stderr, "  deflection %.3g: difference %.3g\n", deflection, difference);
        }
        CHECK(std::fabs(ours.norm() - length) <= 1e-15 * length);
        ++rows;
    }
    CHECK(rows == 40);
    CHECK(bad == 0);
}

void deflection_skips() {
    const Vec3 p{1.0e8, 2.0e7, -3.0e6};
    // A deflector at the observer, and one at the body itself, are skipped.
    const Vec3 skipped = apply_light_deflection(p, {{{0.0, 0.0, 0.0}, 2.95325008}, {p, 2.95325008}});
    CHECK(distance(skipped, p) <= 1e-16 * p.norm() * 4);
    // A vector shorter than 1e-10 comes back as it was.
    const Vec3 tiny{1e-11, 0.0, 0.0};
    const Vec3 same = apply_light_deflection(tiny, {{{1.0e8, 0.0, 0.0}, 2.95325008}});
    CHECK(same_bits(same.x, tiny.x) && same_bits(same.y, 0.0) && same_bits(same.z, 0.0));
    // No deflectors: the direction is only renormalised.
    CHECK(distance(apply_light_deflection(p, {}), p) <= 4e-16 * p.norm());
}

struct Routes {
    std::vector<RouteSpec> public_routes;
    BodyRouteList body_routes;
    std::vector<std::string> bodies;
};

Routes excerpt_routes(const NativeSpkKernelHandle& handle) {
    std::map<std::pair<int, int>, RouteSpec> by_pair;
    for (const auto& summary : handle.catalog().summaries) {
        const auto& ints = summary.integers;
        by_pair[{ints.at(0), ints.at(1)}] = RouteSpec{ints.at(4), ints.at(5), ints.at(3)};
    }
    Routes r;
    const std::pair<int, int> slots[14] = {{10, 0}, {3, 0}, {399, 3}, {301, 3}, {1, 0}, {199, 1}, {2, 0},
                                           {299, 2}, {4, 0}, {5, 0}, {6, 0},   {7, 0},   {8, 0}, {9, 0}};
    for (const auto& slot : slots) r.public_routes.push_back(by_pair.at(slot));
    const auto& s = r.public_routes;
    r.body_routes = {{"Sun", {s[0]}},    {"Moon", {s[1], s[3]}}, {"Mercury", {s[4], s[5]}}, {"Venus", {s[6], s[7]}},
                     {"Mars", {s[8]}},   {"Jupiter", {s[9]}},    {"Saturn", {s[10]}},       {"Uranus", {s[11]}},
                     {"Neptune", {s[12]}}, {"Pluto", {s[13]}}};
    for (const auto& [name, routes] : r.body_routes) r.bodies.push_back(name);
    return r;
}

void threads_share_one_evaluator() {
    auto handle = std::make_shared<NativeSpkKernelHandle>(kKernel, 3);  // a small handle cache: misses race too
    const Routes routes = excerpt_routes(*handle);
    const Mat3 identity = Mat3::identity();
    const double jd = 2457084.25;
    auto reference_evaluator = std::make_shared<NativePlanetaryEvaluator>(handle);
    const auto reference = reference_evaluator->evaluate_all_planets_apparent_with_speed(
        routes.bodies, routes.public_routes, routes.body_routes, jd, 23.4, identity, 0.1, jd - 0.1, 23.4, identity,
        jd + 0.1, 23.4, identity);
    CHECK(reference.size() == 10);

    // A fresh evaluator: eight threads miss the same routes at once; every route ends up cached
    // once and every thread gets the reference bits.
    auto shared = std::make_shared<NativePlanetaryEvaluator>(handle);
    std::atomic<int> ready{0};
    std::atomic<bool> bad{false};
    std::vector<std::thread> pool;
    for (int k = 0; k < 8; ++k) {
        pool.emplace_back([&] {
            ready.fetch_add(1);
            while (ready.load() < 8) {
            }
            for (int i = 0; i < 20; ++i) {
                const auto records = shared->evaluate_all_planets_apparent_with_speed(
                    routes.bodies, routes.public_routes, routes.body_routes, jd, 23.4, identity, 0.1, jd - 0.1, 23.4,
                    identity, jd + 0.1, 23.4, identity);
                for (std::size_t b = 0; b < records.size(); ++b) {
                    if (!same_bits(records[b].longitude, reference[b].longitude) ||
                        !same_bits(records[b].speed, reference[b].speed) ||
                        !same_bits(records[b].distance, reference[b].distance)) {
                        bad = true;
                    }
                }
            }
        });
    }
    for (auto& thread : pool) thread.join();
    CHECK(!bad);
    CHECK(shared->route_cache_size() == 14);

    // Cached routes outlive the handle's close; an uncached one then meets the closed handle.
    handle->close();
    const auto after = shared->evaluate_all_planets_apparent_geocentric_ecliptic(
        routes.bodies, routes.public_routes, routes.body_routes, jd, 23.4, identity);
    CHECK(same_bits(after[3].longitude, reference[3].longitude));
    CHECK_THROWS(std::runtime_error, "native SPK kernel handle is closed",
                 shared->ensure_route_evaluator(RouteSpec{1, 2, 2}));
    CHECK(shared->route_cache_size() == 14);
}

void null_handle() {
    CHECK_THROWS(std::runtime_error, "NativePlanetaryEvaluator requires a live NativeSpkKernelHandle",
                 NativePlanetaryEvaluator(nullptr));
}

}  // namespace

int main() {
    deflection_against_erfa();
    deflection_skips();
    threads_share_one_evaluator();
    null_handle();
    return tovra_test::finish("test_apparent");
}
