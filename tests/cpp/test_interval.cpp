// Interval core: the floating-point environment checks (processor modes Python cannot reach)
// and the outward steps of the single interval operations.
#include <cfenv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "check.hpp"
#include "core/interval.hpp"

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

using namespace tovra::native;

namespace {

const std::vector<double> kSeries{0.5, -0.25, 0.125};
const CenteredDifferentialFields kArgument{-0.5, 0.5, 1.0, 1.0, 0.0, 0.0, 0.5};

void enclose(const std::vector<double>& coefficients) {
    vallicor_chebyshev_enclosure(coefficients, kArgument, true);
}

#if defined(__x86_64__) || defined(_M_X64)
// Runs `body` with the given MXCSR bits set, restoring the register afterwards.
template <class F>
void with_mxcsr(unsigned set_bits, unsigned clear_bits, F&& body) {
    const unsigned saved = _mm_getcsr();
    _mm_setcsr((saved & ~clear_bits) | set_bits);
    try {
        body();
    } catch (...) {
        _mm_setcsr(saved);
        throw;
    }
    _mm_setcsr(saved);
}

void check_processor_modes() {
    const char* underflow = "vallicor_arithmetic_model_requires_gradual_underflow";
    const char* rounding = "vallicor_arithmetic_model_requires_round_to_nearest";
    constexpr unsigned kFlushToZero = 0x8000;
    constexpr unsigned kDenormalsAreZero = 0x0040;
    constexpr unsigned kRoundingControl = 0x6000;

    // Each mode alone, and before the (empty, hence invalid) coefficients are looked at.
    with_mxcsr(kFlushToZero, 0, [&] {
        CHECK_THROWS(std::invalid_argument, underflow, enclose(kSeries));
        CHECK_THROWS(std::invalid_argument, underflow, enclose({}));
    });
    with_mxcsr(kDenormalsAreZero, 0, [&] {
        CHECK_THROWS(std::invalid_argument, underflow, enclose(kSeries));
        CHECK_THROWS(std::invalid_argument, underflow, enclose({}));
    });

    // Directed rounding in MXCSR alone: fegetround still reports the x87 mode (to nearest),
    // yet the SSE arithmetic would round otherwise.
    for (const unsigned mode : {0x2000u, 0x4000u, 0x6000u}) {
        with_mxcsr(mode, kRoundingControl, [&] {
            CHECK(std::fegetround() == FE_TONEAREST);
            CHECK_THROWS(std::invalid_argument, rounding, enclose(kSeries));
        });
    }
    CHECK((_mm_getcsr() & (kFlushToZero | kDenormalsAreZero | kRoundingControl)) == 0);
    enclose(kSeries);  // the restored environment is accepted again
}
#endif

void check_rounding_mode() {
    for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        CHECK(std::fesetround(mode) == 0);
        CHECK_THROWS(std::invalid_argument, "vallicor_arithmetic_model_requires_round_to_nearest",
                     enclose({}));
        std::fesetround(FE_TONEAREST);
    }
}

void check_outward_steps() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Exact results still move one double outward on each side.
    const Interval s = interval_add_outward({1.0, 1.0}, {2.0, 2.0});
    CHECK(tovra_test::same_bits(s.lo, std::nextafter(3.0, -inf)));
    CHECK(tovra_test::same_bits(s.hi, std::nextafter(3.0, inf)));
    const Interval p = interval_mul_outward({-2.0, 3.0}, {-5.0, 4.0});
    CHECK(tovra_test::same_bits(p.lo, std::nextafter(-15.0, -inf)));
    CHECK(tovra_test::same_bits(p.hi, std::nextafter(12.0, inf)));
    const Interval w = interval_widen({0.0, 0.0}, 0.0);
    CHECK(tovra_test::same_bits(w.lo, -0x1p-1074));
    CHECK(tovra_test::same_bits(w.hi, 0x1p-1074));

    const char* interval = "finite ordered interval required";
    const char* radius = "finite nonnegative radius required";
    CHECK_THROWS(std::invalid_argument, interval, interval_mul_outward({1e200, 1e200}, {1e200, 1e200}));
    CHECK_THROWS(std::invalid_argument, interval, interval_add_outward({0.0, 1.7e308}, {0.0, 1.7e308}));
    CHECK_THROWS(std::invalid_argument, radius, interval_widen({0.0, 1.0}, -1e-300));
    CHECK_THROWS(std::invalid_argument, radius, interval_widen({0.0, 1.0}, inf));
    CHECK_THROWS(std::invalid_argument, radius, interval_widen({0.0, 1.0}, std::nan("")));
    CHECK_THROWS(std::invalid_argument, radius,
                 make_centered_differential({0, 1}, {0, 0}, {0, 0}, -1.0, false));
    // Value [2, 3] cannot meet 0 + [-1, 1] * [-0.5, 0.5].
    CHECK_THROWS(std::invalid_argument, "inconsistent_centered_differential",
                 make_centered_differential({2, 3}, {-1, 1}, {0, 0}, 0.5, true));
    // The same record is taken as it stands when the tightening does not apply.
    CHECK(make_centered_differential({2, 3}, {-1, 1}, {0, 0}, 0.5, false).value.lo == 2.0);
    CHECK(make_centered_differential({2, 3}, {-1, 1}, {0, 0}, -0.0, true).value.hi == 3.0);
}

}  // namespace

int main() {
#if defined(__x86_64__) || defined(_M_X64)
    check_processor_modes();
#endif
    check_rounding_mode();
    check_outward_steps();
    return tovra_test::finish("test_interval");
}
