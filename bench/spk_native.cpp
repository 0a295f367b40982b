// Native cost of SPK segment evaluation, without the interpreter: the split-epoch evaluation
// alone (ns per state, as throughput over many random epochs), the handle's single-call path
// (mutex, cache lookup and evaluation), and the handle's throughput with 1, 2, 4 and 8 threads.
//
// Usage: spk_native [kernel.bsp] [target] [center] [epochs]
// Defaults: tests/data/de430-2015-03-02.bsp, the Moon (301) relative to the Earth-Moon
// barycentre (3), 1000000 epochs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernels/spk_handle.hpp"

using namespace tovra::native;

namespace {

using Clock = std::chrono::steady_clock;

// Wall time in seconds from `start` to now, on the steady clock.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Keeps results observable so the loops are not optimised away.
volatile double g_sink = 0.0;

// An epoch is kept as a whole-day part and a fraction, so the fraction keeps its full precision in
// a double.
struct Epoch {
    double jd;
    double jd2;
};

std::vector<Epoch> random_epochs(double start_jd, double end_jd, std::size_t n, std::uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Epoch> epochs(n);
    for (Epoch& e : epochs) {
        const double t = start_jd + (end_jd - start_jd) * unit(rng);
        // floor gives the whole day and the rest is the fraction: t = 2457000.75 gives jd 2457000
        // and jd2 0.75.
        e.jd = std::floor(t);
        e.jd2 = t - e.jd;
        // Clamps the fraction when the rounded sum would land past the segment's end.
        if (e.jd + e.jd2 > end_jd) e.jd2 = end_jd - e.jd;
    }
    return epochs;
}

template <class F>
double best_of(int repeats, F&& run) {
    double best = 1e300;
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // Each command-line argument that is absent falls back to the default shown in the usage text.
    const std::string path = argc > 1 ? argv[1] : "tests/data/de430-2015-03-02.bsp";
    const std::int32_t target = argc > 2 ? std::atoi(argv[2]) : 301;
    const std::int32_t center = argc > 3 ? std::atoi(argv[3]) : 3;
    const std::size_t n = argc > 4 ? static_cast<std::size_t>(std::atoll(argv[4])) : 1000000;
    try {
        // The handle is opened with the default segment cache limit. Any exception from opening or
        // evaluating is reported by the catch at the end.
        auto handle = open_spk_kernel(path, kDefaultSegmentCacheLimit);
        const DafSegmentDescriptor* found = nullptr;
        // A linear scan takes the first summary with this target and center; later matching
        // segments are ignored.
        for (const auto& d : handle->catalog().summaries) {
            if (d.target == target && d.center == center) {
                found = &d;
                break;
            }
        }
        if (found == nullptr) {
            std::fprintf(stderr, "no segment %d wrt %d in %s\n", target, center, path.c_str());
            return 1;
        }
        // The same route serves the direct evaluator and the handle calls, so both paths evaluate
        // the same segment.
        const RouteSpec route{found->start_i, found->end_i, found->data_type};
        auto evaluator = handle->segment_evaluator(route);
        // Epochs are drawn inside the evaluator's own coverage with a fixed seed, so every call
        // has a valid epoch and runs are repeatable.
        const std::vector<Epoch> epochs = random_epochs(evaluator->start_jd(), evaluator->end_jd(), n, 12345);
        std::printf("kernel %s, segment %d wrt %d (type %d, %llu records of %llu coefficients), %zu epochs\n",
                    path.c_str(), target, center, route.data_type,
                    static_cast<unsigned long long>(evaluator->record_count()),
                    static_cast<unsigned long long>(evaluator->coefficient_count()), n);

        // Converts seconds per pass into nanoseconds per epoch.
        const double per = 1e9 / static_cast<double>(n);
        const double t_pos = best_of(5, [&] {
            double acc = 0.0, p[3];
            for (const Epoch& e : epochs) {
                evaluator->evaluate_position_split(e.jd, e.jd2, p);
                acc += p[0];
            }
            g_sink = acc;
        });
        const double t_state = best_of(5, [&] {
            double acc = 0.0, p[3], v[3];
            for (const Epoch& e : epochs) {
                evaluator->evaluate_state_split(e.jd, e.jd2, p, v);
                acc += p[0] + v[0];
            }
            g_sink = acc;
        });
        // A time-ordered copy lets consecutive calls land on the same or nearby records; comparing
        // it with the random order shows the cost of scattered access.
        std::vector<Epoch> sorted = epochs;
        std::sort(sorted.begin(), sorted.end(),
                  [](const Epoch& x, const Epoch& y) { return x.jd + x.jd2 < y.jd + y.jd2; });
        const double t_sorted = best_of(5, [&] {
            double acc = 0.0, p[3];
            for (const Epoch& e : sorted) {
                evaluator->evaluate_position_split(e.jd, e.jd2, p);
                acc += p[0];
            }
            g_sink = acc;
        });
        // Goes through the handle's route lookup for every call, unlike the evaluator loops above.
        const double t_handle = best_of(5, [&] {
            double acc = 0.0;
            for (const Epoch& e : epochs) acc += handle->segment_position(route, e.jd, e.jd2)[0];
            g_sink = acc;
        });
        std::printf("evaluate_position_split          %8.1f ns/state\n", t_pos * per);
        std::printf("  the same epochs in time order    %8.1f ns/state\n", t_sorted * per);
        std::printf("evaluate_state_split             %8.1f ns/state\n", t_state * per);
        std::printf("handle segment_position (cached) %8.1f ns/call\n", t_handle * per);

        std::printf("\nthreads on one handle (segment_position, cached), and on the evaluator alone:\n");
        std::printf("%8s %16s %16s %16s\n", "threads", "handle Mstate/s", "evaluator Mst/s", "handle ns/call");
        for (unsigned threads : {1u, 2u, 4u, 8u}) {
            const auto run_threads = [&](bool through_handle) {
                return best_of(3, [&] {
                    std::vector<std::thread> pool;
                    // Each thread gets n / threads consecutive epochs. The remainder is skipped:
                    // with n = 1000000 and 8 threads, each thread gets 125000 and none are left.
                    const std::size_t share = n / threads;
                    for (unsigned t = 0; t < threads; ++t) {
                        // `t` is captured by value because the loop variable changes; everything
                        // else is shared by reference.
                        pool.emplace_back([&, t] {
                            double acc = 0.0, p[3];
                            const Epoch* first = epochs.data() + t * share;
                            for (std::size_t i = 0; i < share; ++i) {
                                if (through_handle) {
                                    acc += handle->segment_position(route, first[i].jd, first[i].jd2)[0];
                                } else {
                                    evaluator->evaluate_position_split(first[i].jd, first[i].jd2, p);
                                    acc += p[0];
                                }
                            }
                            // Every thread writes the sink and the last writer wins; the write
                            // only keeps each thread's work observable.
                            g_sink = acc;
                        });
                    }
                    // Joining inside the timed region means thread creation and joining are
                    // counted in the time.
                    for (auto& th : pool) th.join();
                });
            };
            // Counts only the epochs actually evaluated, (n / threads) * threads, so the rates are
            // not inflated by the skipped remainder.
            const double total = static_cast<double>((n / threads) * threads);
            const double th = run_threads(true);
            const double te = run_threads(false);
            // Rates are in millions of states per second. The last column multiplies by `threads`,
            // giving the time one thread spends per call: 8 threads doing 1e6 calls in 0.01 s show
            // 80 ns.
            std::printf("%8u %16.1f %16.1f %16.1f\n", threads, total / th / 1e6, total / te / 1e6,
                        th * 1e9 * threads / total);
        }
    } catch (const std::exception& e) {
        // Any standard exception ends the program with its message and exit status 1.
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
