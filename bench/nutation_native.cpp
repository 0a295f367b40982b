// Native cost of one nutation evaluation from the shipped IERS 2000_R06 tables, without the
// interpreter: the row-by-row literal summation against the indexed one (each distinct
// argument's sine and cosine once), and a check that both give the same bits.
//
// Usage: nutation_native [dates]   (run from the checkout; default 20000 dates)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "frames/nutation.hpp"
#include "iers_tables.hpp"

using namespace tovra::native;

namespace {

volatile double g_sink = 0.0;

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    const NutationSeries series(read_iers_table(kIersLongitudeTable), read_iers_table(kIersObliquityTable),
                                kIersLongitudeJ0Count, kIersObliquityJ0Count);
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> uniform(-36525.0, 36525.0);
    std::vector<double> dates(count);
    for (double& d : dates) d = 2451545.0 + uniform(rng);

    int mismatches = 0;
    for (double d : dates) {
        const NutationPair a = series.evaluate(d), b = series.evaluate_literal(d);
        if (std::memcmp(&a, &b, sizeof a) != 0) ++mismatches;
    }
    auto time = [&](auto&& f) {
        const auto start = std::chrono::steady_clock::now();
        for (double d : dates) g_sink = g_sink + f(d).first;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / count;
    };
    const double literal = time([&](double d) { return series.evaluate_literal(d); });
    const double indexed = time([&](double d) { return series.evaluate(d); });
    std::printf("nutation over %d dates: literal %.2f us, indexed %.2f us (%.2fx), bit mismatches %d\n", count,
                literal * 1e6, indexed * 1e6, literal / indexed, mismatches);
    return mismatches == 0 ? 0 : 1;
}
