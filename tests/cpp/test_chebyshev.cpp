// Clenshaw kernels against plain one-step-at-a-time transcriptions of the four recurrences, on
// every entry point (portable and AVX2, both storage orders, with strides), including the paths
// that Python cannot reach on an AVX2 machine; payload checks; ChebyshevEvaluator coverage.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "check.hpp"
#include "core/chebyshev.hpp"

using namespace tovra::native;
using tovra_test::same_bits;

namespace {

// c holds c_0 ... c_{n-1}.
struct ValueDerivative {
    // Value and derivative of one series at the same normalised argument x, in the bit pattern a
    // kernel is expected to return.
    double value;
    double derivative;
};

// Clenshaw by hand, b_k = 2x·b_{k+1} + c_k − b_{k+2} from k = n−1 down to 1, then x·b1 + c_0 − b2;
// the brackets fix the rounding order as multiply, add the coefficient, subtract b2. With one
// coefficient the loop is skipped and the result is x·0 + c_0.
double portable_value(const std::vector<double>& c, double x) {
    double b1 = 0.0, b2 = 0.0;
    for (std::size_t k = c.size() - 1; k >= 1; --k) {
        const double b = (((x + x) * b1) + c[k]) - b2;
        b2 = b1;
        b1 = b;
    }
    return ((x * b1) + c[0]) - b2;
}

// Carries d = db/dx beside b: d_k = 2b_{k+1} + 2x·d_{k+1} − d_{k+2}, and the derivative of the sum
// ends as x·d1 + b1 − d2.
ValueDerivative portable_value_derivative(const std::vector<double>& c, double x) {
    double b1 = 0.0, b2 = 0.0, d1 = 0.0, d2 = 0.0;
    for (std::size_t k = c.size() - 1; k >= 1; --k) {
        // d must read b1 before the next lines overwrite it with this step's b.
        const double d = (b1 + b1) + (((x + x) * d1) - d2);
        const double b = (((x + x) * b1) + c[k]) - b2;
        b2 = b1;
        b1 = b;
        d2 = d1;
        d1 = d;
    }
    return {((x * b1) + c[0]) - b2, ((d1 * x) + b1) - d2};
}

// The same recurrence with b2 subtracted before c[k] is added; the dispatch checks below expect
// this grouping from the AVX2 paths, and it can round differently from the portable one.
double avx2_value(const std::vector<double>& c, double x) {
    double b1 = 0.0, b2 = 0.0;
    for (std::size_t k = c.size() - 1; k >= 1; --k) {
        const double b = (((x + x) * b1) - b2) + c[k];
        b2 = b1;
        b1 = b;
    }
    return ((x * b1) - b2) + c[0];
}

// Its final derivative groups as b1 + (x·d1 − d2), where the portable form adds b1 last.
ValueDerivative avx2_value_derivative(const std::vector<double>& c, double x) {
    double b1 = 0.0, b2 = 0.0, d1 = 0.0, d2 = 0.0;
    for (std::size_t k = c.size() - 1; k >= 1; --k) {
        const double d = (b1 + b1) + (((x + x) * d1) - d2);
        const double b = (((x + x) * b1) - b2) + c[k];
        b2 = b1;
        b1 = b;
        d2 = d1;
        d1 = d;
    }
    return {((x * b1) - b2) + c[0], b1 + ((x * d1) - d2)};
}

// `count` series of n coefficients, stored with the given stride in both orders.
struct Layout {
    // series keeps c_0 first; descending stores each series with c_{n-1} at the start of its
    // block, ascending with c_0 there, blocks `stride` apart.
    std::vector<std::vector<double>> series;  // c_0 first
    std::vector<double> descending;
    std::vector<double> ascending;
};

// Every unused slot, the stride padding and one trailing element, stays NaN, so a kernel that
// reads outside a series' n coefficients turns its result into NaN and fails the bit checks.
// Coefficients shrink with k: |c_0| ≤ 1e5, |c_10| ≤ 1.
Layout make_layout(std::mt19937_64& rng, std::size_t count, std::size_t n, std::size_t stride) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Layout l;
    l.descending.assign(count * stride + 1, std::nan(""));
    l.ascending.assign(count * stride + 1, std::nan(""));
    for (std::size_t j = 0; j < count; ++j) {
        std::vector<double> c(n);
        for (std::size_t k = 0; k < n; ++k) c[k] = u(rng) * std::pow(10.0, 5.0 - 0.5 * k);
        for (std::size_t k = 0; k < n; ++k) {
            l.ascending[j * stride + k] = c[k];
            // Mirror index: for n = 3, c_0 lands at offset 2 of the block and c_2 at offset 0.
            l.descending[j * stride + n - 1 - k] = c[k];
        }
        l.series.push_back(c);
    }
    return l;
}

// Names which of the two rounding orders a result must reproduce, not which code ran.
enum class Order { portable, avx2 };

void check_values(const Layout& l, const double* out, double x, Order order) {
    for (std::size_t j = 0; j < l.series.size(); ++j) {
        const double expected =
            order == Order::avx2 ? avx2_value(l.series[j], x) : portable_value(l.series[j], x);
        CHECK(same_bits(out[j], expected));
    }
}

void check_derivatives(const Layout& l, const double* values, const double* derivatives, double x,
                       Order order) {
    for (std::size_t j = 0; j < l.series.size(); ++j) {
        const ValueDerivative e = order == Order::avx2 ? avx2_value_derivative(l.series[j], x)
                                                       : portable_value_derivative(l.series[j], x);
        CHECK(same_bits(values[j], e.value));
        CHECK(same_bits(derivatives[j], e.derivative));
    }
}

// Fixed seed so a failure repeats; n runs 1..20, count 1..6, stride tight or padded by 3, and the
// first x is the endpoint 1.0.
void test_kernels_follow_their_orders() {
    std::mt19937_64 rng(20260101);
    std::uniform_real_distribution<double> ux(-1.0, 1.0);
    const bool avx2 = runtime_avx2_available();
    for (std::size_t n = 1; n <= 20; ++n) {
        for (std::size_t count = 1; count <= 6; ++count) {
            for (const std::size_t stride : {n, n + 3}) {
                const Layout l = make_layout(rng, count, n, stride);
                const double* de = l.descending.data();
                const double* as = l.ascending.data();
                for (int trial = 0; trial < 4; ++trial) {
                    const double x = trial == 0 ? 1.0 : ux(rng);
                    // Six slots cover the largest count tried.
                    double v[6], d[6];
                    chebyshev_values_descending_portable(de, n, count, v, stride, x);
                    check_values(l, v, x, Order::portable);
                    chebyshev_values_ascending_portable(as, n, count, v, stride, x);
                    check_values(l, v, x, Order::portable);
                    chebyshev_values_derivatives_descending_portable(de, n, count, v, d, stride, x);
                    check_derivatives(l, v, d, x, Order::portable);
                    chebyshev_values_derivatives_ascending_portable(as, n, count, v, d, stride, x);
                    check_derivatives(l, v, d, x, Order::portable);

                    // Only a three-series call on a machine with AVX2 should take the AVX2 order;
                    // every other count must match the portable transcription.
                    const Order dispatched =
                        (count == 3 && avx2) ? Order::avx2 : Order::portable;
                    chebyshev_values_descending(de, n, count, v, stride, x);
                    check_values(l, v, x, dispatched);
                    chebyshev_values_ascending(as, n, count, v, stride, x);
                    check_values(l, v, x, dispatched);
                    chebyshev_values_derivatives_descending(de, n, count, v, d, stride, x);
                    check_derivatives(l, v, d, x, dispatched);
                    chebyshev_values_derivatives_ascending(as, n, count, v, d, stride, x);
                    check_derivatives(l, v, d, x, dispatched);

#if defined(TOVRA_HAVE_AVX2_KERNELS)
                    // Direct calls reach the AVX2 kernels as well; a null derivative pointer must
                    // still give values with the AVX2 value grouping.
                    if (avx2 && count == 3) {
                        chebyshev_values3_descending_avx2(de, n, v, stride, x);
                        check_values(l, v, x, Order::avx2);
                        chebyshev_values3_ascending_avx2(as, n, v, stride, x);
                        check_values(l, v, x, Order::avx2);
                        chebyshev_values_derivatives3_descending_avx2(de, n, v, d, stride, x);
                        check_derivatives(l, v, d, x, Order::avx2);
                        chebyshev_values_derivatives3_ascending_avx2(as, n, v, d, stride, x);
                        check_derivatives(l, v, d, x, Order::avx2);
                        chebyshev_values_derivatives3_descending_avx2(de, n, v, nullptr, stride, x);
                        check_values(l, v, x, Order::avx2);
                        chebyshev_values_derivatives3_ascending_avx2(as, n, v, nullptr, stride, x);
                        check_values(l, v, x, Order::avx2);
                    }
#endif
                }
            }
        }
    }
}

// 200 random 13-term series; more than 20 must differ in their last bits, otherwise the checks
// above could not tell which path ran.
void test_orders_differ_somewhere() {
    // The transcriptions above would not tell the paths apart if the two orders always agreed.
    std::mt19937_64 rng(7);
    int differing = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const Layout l = make_layout(rng, 1, 13, 13);
        const double x = std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
        if (!same_bits(portable_value(l.series[0], x), avx2_value(l.series[0], x))) ++differing;
    }
    CHECK(differing > 20);
}

// With zero coefficients nothing is written: the 42 sentinels must survive every entry point.
void test_degenerate_lengths() {
    double v[3] = {42.0, 42.0, 42.0};
    double d[3] = {42.0, 42.0, 42.0};
    const double c[3] = {1.0, 2.0, 3.0};
    // Counts 1 and 2 take the general path, 3 the dispatched one where AVX2 is present.
    for (const std::size_t count : {std::size_t{1}, std::size_t{3}, std::size_t{2}}) {
        chebyshev_values_descending(c, 0, count, v, 1, 0.5);
        chebyshev_values_ascending(c, 0, count, v, 1, 0.5);
        chebyshev_values_derivatives_descending(c, 0, count, v, d, 1, 0.5);
        chebyshev_values_derivatives_ascending(c, 0, count, v, d, 1, 0.5);
        CHECK(v[0] == 42.0 && v[1] == 42.0 && v[2] == 42.0 && d[0] == 42.0 && d[2] == 42.0);
    }
    // A constant series gives 7 and derivative 0 at a finite x, but x = ∞ gives NaN through ∞·0,
    // and a NaN x spreads, so n = 1 is not special-cased.
    const double seven[3] = {7.0, 7.0, 7.0};
    for (const std::size_t count : {std::size_t{1}, std::size_t{3}}) {
        chebyshev_values_derivatives_descending(seven, 1, count, v, d, 1, -0.75);
        CHECK(v[0] == 7.0 && d[0] == 0.0 && v[count - 1] == 7.0 && d[count - 1] == 0.0);
        chebyshev_values_derivatives_ascending(seven, 1, count, v, d, 1,
                                               std::numeric_limits<double>::infinity());
        CHECK(std::isnan(v[0]) && std::isnan(d[0]) && std::isnan(v[count - 1]));
        chebyshev_values_descending(seven, 1, count, v, 1, std::nan(""));
        CHECK(std::isnan(v[0]) && std::isnan(v[count - 1]));
    }
    // 1·T_2 at 0.5: -0.5, derivative 4x = 2, in both storage orders.
    const double descending[9] = {1, 0, 0, 1, 0, 0, 1, 0, 0};
    // Same three records in ascending storage: c_2 = 1 is the last of each block of three.
    const double ascending[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    chebyshev_values_derivatives_descending(descending, 3, 3, v, d, 3, 0.5);
    CHECK(v[0] == -0.5 && v[2] == -0.5 && d[0] == 2.0 && d[2] == 2.0);
    chebyshev_values_derivatives_ascending(ascending, 3, 3, v, d, 3, 0.5);
    CHECK(v[1] == -0.5 && d[1] == 2.0);
}

// The first call breaks both the epoch rule and the six-component limit and reports the epoch, so
// that check comes first. Zero sizes, or sizes whose product reaches 2^64 (2^63·6, 2^62·2·2), are
// invalid dimensions; 2^62·2·1 fits and gets as far as the payload-size check.
void test_payload_checks() {
    using V = std::vector<double>;
    const std::string name = "SpkSegmentEvaluator";
    const double inf = std::numeric_limits<double>::infinity();
    const std::uint64_t big = std::uint64_t{1} << 62;
    CHECK_THROWS(std::invalid_argument, name + ": init and interval must be finite with interval > 0",
                 validate_chebyshev_payload(0, 9, 0, V{}, name, inf, 1.0));
    CHECK_THROWS(std::invalid_argument, name + ": init and interval must be finite with interval > 0",
                 validate_chebyshev_payload(1, 1, 1, V{1.0}, name, 0.0, -0.0));
    CHECK_THROWS(std::invalid_argument,
                 name + ": component count exceeds the six-value result vessel",
                 validate_chebyshev_payload(0, 7, 0, V{}, name, 0.0, 1.0));
    CHECK_THROWS(std::invalid_argument, name + ": invalid payload dimensions",
                 validate_chebyshev_payload(1, 1, 0, V{}, name, 0.0, 1.0));
    CHECK_THROWS(std::invalid_argument, name + ": invalid payload dimensions",
                 validate_chebyshev_payload(big * 2, 6, 1, V{}, name, 0.0, 1.0));
    CHECK_THROWS(std::invalid_argument, name + ": invalid payload dimensions",
                 validate_chebyshev_payload(big, 2, 2, V{}, name, 0.0, 1.0));
    CHECK_THROWS(std::invalid_argument, name + ": coefficient payload size does not match dimensions",
                 validate_chebyshev_payload(big, 2, 1, V{1.0}, name, 0.0, 1.0));
    CHECK_THROWS(std::invalid_argument, name + ": coefficients must be finite",
                 validate_chebyshev_payload(1, 2, 1, V{1.0, -inf}, name, 0.0, 1.0));
    // Two one-coefficient records pass; a negative start and a tiny interval are allowed.
    validate_chebyshev_payload(2, 1, 1, V{1.0, 2.0}, name, -1e9, 1e-3);
}

// Coefficients are descending: record 0 is the constant 5, record 1 is T_1. The checks show start
// 0 matching epoch 2451545 and one 86400 interval per day, so the two records cover
// 2451545..2451547 exactly.
void test_evaluator_coverage() {
    // Second record is 1·T_1, so its value is the normalised argument itself.
    ChebyshevEvaluator ev(0.0, 86400.0, 2, 1, 2, {0.0, 5.0, 1.0, 0.0});
    State6 out{};
    ev.evaluate(2451547.0, out);
    CHECK(out[0] == 1.0 && out[1] == 0.0 && out[5] == 0.0);
    // The shared boundary 2451546 falls to the second record, at its left end x = −1.
    ev.evaluate(2451546.0, out);
    CHECK(out[0] == -1.0);
    ev.evaluate(2451545.0, out);
    CHECK(out[0] == 5.0);
    // Coverage ends exactly at its ends: 1e-7 day beyond either one throws.
    CHECK_THROWS(std::invalid_argument, "ChebyshevEvaluator epoch is outside payload coverage",
                 ev.evaluate(2451547.0 + 1e-7, out));
    CHECK_THROWS(std::invalid_argument, "ChebyshevEvaluator epoch is outside payload coverage",
                 ev.evaluate(2451545.0 - 1e-7, out));
    CHECK_THROWS(std::invalid_argument, "ChebyshevEvaluator: coefficients must be finite",
                 ChebyshevEvaluator(0.0, 1.0, 1, 1, 1, {std::nan("")}));
}

// Records are 3×2 descending blocks, so record 1 component 0 is 7·s + 8 and its rate is 7 times
// that point's scale. Outputs are three per point. The third index, 2, is out of range and throws
// after the first two points are written, which the checks then read.
void test_records_evaluate() {
    // Two records of three components of two coefficients (descending).
    const std::vector<double> c = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::int32_t indices[3] = {1, 0, 2};
    const double s[3] = {0.5, -1.0, 0.0};
    const double scales[3] = {2.0, 3.0, 4.0};
    double values[9] = {};
    double rates[9] = {};
    CHECK_THROWS(std::runtime_error, "Bulk evaluator record index is out of range",
                 chebyshev_records_evaluate(c.data(), 2, 3, 2, indices, s, scales, 3, values,
                                            rates));
    CHECK(values[0] == 7 * 0.5 + 8 && rates[0] == 7 * 2.0 && values[3] == -1 + 2.0 &&
          rates[5] == 5 * 3.0);
    double plain[6] = {};
    // Without a rate buffer the values alone are filled, here for the first two points only:
    // record 1 component 2 is 11·0.5 + 12 and record 0 component 1 is 3·(−1) + 4.
    chebyshev_records_evaluate(c.data(), 2, 3, 2, indices, s, scales, 2, plain, nullptr);
    CHECK(plain[2] == 11 * 0.5 + 12 && plain[4] == -3 + 4.0);
}

}  // namespace

// Each test records failures through CHECK and goes on; finish reports the outcome.
int main() {
    test_kernels_follow_their_orders();
    test_orders_differ_somewhere();
    test_degenerate_lengths();
    test_payload_checks();
    test_evaluator_coverage();
    test_records_evaluate();
    return tovra_test::finish("test_chebyshev");
}
