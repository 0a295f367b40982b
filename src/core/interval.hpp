// Outward-rounded interval arithmetic and the interval Chebyshev enclosure.
//
// Every quantity is a centered differential: an enclosure of a function's values over a domain
// of half-width `radius`, an enclosure of its derivative with respect to the domain variable, and
// an enclosure of its value at the domain's centre. When `centered` is set and the radius is not
// zero, each new value enclosure is intersected with the mean-value form
// center + derivative * [-radius, radius].
//
// Bounds are made outward by stepping the round-to-nearest result one double outward with
// nextafter; the rounding mode is never changed. The order of every operation is fixed, so with
// IEEE doubles, round to nearest and gradual underflow every bound is reproducible bit for bit;
// the enclosure refuses to run in any other floating-point environment.
//
// All errors are std::invalid_argument with fixed messages:
//   "vallicor_arithmetic_model_requires_round_to_nearest"
//   "vallicor_arithmetic_model_requires_gradual_underflow"
//   "nonempty Chebyshev coefficients required", "finite Chebyshev coefficients required"
//   "finite ordered interval required", "finite nonnegative radius required"
//   "inconsistent_centered_differential"
#pragma once

#include <array>
#include <span>
#include <utility>

namespace tovra::native {

// lo <= hi, both finite, wherever an operation produced or checked it.
struct Interval {
    double lo;
    double hi;
};

struct CenteredDifferential {
    Interval value;       // the function's values over the domain
    Interval derivative;  // its derivative with respect to the domain variable, over the domain
    Interval center;      // its value at the domain's centre
    double radius;        // the domain's half-width, finite and >= 0 (-0 counts as zero)
    bool centered;        // whether the mean-value tightening applies
};

// Throws "finite ordered interval required" unless lo <= hi and both bounds are finite.
void require_finite_ordered(const Interval& a);

// [down(a.lo + b.lo), up(a.hi + b.hi)].
Interval interval_add_outward(const Interval& a, const Interval& b);
// [down(min), up(max)] of the four bound products.
Interval interval_mul_outward(const Interval& a, const Interval& b);
// [down(a.lo - r), up(a.hi + r)] for finite r >= 0; r = 0 still steps once outward.
Interval interval_widen(const Interval& a, double r);

// Checks the radius, then applies the mean-value tightening when centered and radius != 0.
CenteredDifferential make_centered_differential(Interval value, Interval derivative, Interval center,
                                                double radius, bool centered);
// The constant c: [c, c], derivative [0, 0], center [c, c], radius 0, centered.
CenteredDifferential centered_constant(double c);

CenteredDifferential centered_differential_add(const CenteredDifferential& a,
                                               const CenteredDifferential& b);
CenteredDifferential centered_differential_sub(const CenteredDifferential& a,
                                               const CenteredDifferential& b);
CenteredDifferential centered_differential_mul(const CenteredDifferential& a,
                                               const CenteredDifferential& b);
// a + b - c as the hull of (a + b) - c and a + (b - c).
CenteredDifferential centered_differential_add_sub(const CenteredDifferential& a,
                                                   const CenteredDifferential& b,
                                                   const CenteredDifferential& c);

// Throws unless the calling thread rounds to nearest and underflows gradually (neither
// flush-to-zero nor denormals-are-zero).
void require_vallicor_arithmetic_model();

// A record as seven doubles: value lo/hi, derivative lo/hi, center lo/hi, radius.
using CenteredDifferentialFields = std::array<double, 7>;
CenteredDifferentialFields centered_differential_fields(const CenteredDifferential& a);

// Enclosures of f(x) = sum c_k T_k(x) and of f'(x) over the argument record (fields in the
// order above, with the flag `centered`), by the Clenshaw recurrence for value and derivative.
// coefficients[0] is the degree-0 coefficient.
std::pair<CenteredDifferential, CenteredDifferential> vallicor_chebyshev_enclosure(
    std::span<const double> coefficients, const CenteredDifferentialFields& argument, bool centered);

}  // namespace tovra::native
