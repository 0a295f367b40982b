// Throughput of the Clenshaw kernels on a typical planetary record: three series of 13
// coefficients (descending storage) evaluated at 10^5 independent arguments, on the portable and
// on the AVX2 path, values alone and values with derivatives. Independent arguments let the
// processor overlap successive evaluations; the latency of one dependency chain is larger.
// Prints ns per evaluation (three series each), best of several passes. For people, not for CI.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "core/chebyshev.hpp"

using namespace tovra::native;

namespace {

// Each of the three series has 13 coefficients, so `coefficients` holds 3 * 13 = 39 doubles stored
// one series after another; every kernel call below passes `n` twice.
constexpr std::size_t n = 13;
// The number of arguments in one pass, and also the divisor that turns one pass's time into time
// per evaluation.
constexpr std::size_t count = 100000;
constexpr int passes = 15;

template <class F>
double best_ns_per_eval(F&& pass) {
    // Starting at 1e300 lets the first pass always replace it; keeping the minimum over `passes`
    // runs discards passes slowed by interruptions.
    double best = 1e300;
    for (int p = 0; p < passes; ++p) {
        const auto t0 = std::chrono::steady_clock::now();
        pass();
        const auto t1 = std::chrono::steady_clock::now();
        // The pass duration in nanoseconds divided by `count` gives ns per call, each call
        // covering three series: a 1.5 ms pass gives 15 ns.
        best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / count);
    }
    return best;
}

// A dependent chain: each argument depends on the previous result, so nothing overlaps.
template <class F>
double latency_ns(F&& eval, const std::vector<double>& coefficients) {
    double best = 1e300;
    for (int p = 0; p < passes; ++p) {
        // The chain restarts at 0.25 on each pass, so the first call of a pass does not wait on
        // the previous pass.
        double x = 0.25;
        double v[3];
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < count; ++i) {
            eval(coefficients.data(), v, x);
            // Values stay below about 13 * 1e6, so v[0] * 1e-300 is near 1e-293, far under half an
            // ulp of 0.5, and the sum rounds to exactly 0.5. The next call still has to wait for
            // v[0].
            x = 0.5 + v[0] * 1e-300;  // depends on the result, stays at 0.5
        }
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / count);
        // Reading `x` keeps the chain observable so it cannot be removed; the message appears only
        // if the rounding above did not give 0.5, for instance when v[0] is NaN.
        if (x != 0.5) std::printf("unexpected\n");
    }
    return best;
}

}  // namespace

int main() {
    // The fixed seed gives the same coefficients and arguments on every run, so timings are
    // comparable between runs.
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> coefficients(3 * n);
    for (double& c : coefficients) c = u(rng) * 1e6;
    std::vector<double> xs(count);
    // Arguments lie in [-1, 1), the interval on which Chebyshev series are evaluated.
    for (double& x : xs) x = u(rng);
    // Call i writes only slots 3*i to 3*i+2, so no call reads another call's output and successive
    // evaluations can overlap.
    std::vector<double> values(3 * count), derivatives(3 * count);

    const double* c = coefficients.data();
    const double portable = best_ns_per_eval([&] {
        for (std::size_t i = 0; i < count; ++i)
            chebyshev_values_descending_portable(c, n, 3, &values[3 * i], n, xs[i]);
    });
    const double portable_d = best_ns_per_eval([&] {
        for (std::size_t i = 0; i < count; ++i)
            chebyshev_values_derivatives_descending_portable(c, n, 3, &values[3 * i],
                                                             &derivatives[3 * i], n, xs[i]);
    });
    // The lambda captures nothing; `n` is a constexpr at namespace scope, so it can be used inside
    // without a capture.
    const double portable_lat = latency_ns(
        [](const double* k, double* v, double x) {
            chebyshev_values_descending_portable(k, n, 3, v, n, x);
        },
        coefficients);
    std::printf("three series, %zu coefficients, %zu independent arguments (ns per evaluation)\n",
                n, count);
    std::printf("  portable values              %7.2f ns\n", portable);
    std::printf("  portable values+derivatives  %7.2f ns\n", portable_d);
    std::printf("  portable values, dependent chain (latency) %7.2f ns\n", portable_lat);

#if defined(TOVRA_HAVE_AVX2_KERNELS)
    // The compile-time guard only decides whether the AVX2 kernels exist in the build. The runtime
    // check keeps them from running on a processor without AVX2.
    if (runtime_avx2_available()) {
        const double avx2 = best_ns_per_eval([&] {
            for (std::size_t i = 0; i < count; ++i)
                chebyshev_values3_descending_avx2(c, n, &values[3 * i], n, xs[i]);
        });
        const double avx2_d = best_ns_per_eval([&] {
            for (std::size_t i = 0; i < count; ++i)
                chebyshev_values_derivatives3_descending_avx2(c, n, &values[3 * i],
                                                              &derivatives[3 * i], n, xs[i]);
        });
        // The general entry point is timed next to the direct AVX2 call, so the difference between
        // the two shows what the general entry point adds per call; its label says AVX2 because
        // this line runs only where that path is available.
        const double dispatched = best_ns_per_eval([&] {
            for (std::size_t i = 0; i < count; ++i)
                chebyshev_values_descending(c, n, 3, &values[3 * i], n, xs[i]);
        });
        const double avx2_lat = latency_ns(
            [](const double* k, double* v, double x) {
                chebyshev_values3_descending_avx2(k, n, v, n, x);
            },
            coefficients);
        std::printf("  AVX2 values                  %7.2f ns   (portable/AVX2 %.2fx)\n", avx2,
                    portable / avx2);
        std::printf("  AVX2 values+derivatives      %7.2f ns   (portable/AVX2 %.2fx)\n", avx2_d,
                    portable_d / avx2_d);
        std::printf("  dispatched values (AVX2)     %7.2f ns\n", dispatched);
        std::printf("  AVX2 values, dependent chain (latency) %7.2f ns\n", avx2_lat);
    } else {
        std::printf("  AVX2 path not available on this processor\n");
    }
#endif
    // Summing every stored value and derivative uses all outputs, so the kernel calls and their
    // stores cannot be discarded as dead.
    double sink = 0.0;
    for (const double v : values) sink += v;
    for (const double d : derivatives) sink += d;
    std::printf("(checksum %.6g)\n", sink);
    return 0;
}
