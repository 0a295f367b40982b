// WideDouble: bit for bit the double result wherever that is a normal number (random operands
// over most of the exponent range, cancellations, sums of far-apart terms), the range beyond
// a double's, the single rounding back to subnormals, zeros' signs and the comparisons.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "check.hpp"
#include "core/wide_double.hpp"

using namespace tovra::native;
using tovra_test::same_bits;

namespace {

bool normal(double v) { return std::isnormal(v); }

// The double operation and the wide one agree wherever the double result is normal.
int agreements(std::mt19937_64& rng, int count) {
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::uniform_int_distribution<int> exponent(-500, 500), sign(0, 1), near(0, 3);
    int checked = 0;
    for (int i = 0; i < count; ++i) {
        const double a = (sign(rng) ? -1.0 : 1.0) * std::ldexp(mantissa(rng), exponent(rng));
        double b = (sign(rng) ? -1.0 : 1.0) * std::ldexp(mantissa(rng), exponent(rng));
        switch (near(rng)) {
            case 0: b = -a * (1.0 + std::ldexp(mantissa(rng), -40)); break;          // cancellation
            case 1: b = a * std::ldexp(mantissa(rng), -(50 + i % 20)); break;        // around 60 places apart
            default: break;
        }
        const WideDouble wa(a), wb(b);
        const double sum = a + b, difference = a - b, product = a * b, quotient = a / b;
        if (normal(sum)) CHECK(same_bits((wa + wb).to_double(), sum));
        if (normal(difference)) CHECK(same_bits((wa - wb).to_double(), difference));
        if (normal(product)) CHECK(same_bits((wa * wb).to_double(), product));
        if (normal(quotient)) CHECK(same_bits((wa / wb).to_double(), quotient));
        CHECK(same_bits(sqrt(fabs(wa)).to_double(), std::sqrt(std::fabs(a))));
        CHECK((wa < wb) == (a < b) && (wa > wb) == (a > b) && (wa <= wb) == (a <= b) && (wa == wb) == (a == b));
        checked += 1;
    }
    return checked;
}

}  // namespace

int main() {
    std::mt19937_64 rng(20261216);
    CHECK(agreements(rng, 200000) == 200000);

    // Beyond the range of a double, and back.
    const WideDouble tiny = WideDouble(1e-300) * 1e-300 * 1e-300;
    CHECK(tiny.to_double() == 0.0 && tiny > 0.0 && -tiny < 0.0 && tiny < 1e-320);
    CHECK(std::fabs((tiny * 1e300 * 1e300 * 1e300).to_double() - 1.0) < 1e-15);
    CHECK(std::fabs((sqrt(tiny) * 1e300 * 1e150).to_double() - 1.0) < 1e-15);
    CHECK(std::isinf((WideDouble(1e300) * 1e300).to_double()));
    CHECK(std::fabs(((WideDouble(1e300) * 1e300) / 1e300).to_double() - 1e300) <= 1e285);
    // 1 + 2^-1100 rounds to 1; a sum of two such terms keeps both.
    const WideDouble two_1100 = WideDouble(std::ldexp(1.0, -550)) * std::ldexp(1.0, -550);
    CHECK(((WideDouble(1.0) + two_1100) - 1.0).to_double() == 0.0);
    CHECK(((two_1100 + two_1100 / 2.0) * std::ldexp(1.0, 550) * std::ldexp(1.0, 550)).to_double() == 1.5);

    // Subnormals: exact in, one rounding out.
    const double least = std::numeric_limits<double>::denorm_min();
    CHECK(same_bits(WideDouble(least).to_double(), least));
    CHECK(same_bits(WideDouble(3.0 * least).to_double(), 3.0 * least));
    CHECK((WideDouble(least) * std::ldexp(1.0, 1000) * std::ldexp(1.0, 74)).to_double() == 1.0);
    CHECK((WideDouble(0.75) * least).to_double() == least);     // 0.75 of the least rounds up
    CHECK((WideDouble(0.25) * least).to_double() == 0.0);       // 0.25 rounds down
    CHECK(same_bits((WideDouble(2.5) * least).to_double(), 2.0 * least));  // a tie goes to even
    CHECK(same_bits((WideDouble(1.0) / 3.0 * std::ldexp(1.0, -1030)).to_double(), std::ldexp(1.0, -1030) / 3.0));

    // Zeros keep the signs the double rules give them.
    const double negative_zero = -0.0;
    CHECK(same_bits((WideDouble(negative_zero) + negative_zero).to_double(), negative_zero));
    CHECK(std::signbit((WideDouble(negative_zero) + negative_zero).to_double()));
    CHECK(!std::signbit((WideDouble(0.0) + negative_zero).to_double()));
    CHECK(!std::signbit((WideDouble(1.5) - 1.5).to_double()));
    CHECK(std::signbit((WideDouble(negative_zero) * 2.0).to_double()));
    CHECK(std::signbit(sqrt(WideDouble(negative_zero)).to_double()));
    CHECK(WideDouble(0.0) == negative_zero);

    // Not finite values pass through as doubles do.
    const double inf = std::numeric_limits<double>::infinity();
    CHECK(!isfinite(WideDouble(inf)) && !isfinite(WideDouble(1.0) / 0.0) && isfinite(tiny));
    CHECK(std::isnan((WideDouble(inf) - inf).to_double()) && std::isnan(sqrt(WideDouble(-1.0)).to_double()));
    CHECK(WideDouble(inf) > 1e308 && WideDouble(-inf) < tiny && WideDouble(inf) == inf);
    CHECK(!(WideDouble(std::nan("")) < 1.0) && !(WideDouble(std::nan("")) == std::nan("")));

    return tovra_test::finish("test_wide_double");
}
