// Concurrent use of the shared native objects, for the ThreadSanitizer build (scripts/sanitize
// thread), where the interpreter cannot be instrumented: one SPK handle with a cache far smaller
// than its kernel (misses, stream reads and evictions under the handle mutex while evaluators
// are used outside it), one PCK handle, the one-entry caches of shared evaluators, a close while
// the handle is in use. Every thread must reproduce the single-threaded results exactly.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "check.hpp"
#include "core/evaluator.hpp"
#include "kernels/daf.hpp"
#include "kernels/pck.hpp"
#include "kernels/spk_handle.hpp"

using namespace tovra::native;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 20;
const std::string kDe441 = "tests/data/de441-1969.bsp";
const std::string kMoonPck = "tests/data/moon_pa_de421_1900-2050.bpc";

struct Request {
    RouteSpec route;
    double jd;
};

std::vector<Request> requests_of(const DafCatalog& catalog) {
    std::vector<Request> out;
    for (const auto& d : catalog.summaries) {
        const double start = d.start_et / 86400.0 + 2451545.0;
        const double end = d.end_et / 86400.0 + 2451545.0;
        out.push_back({{d.start_i, d.end_i, d.data_type}, start + 0.3 * (end - start)});
    }
    return out;
}

// Runs body(thread index) in kThreads threads started together; returns the number of threads
// that saw a wrong result or an unexpected exception.
template <class Body>
int run_together(Body body) {
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            try {
                if (!body(t)) wrong.fetch_add(1);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "  thread %d: %s\n", t, e.what());
                wrong.fetch_add(1);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    return wrong.load();
}

void spk_handle_under_contention() {
    NativeSpkKernelHandle handle(kDe441, 3);
    const auto requests = requests_of(handle.catalog());
    std::vector<PositionVelocity> expected;
    for (const auto& r : requests) expected.push_back(handle.segment_position_and_velocity(r.route, r.jd, 0.0));

    CHECK(run_together([&](int t) {
              for (int round = 0; round < kRounds; ++round) {
                  for (std::size_t k = 0; k < requests.size(); ++k) {
                      // Each thread walks the segments from its own starting point.
                      const std::size_t i = (k + static_cast<std::size_t>(t) * 5) % requests.size();
                      if (handle.segment_position_and_velocity(requests[i].route, requests[i].jd, 0.0) !=
                          expected[i])
                          return false;
                      if (handle.segment_cache_size() > 3) return false;
                  }
              }
              return true;
          }) == 0);
}

void shared_evaluator_caches() {
    NativeSpkKernelHandle handle(kDe441, 16);
    const auto requests = requests_of(handle.catalog());
    const auto first = handle.segment_evaluator(requests[0].route);
    const auto second = handle.segment_evaluator(requests[1].route);
    const auto relative = std::make_shared<RelativeEvaluator>(first, second);
    std::vector<double> epochs;
    for (int k = 0; k < 16; ++k) epochs.push_back(requests[0].jd + 0.01 * k);
    std::vector<State6> expected(epochs.size());
    for (std::size_t k = 0; k < epochs.size(); ++k) relative->evaluate(epochs[k], expected[k]);

    CHECK(run_together([&](int t) {
              for (int round = 0; round < 50 * kRounds; ++round) {
                  const std::size_t k = static_cast<std::size_t>(round + t) % epochs.size();
                  State6 state;
                  relative->evaluate(epochs[k], state);
                  if (state != expected[k]) return false;
                  first->evaluate(epochs[k], state);
              }
              return true;
          }) == 0);
}

void pck_handle_under_contention() {
    NativePckKernelHandle pck(kMoonPck);
    const auto [start, end] = pck.coverage(31006);
    std::vector<double> epochs;
    for (int k = 0; k < 32; ++k) epochs.push_back(start + (end - start) * (k + 0.5) / 32.0);
    std::vector<NativePckKernelHandle::Matrix> expected;
    for (double jd : epochs) expected.push_back(pck.rotation_matrix(jd, 31006));
    pck.close();

    // A fresh handle, so that the first segment read races among the threads.
    NativePckKernelHandle fresh(kMoonPck);
    CHECK(run_together([&](int t) {
              for (int round = 0; round < kRounds; ++round) {
                  for (std::size_t k = 0; k < epochs.size(); ++k) {
                      const std::size_t i = (k + static_cast<std::size_t>(t)) % epochs.size();
                      if (fresh.rotation_matrix(epochs[i], 31006) != expected[i]) return false;
                  }
              }
              return fresh.segment_cache_size() == 1;
          }) == 0);
}

void close_while_in_use() {
    NativeSpkKernelHandle handle(kDe441, 2);
    const auto requests = requests_of(handle.catalog());
    std::vector<Position3> expected;
    for (const auto& r : requests) expected.push_back(handle.segment_position(r.route, r.jd, 0.0));
    const auto held = handle.segment_evaluator(requests[0].route);

    std::atomic<int> closed_seen{0};
    CHECK(run_together([&](int t) {
              if (t == 0) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
                  handle.close();
                  return handle.segment_cache_size() == 0;
              }
              // Until this thread has met the closed handle a few times (bounded in time).
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
              int closed_here = 0;
              for (int round = 0; closed_here < 20 && std::chrono::steady_clock::now() < deadline; ++round) {
                  const std::size_t i = static_cast<std::size_t>(round + t) % requests.size();
                  try {
                      if (handle.segment_position(requests[i].route, requests[i].jd, 0.0) != expected[i])
                          return false;
                  } catch (const std::runtime_error& e) {
                      if (std::string(e.what()) != "native SPK kernel handle is closed") return false;
                      ++closed_here;
                      closed_seen.fetch_add(1);
                  }
                  Position3 position;
                  held->evaluate_position_split(requests[0].jd, 0.0, position.data());
                  if (position != expected[0]) return false;
              }
              return true;
          }) == 0);
    CHECK(closed_seen.load() > 0);
}

}  // namespace

int main() {
    spk_handle_under_contention();
    shared_evaluator_caches();
    pck_handle_under_contention();
    close_while_in_use();
    return tovra_test::finish("test_threads");
}
