// The evaluator cache and the combinators against the core library: a counting evaluator makes
// the cache visible, and threads share one evaluator the way released Python calls do.
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "check.hpp"
#include "core/evaluator.hpp"

using namespace tovra::native;

namespace {

// A smooth state with distinct, inexact values in every slot; fails at a chosen epoch.
class Counting final : public IEvaluator {
public:
    explicit Counting(double scale, double fail_at = std::numeric_limits<double>::quiet_NaN())
        : scale_(scale), fail_at_(fail_at) {}
    int computes() const { return computes_.load(); }

protected:
    void compute_state(double t, State6& out) override {
        ++computes_;
        if (t == fail_at_) throw std::runtime_error("counting: refused");
        for (int k = 0; k < 6; ++k) out[k] = std::sin(scale_ * t + k) * (k + 1.5) / 3.0;
    }

private:
    double scale_;
    double fail_at_;
    std::atomic<int> computes_{0};
};

State6 eval(IEvaluator& e, double t) {
    State6 s{};
    e.evaluate(t, s);
    return s;
}

bool same_state(const State6& a, const State6& b) {
    for (int k = 0; k < 6; ++k) {
        if (!tovra_test::same_bits(a[k], b[k])) return false;
    }
    return true;
}

void cache_semantics() {
    auto c = std::make_shared<Counting>(1.0);
    eval(*c, -1.0);  // the empty cache is not mistaken for epoch 0 or any other
    CHECK(c->computes() == 1);
    auto c0 = std::make_shared<Counting>(1.0);
    eval(*c0, 0.0);
    CHECK(c0->computes() == 1);

    const State6 first = eval(*c, 2.5);
    const State6 again = eval(*c, 2.5);
    CHECK(c->computes() == 2);
    CHECK(same_state(first, again));
    eval(*c, 3.0);
    eval(*c, 2.5);
    CHECK(c->computes() == 4);  // t, u, t computes three times

    // Non-finite epochs are refused before the cache is read or written.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        State6 s{};
        CHECK_THROWS(std::invalid_argument, "native evaluator epoch must be finite", c->evaluate(bad, s));
    }
    eval(*c, 2.5);
    CHECK(c->computes() == 4);

    // A failed compute keeps the previous entry.
    auto f = std::make_shared<Counting>(1.0, 7.0);
    const State6 before = eval(*f, 1.0);
    State6 s{};
    CHECK_THROWS(std::runtime_error, "counting: refused", f->evaluate(7.0, s));
    CHECK(same_state(eval(*f, 1.0), before));
    CHECK(f->computes() == 2);

    // The batch goes through the cache: runs of one epoch compute once; a failure aborts.
    auto b = std::make_shared<Counting>(1.0, 9.0);
    const std::vector<double> epochs{1.0, 1.0, 2.0, 2.0, 1.0};
    std::vector<State6> rows(epochs.size());
    b->evaluate_batch(epochs.data(), epochs.size(), rows.data());
    CHECK(b->computes() == 3);
    CHECK(same_state(rows[0], rows[1]) && same_state(rows[0], rows[4]) && same_state(rows[2], rows[3]));
    const std::vector<double> failing{4.0, 9.0, 5.0};
    std::vector<State6> out(failing.size(), State6{});
    CHECK_THROWS(std::runtime_error, "counting: refused", b->evaluate_batch(failing.data(), failing.size(), out.data()));
    CHECK(same_state(out[0], eval(*b, 4.0)));
    CHECK(out[2][0] == 0.0);
}

void combinators() {
    auto a = std::make_shared<Counting>(1.3);
    auto b = std::make_shared<Counting>(0.7);
    auto neg_b = std::make_shared<NegateEvaluator>(b);
    SumEvaluator sum(a, neg_b);
    RelativeEvaluator rel(a, b);
    RelativeEvaluator self(a, a);
    for (double t : {-3.25, 0.0, 0.1, 2451545.0, 1e6 + 0.375}) {
        const State6 s = eval(sum, t);
        const State6 r = eval(rel, t);
        CHECK(same_state(s, r));  // x + (-y) is x - y exactly
        const State6 z = eval(self, t);
        for (double v : z) CHECK(v == 0.0);
        const State6 sa = eval(*a, t);
        const State6 sb = eval(*b, t);
        for (int k = 0; k < 6; ++k) CHECK(tovra_test::same_bits(r[k], sa[k] - sb[k]));
        const State6 n = eval(*neg_b, t);
        for (int k = 0; k < 6; ++k) CHECK(tovra_test::same_bits(n[k], -sb[k]));
    }
    // Operands are evaluated through their own caches: one compute of `a` per epoch, however
    // many combinators share it.
    auto c = std::make_shared<Counting>(2.0);
    RelativeEvaluator r1(c, c);
    SumEvaluator s1(c, std::make_shared<NegateEvaluator>(c));
    eval(r1, 5.0);
    eval(s1, 5.0);
    CHECK(c->computes() == 1);

    CHECK_THROWS(std::invalid_argument, "NegateEvaluator requires a source evaluator", NegateEvaluator(nullptr));

    // The combinator keeps its operands alive.
    std::shared_ptr<IEvaluator> held;
    {
        auto x = std::make_shared<Counting>(1.0);
        held = std::make_shared<NegateEvaluator>(std::make_shared<NegateEvaluator>(x));
        CHECK(same_state(eval(*held, 0.5), eval(*x, 0.5)));
    }
    CHECK(eval(*held, 0.5)[0] == std::sin(0.5) * 1.5 / 3.0);
}

void threads_share_one_evaluator() {
    auto a = std::make_shared<Counting>(1.1);
    auto b = std::make_shared<Counting>(0.4);
    auto shared = std::make_shared<RelativeEvaluator>(a, std::make_shared<NegateEvaluator>(b));
    std::vector<double> epochs;
    for (int i = 0; i < 400; ++i) epochs.push_back(2451545.0 + (i % 37) * 0.125);

    // Reference values from fresh evaluators, one thread.
    RelativeEvaluator ref(std::make_shared<Counting>(1.1),
                          std::make_shared<NegateEvaluator>(std::make_shared<Counting>(0.4)));
    std::vector<State6> expected(epochs.size());
    for (std::size_t i = 0; i < epochs.size(); ++i) expected[i] = eval(ref, epochs[i]);

    constexpr int kThreads = 8;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> pool;
    for (int w = 0; w < kThreads; ++w) {
        pool.emplace_back([&, w] {
            for (int rep = 0; rep < 50; ++rep) {
                for (std::size_t j = 0; j < epochs.size(); ++j) {
                    const std::size_t i = (j * (w + 1) + rep) % epochs.size();
                    if (!same_state(eval(*shared, epochs[i]), expected[i])) ++mismatches[w];
                }
            }
        });
    }
    for (auto& t : pool) t.join();
    for (int m : mismatches) CHECK(m == 0);
}

}  // namespace

int main() {
    cache_semantics();
    combinators();
    threads_share_one_evaluator();
    return tovra_test::finish("test_evaluator");
}
