// Outward-rounded interval arithmetic and the interval Chebyshev enclosure (see interval.hpp).
// Dimensionless doubles throughout. The order of every operation below is part of the result:
// min/max ties (and so the sign of a zero bound) follow std::min/std::max with the arguments in
// the order written.
#include "core/interval.hpp"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace tovra::native {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The smallest positive subnormal double, 2^-1074: the least allowance a sum or product gets.
constexpr double kSmallestSubnormal = 0x1p-1074;

[[noreturn]] void fail(const char* message) { throw std::invalid_argument(message); }

// One step outward from a result already rounded to nearest.
double down(double x) { return std::nextafter(x, -kInfinity); }
double up(double x) { return std::nextafter(x, kInfinity); }

Interval checked(Interval a) {
    require_finite_ordered(a);
    return a;
}

// One ulp of the larger bound magnitude, at least the smallest subnormal: covers the rounding
// of the bounds of a sum or product when it is carried into value and center.
double rounding_allowance(const Interval& value) {
    const double m = std::max(std::fabs(value.lo), std::fabs(value.hi));
    double u = 0.0;
    if (m != 0.0) {
        int e = 0;
        std::frexp(m, &e);
        u = std::ldexp(1.0, e - 53);
    }
    return std::max(u, kSmallestSubnormal);
}

// Shared tail of addition and multiplication: merge radius and flag, widen value and center
// by the allowance, then tighten.
CenteredDifferential finish_binary(Interval value, Interval derivative, Interval center,
                                   const CenteredDifferential& a, const CenteredDifferential& b) {
    const double radius = std::max(a.radius, b.radius);
    const bool centered = a.centered && b.centered;
    const double w = rounding_allowance(value);
    value = interval_widen(value, w);
    center = interval_widen(center, w);
    return make_centered_differential(value, derivative, center, radius, centered);
}

Interval hull(const Interval& x, const Interval& y) {
    return checked({std::min(x.lo, y.lo), std::max(x.hi, y.hi)});
}

bool rounding_is_to_nearest() {
    if (std::fegetround() != FE_TONEAREST) return false;
#if defined(__x86_64__) || defined(_M_X64)
    // fegetround reports the x87 control word only, but doubles are computed in SSE, whose
    // rounding control lives separately in MXCSR (bits 13-14) and can be changed on its own.
    if ((_mm_getcsr() & 0x6000u) != 0) return false;
#endif
    return true;
}

// Run-time probes through volatile operands, so they cannot be folded at compile time. The
// results are compared as bit patterns: under denormals-are-zero a floating-point comparison
// would itself read a subnormal operand as zero and agree with the flushed result.
bool underflow_is_gradual() {
    volatile double smallest_normal = 0x1p-1022;
    volatile double half = 0.5;
    volatile double smallest_subnormal = kSmallestSubnormal;
    const double halved = smallest_normal * half;  // 0 under flush-to-zero
    const double a = smallest_subnormal;
    const double b = smallest_subnormal;
    const double doubled = a + b;  // 0 under denormals-are-zero
    return std::bit_cast<std::uint64_t>(halved) == std::bit_cast<std::uint64_t>(0x1p-1023) &&
           std::bit_cast<std::uint64_t>(doubled) == std::bit_cast<std::uint64_t>(0x1p-1073);
}

}  // namespace

void require_finite_ordered(const Interval& a) {
    if (!(a.lo <= a.hi) || !std::isfinite(a.lo) || !std::isfinite(a.hi)) {
        fail("finite ordered interval required");
    }
}

Interval interval_add_outward(const Interval& a, const Interval& b) {
    return checked({down(a.lo + b.lo), up(a.hi + b.hi)});
}

Interval interval_mul_outward(const Interval& a, const Interval& b) {
    const double p1 = a.lo * b.lo;
    const double p2 = a.lo * b.hi;
    const double p3 = a.hi * b.lo;
    const double p4 = a.hi * b.hi;
    const double lo = std::min(std::min(std::min(p1, p2), p3), p4);
    const double hi = std::max(std::max(std::max(p1, p2), p3), p4);
    return checked({down(lo), up(hi)});
}

Interval interval_widen(const Interval& a, double r) {
    if (!(r >= 0.0) || !std::isfinite(r)) fail("finite nonnegative radius required");
    return checked({down(a.lo - r), up(a.hi + r)});
}

CenteredDifferential make_centered_differential(Interval value, Interval derivative, Interval center,
                                                double radius, bool centered) {
    CenteredDifferential d{value, derivative, center, radius, centered};
    if (!(radius >= 0.0) || !std::isfinite(radius)) fail("finite nonnegative radius required");
    if (radius != 0.0 && centered) {
        const Interval t = interval_add_outward(center, interval_mul_outward(derivative, {-radius, radius}));
        const Interval meet{std::max(value.lo, t.lo), std::min(value.hi, t.hi)};
        if (meet.lo > meet.hi) fail("inconsistent_centered_differential");
        d.value = checked(meet);
    }
    return d;
}

CenteredDifferential centered_constant(double c) {
    return {{c, c}, {0.0, 0.0}, {c, c}, 0.0, true};
}

CenteredDifferential centered_differential_add(const CenteredDifferential& a,
                                               const CenteredDifferential& b) {
    const Interval value = interval_add_outward(a.value, b.value);
    const Interval derivative = interval_add_outward(a.derivative, b.derivative);
    const Interval center = interval_add_outward(a.center, b.center);
    return finish_binary(value, derivative, center, a, b);
}

CenteredDifferential centered_differential_sub(const CenteredDifferential& a,
                                               const CenteredDifferential& b) {
    require_finite_ordered(b.value);
    require_finite_ordered(b.derivative);
    require_finite_ordered(b.center);
    // Negation is exact; it may still be tightened like any new record.
    const CenteredDifferential nb = make_centered_differential(
        {-b.value.hi, -b.value.lo}, {-b.derivative.hi, -b.derivative.lo},
        {-b.center.hi, -b.center.lo}, b.radius, b.centered);
    return centered_differential_add(a, nb);
}

CenteredDifferential centered_differential_mul(const CenteredDifferential& a,
                                               const CenteredDifferential& b) {
    const Interval value = interval_mul_outward(a.value, b.value);
    const Interval da_b = interval_mul_outward(a.derivative, b.value);
    const Interval a_db = interval_mul_outward(a.value, b.derivative);
    const Interval derivative = interval_add_outward(da_b, a_db);
    const Interval center = interval_mul_outward(a.center, b.center);
    return finish_binary(value, derivative, center, a, b);
}

CenteredDifferential centered_differential_add_sub(const CenteredDifferential& a,
                                                   const CenteredDifferential& b,
                                                   const CenteredDifferential& c) {
    // Both associations are enclosures; their hull keeps the schedule independent of which one
    // happens to be tighter.
    const CenteredDifferential x = centered_differential_sub(centered_differential_add(a, b), c);
    const CenteredDifferential y = centered_differential_add(a, centered_differential_sub(b, c));
    const Interval value = hull(x.value, y.value);
    const Interval derivative = hull(x.derivative, y.derivative);
    const Interval center = hull(x.center, y.center);
    return make_centered_differential(value, derivative, center, std::max(x.radius, y.radius),
                                      x.centered && y.centered);
}

void require_vallicor_arithmetic_model() {
    if (!rounding_is_to_nearest()) fail("vallicor_arithmetic_model_requires_round_to_nearest");
    if (!underflow_is_gradual()) fail("vallicor_arithmetic_model_requires_gradual_underflow");
}

CenteredDifferentialFields centered_differential_fields(const CenteredDifferential& a) {
    return {a.value.lo, a.value.hi, a.derivative.lo, a.derivative.hi,
            a.center.lo, a.center.hi, a.radius};
}

std::pair<CenteredDifferential, CenteredDifferential> vallicor_chebyshev_enclosure(
    std::span<const double> coefficients, const CenteredDifferentialFields& argument, bool centered) {
    require_vallicor_arithmetic_model();
    if (coefficients.empty()) fail("nonempty Chebyshev coefficients required");
    for (const double c : coefficients) {
        if (!std::isfinite(c)) fail("finite Chebyshev coefficients required");
    }
    const Interval value{argument[0], argument[1]};
    const Interval derivative{argument[2], argument[3]};
    const Interval center{argument[4], argument[5]};
    require_finite_ordered(value);
    require_finite_ordered(derivative);
    require_finite_ordered(center);
    const CenteredDifferential x =
        make_centered_differential(value, derivative, center, argument[6], centered);

    const CenteredDifferential two = centered_constant(2.0);
    const CenteredDifferential tx = centered_differential_mul(two, x);
    CenteredDifferential b1 = centered_constant(0.0);
    CenteredDifferential b2 = b1;
    CenteredDifferential d1 = b1;
    CenteredDifferential d2 = b1;
    // Clenshaw for f (b) and, differentiated, for f' (d): d_k = 2 b_(k+1) + 2x d_(k+1) - d_(k+2).
    for (std::size_t k = coefficients.size() - 1; k >= 1; --k) {
        const CenteredDifferential two_b1 = centered_differential_mul(two, b1);
        const CenteredDifferential tx_d1 = centered_differential_mul(tx, d1);
        const CenteredDifferential nd = centered_differential_add_sub(two_b1, tx_d1, d2);
        const CenteredDifferential nb = centered_differential_add_sub(
            centered_constant(coefficients[k]), centered_differential_mul(tx, b1), b2);
        d2 = d1;
        d1 = nd;
        b2 = b1;
        b1 = nb;
    }
    CenteredDifferential f = centered_differential_add_sub(
        centered_constant(coefficients[0]), centered_differential_mul(x, b1), b2);
    CenteredDifferential df =
        centered_differential_add_sub(b1, centered_differential_mul(x, d1), d2);
    return {f, df};
}

}  // namespace tovra::native
