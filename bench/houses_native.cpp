// Native cost of one chart's house cusps, without the interpreter: ours (calculate_houses_cusps)
// against the Swiss Ephemeris' swe_houses_armc on the same (ARMC, latitude, obliquity) samples,
// per system. Prints ns per chart for ours and the peer's, and peer/ours (above 1: we are faster).
// For E, W and O ours is handed the ascendant and MC (it does not derive them), the peer
// computes them in the same call.
//
// Usage: houses_native [charts] [repeats]   (defaults 20000 and 20)
// Built only when -DTOVRA_SWE_SOURCE_DIR=<dir of the Swiss Ephemeris C sources> is given; the
// peer is linked into this benchmark alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "astrology/angles.hpp"
#include "astrology/houses.hpp"

extern "C" {
#include "swephexp.h"
}

using namespace tovra::native;

namespace {

using Clock = std::chrono::steady_clock;
volatile double g_sink = 0.0;

struct Chart {
    double armc, lat, eps, asc, mc;
};

template <class F>
double best_ns_per_chart(std::size_t charts, int repeats, F&& run) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        run();
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::min(best, s);
    }
    return best * 1e9 / static_cast<double>(charts);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 20;
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> armc_d(0.0, 360.0), lat_d(-60.0, 60.0), eps_d(23.0, 23.6);
    std::vector<Chart> charts(n);
    for (Chart& c : charts) {
        c.armc = armc_d(rng);
        c.lat = lat_d(rng);
        c.eps = eps_d(rng);
        c.asc = asc_from_armc(c.armc, c.eps, c.lat);
        c.mc = mc_from_armc(c.armc, c.eps);
    }
    std::printf("house cusps per chart, %zu charts, best of %d (ns): ours, peer, peer/ours\n", n, repeats);
    for (const char system : {'E', 'W', 'O', 'C', 'R', 'K', 'P'}) {
        const char code[2] = {system, '\0'};
        const double ours = best_ns_per_chart(n, repeats, [&] {
            double acc = 0.0;
            for (const Chart& c : charts) acc += calculate_houses_cusps(c.armc, c.eps, c.lat, c.asc, c.mc, code)[4];
            g_sink = acc;
        });
        const double peer = best_ns_per_chart(n, repeats, [&] {
            double acc = 0.0;
            double cusps[37], ascmc[10];
            for (const Chart& c : charts) {
                swe_houses_armc(c.armc, c.lat, c.eps, system, cusps, ascmc);
                acc += cusps[5];
            }
            g_sink = acc;
        });
        std::printf("  %c  %9.1f %9.1f   %6.2fx\n", system, ours, peer, peer / ours);
    }
    return 0;
}
