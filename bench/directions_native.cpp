// Native cost of the N x N primary-direction matrices without the interpreter (the loop that
// runs with the lock released): under-pole (Regiomontanus and Topocentric poles) and Placidian,
// for N points of a consistent speculum. Prints ms per matrix and ns per cell.
//
// Usage: directions_native [N] [repeats]   (defaults 500 and 10)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "astrology/speculum.hpp"

using namespace tovra::native;

namespace {

using Clock = std::chrono::steady_clock;
// Each timed run stores one cell of its matrix here; the volatile write keeps the matrix
// computation from being optimised away.
volatile double g_sink = 0.0;

std::vector<NativeSpeculumPoint> speculum(std::size_t n, double armc, double geo_lat) {
    // The fixed seed gives the same speculum on every run.
    std::mt19937_64 rng(7);
    // Keeping |dec| at least 2 degrees below the circumpolar limit keeps |tan(lat) * tan(dec)|
    // below 1, so asin is defined. At 48.2 N the limit is 39.8 degrees.
    const double limit = 90.0 - std::fabs(geo_lat) - 2.0;
    std::uniform_real_distribution<double> ra_d(0.0, 360.0), dec_d(-limit, limit);
    std::vector<NativeSpeculumPoint> points(n);
    const double d2r = 0.017453292519943295;
    for (NativeSpeculumPoint& p : points) {
        p.ra = ra_d(rng);
        p.dec = dec_d(rng);
        // std::remainder returns the hour angle in [-180, 180].
        p.ha = std::remainder(armc - p.ra, 360.0);
        p.dsa = 90.0 + std::asin(std::tan(geo_lat * d2r) * std::tan(p.dec * d2r)) / d2r;
        p.nsa = 180.0 - p.dsa;
        p.upper = std::fabs(p.ha) < p.dsa;
        // Above the horizon f is ha/dsa, within [-1, 1]. Below it, f runs past ±1 by the fraction
        // of the nocturnal semi-arc. With ha 120, dsa 100 and nsa 80: 1 + 20/80 = 1.25.
        p.f = std::fabs(p.ha) <= p.dsa ? p.ha / p.dsa
                                       : std::copysign(1.0, p.ha) + (p.ha - std::copysign(p.dsa, p.ha)) / p.nsa;
        p.is_eastern = p.ha < 0.0;
    }
    return points;
}

template <class F>
double best_seconds(int repeats, F&& run) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 10;
    const double geo_lat = 48.2;
    const auto points = speculum(n, 140.0, geo_lat);
    // Cells are the n*(n-1) ordered pairs without the diagonal: N = 500 gives 249500.
    const double cells = static_cast<double>(n) * static_cast<double>(n - 1);
    auto report = [&](const char* label, double s) {
        std::printf("  %-28s %9.3f ms  %7.1f ns/cell\n", label, s * 1e3, s * 1e9 / cells);
    };
    std::printf("N = %zu, best of %d\n", n, repeats);
    // Each run stores the `direct` field of element 1 of the result into the sink.
    report("under-pole R", best_seconds(repeats, [&] { g_sink = under_pole_arcs_matrix(points, "R", geo_lat)[1].direct; }));
    report("under-pole T", best_seconds(repeats, [&] { g_sink = under_pole_arcs_matrix(points, "T", geo_lat)[1].direct; }));
    report("placidian T", best_seconds(repeats, [&] { g_sink = placidian_arcs_matrix(points, false)[1].direct; }));
    report("placidian N", best_seconds(repeats, [&] { g_sink = placidian_arcs_matrix(points, true)[1].direct; }));
    return 0;
}
