// CubicSmoothingSpline: validation, the fit and evaluation.
//
// The interior second derivatives gamma solve (R + p Q^T Q) gamma = Q^T y and y_hat =
// y - p Q gamma, with R the natural spline's tridiagonal matrix and Q the n x (n - 2)
// second-difference matrix. That system's condition grows like p / min(h)^3, so it is never
// formed: for p > 0 the same solution is the least-squares solution of [sqrt(p) Q; L^T] g =
// (y, 0), R = L L^T, reduced by Givens rotations, with y_hat its residual. Time and memory are
// linear in n. For p = 0 the spline interpolates and R gamma = Q^T y is solved directly.
//
// Far-apart knots (or a tiny p) take the solve's numbers below the normal range although the
// fit is an ordinary one: at spacings of 1e250 the rotations that weigh sqrt(p) Q against L^T
// are 1e-375. Underflow is the one failure that leaves no infinity or NaN behind, so the double
// solve runs with the underflow flag watched and, where it was raised, runs again on WideDouble
// (the same operations with an exponent that cannot underflow). That fit is rounded to doubles
// only if the rounding leaves it where it was. `evaluate` does the same on a small scale: where
// one of its products falls below the normal range (H*H for knots closer than about 1.5e-154,
// while the cubic term is the size of the values) it forms the value again on WideDouble, and
// returns that where the double value lies more than a few ulps of the values' scale from it.
#include "limb/spline.hpp"

#include <algorithm>
#include <array>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/wide_double.hpp"

namespace tovra::native {

namespace {

// The solve is written once for double and for WideDouble, whose functions ADL finds.
using std::fabs, std::isfinite, std::sqrt;

[[noreturn]] void invalid(const char* message) { throw std::invalid_argument(message); }

// A factor that is zero, or not finite, although the exact one never is: the knot spacings or
// p are so extreme that the fit's numbers underflow or overflow.
[[noreturn]] void breakdown(std::size_t n, double p) {
    char buffer[64];
    std::string message = "CubicSmoothingSpline: numerical breakdown in the fit (n = ";
    message.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
    message += ", p = ";
    message.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, p).ptr);
    message += ")";
    throw std::runtime_error(message);
}

[[noreturn]] void not_finite() { throw std::runtime_error("CubicSmoothingSpline: fit is not finite"); }

bool all_finite(const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// R = L L^T: diagonal Ld (m), sub-diagonal Ls (m - 1). R is diagonally dominant, so its pivots
// stay above h[k]/4 + h[k+1]/3; one that fails has underflowed.
template <class T>
void factor_r(const std::vector<T>& h, double p, std::vector<T>& Ld, std::vector<T>& Ls) {
    const std::size_t m = h.size() - 1;
    Ld.resize(m);
    Ls.resize(m > 1 ? m - 1 : 0);
    for (std::size_t k = 0; k < m; ++k) {
        T diagonal = (h[k] + h[k + 1]) / 3.0;
        if (!isfinite(diagonal)) diagonal = h[k] / 3.0 + h[k + 1] / 3.0;  // the sum overflowed
        const T pivot = k >= 1 ? diagonal - Ls[k - 1] * Ls[k - 1] : diagonal;
        if (!(pivot > 0.0) || !isfinite(pivot)) breakdown(m + 2, p);
        Ld[k] = sqrt(pivot);
        if (k + 1 < m) Ls[k] = (h[k + 1] / 6.0) / Ld[k];
    }
}

// p = 0: R gamma = Q^T y, with (Q^T y)_k = y[k+2]/h[k+1] + (y[k]/h[k] - (1/h[k+1] + 1/h[k]) y[k+1]).
template <class T>
std::vector<T> interpolating_gamma(const std::vector<T>& h, const std::vector<T>& y, const std::vector<T>& Ld,
                                   const std::vector<T>& Ls) {
    const std::size_t m = Ld.size();
    std::vector<T> z(m), gamma(m);
    for (std::size_t k = 0; k < m; ++k) {
        const T ih0 = 1.0 / h[k];
        const T ih1 = 1.0 / h[k + 1];
        T v = y[k + 2] / h[k + 1] + (y[k] / h[k] - (ih1 + ih0) * y[k + 1]);
        if (k >= 1) v = v - z[k - 1] * Ls[k - 1];
        z[k] = v / Ld[k];
    }
    for (std::size_t k = m; k-- > 0;) {
        T v = z[k];
        if (k + 1 < m) v = v - gamma[k + 1] * Ls[k];
        gamma[k] = v / Ld[k];
    }
    return gamma;
}

// A plane rotation [c s; -s c].
template <class T>
struct Rotation {
    T c, s;
};

// The rotation taking (a, b) to (r, 0), r = sqrt(a^2 + b^2) into `r`. The squares are formed
// directly only where they can neither overflow nor underflow.
template <class T>
Rotation<T> rotation(T a, T b, T& r) {
    if (b == 0.0) {
        r = a;
        return {1.0, 0.0};
    }
    const T big = std::max(fabs(a), fabs(b));
    if (big < 1e150 && big > 1e-150) {
        r = sqrt(a * a + b * b);
    } else {
        const T sa = a / big, sb = b / big;
        r = big * sqrt(sa * sa + sb * sb);
    }
    const T inverse = 1.0 / r;
    return {a * inverse, b * inverse};
}

// p > 0: (R + p Q^T Q) gamma = Q^T y are the normal equations of min |B g - (y, 0)| with
// B = [sqrt(p) Q; L^T] and g = sqrt(p) gamma, and the first n entries of that problem's
// residual are y - p Q gamma = y_hat. B is reduced to an upper triangle U of bandwidth 3 by
// Givens rotations, rows in order of their first column; gamma comes from U, y_hat from the
// residual rotated back. Neither forms p Q^T Q nor the difference y - p Q gamma, the two
// places where the normal equations lose their digits to uneven knots.
template <class T>
class SmoothingSolve {
public:
    SmoothingSolve(const std::vector<T>& h, const std::vector<T>& y, double p)
        : h_(h), y_(y), p_(p), n_(y.size()), m_(n_ - 2), sp_(sqrt(T(p))),
          u0_(m_, 0.0), u1_(m_, 0.0), u2_(m_, 0.0), ur_(m_, 0.0) {}

    // gamma, and y_hat into `y_hat`.
    std::vector<T> run(const std::vector<T>& Ld, const std::vector<T>& Ls, std::vector<T>& y_hat) {
        // A constant is a spline without roughness (Q^T 1 = 0): it passes through the fit
        // unchanged. Fitting y - c with c at the middle of the values' range keeps the rounding
        // of the residual relative to the values' spread, not their size (a limb profile's
        // radii are some 1737 km give or take a few).
        const auto [lo, hi] = std::minmax_element(y_.begin(), y_.end());
        const T c = *lo / 2.0 + *hi / 2.0;
        rotations_.reserve(5 * n_);
        log_.reserve(n_ + m_);
        eliminated_.reserve(n_);
        // Rows 0, 1, 2 of Q start at column 0, row k >= 2 at k - 2; row j of L^T at j.
        for (std::size_t j = 0; j < m_; ++j) {
            if (j == 0) {
                reduce(0, q_row(0), y_[0] - c);
                reduce(0, q_row(1), y_[1] - c);
            }
            reduce(j, q_row(j + 2), y_[j + 2] - c);
            reduce(j, {Ld[j], j + 1 < m_ ? Ls[j] : 0.0, 0.0}, 0.0);
        }
        std::vector<T> gamma = back_substitute();

        // The residual in the rotated frame is zero on the rows of U and the right sides left
        // in the eliminated rows elsewhere; undoing the rotations, last row first, brings it
        // back to the rows of B.
        back_.assign(m_, 0.0);
        y_hat.assign(n_, 0.0);
        for (std::size_t j = m_; j-- > 0;) {
            restore(j);  // row j of L^T
            y_hat[j + 2] = restore(j);
            if (j == 0) {
                y_hat[1] = restore(0);
                y_hat[0] = restore(0);
            }
        }
        for (T& v : y_hat) v = c + v;
        return gamma;
    }

private:
    static constexpr std::uint8_t placed = 0x80;

    // Row k of sqrt(p) Q from its first column: sqrt(p)/h[k-1] at k - 2, -(sqrt(p)/h[k-1] +
    // sqrt(p)/h[k]) at k - 1 and sqrt(p)/h[k] at k, where those columns exist.
    std::array<T, 3> q_row(std::size_t k) const {
        std::array<T, 3> w{0.0, 0.0, 0.0};
        const std::size_t l = k >= 2 ? k - 2 : 0;
        if (k >= 2) w[k - 2 - l] = sp_ / h_[k - 1];
        if (k >= 1 && k - 1 < m_) w[k - 1 - l] = -(sp_ / h_[k - 1] + sp_ / h_[k]);
        if (k < m_) w[k - l] = sp_ / h_[k];
        return w;
    }

    // One row of B with entries w at columns l, l + 1, l + 2 and right side t. Rows arrive in
    // order of l and reach at most l + 2, so U has nothing yet past column l + 2 in the rows
    // the new one meets: it is either eliminated against the rows of U at l ... l + 2, or
    // becomes the next row of U (those fill in order).
    void reduce(std::size_t l, std::array<T, 3> w, T t) {
        for (T v : w)
            if (!isfinite(v)) breakdown(n_, p_);
        std::uint8_t count = 0;
        for (std::size_t s = l; s < m_ && s <= l + 2; ++s) {
            if (s == filled_) {
                u0_[s] = w[0];
                u1_[s] = w[1];
                u2_[s] = w[2];
                ur_[s] = t;
                ++filled_;
                log_.push_back(static_cast<std::uint8_t>(count | placed));
                return;
            }
            const Rotation<T> g = rotation(u0_[s], w[0], u0_[s]);
            const T a1 = u1_[s], a2 = u2_[s], ar = ur_[s];
            u1_[s] = g.c * a1 + g.s * w[1];
            u2_[s] = g.c * a2 + g.s * w[2];
            ur_[s] = g.c * ar + g.s * t;
            // The row moves on one column; U has no entry at s + 3, so neither has the row.
            w = {g.c * w[1] - g.s * a1, g.c * w[2] - g.s * a2, 0.0};
            t = g.c * t - g.s * ar;
            rotations_.push_back(g);
            ++count;
        }
        log_.push_back(count);
        eliminated_.push_back(t);
    }

    std::vector<T> back_substitute() const {
        for (std::size_t k = 0; k < m_; ++k) {
            if (!(u0_[k] != 0.0) || !isfinite(u0_[k]) || !isfinite(u1_[k]) || !isfinite(u2_[k]))
                breakdown(n_, p_);
        }
        std::vector<T> gamma(m_);
        for (std::size_t k = m_; k-- > 0;) {
            T v = ur_[k];
            if (k + 1 < m_) v = v - u1_[k] * gamma[k + 1];
            if (k + 2 < m_) v = v - u2_[k] * gamma[k + 2];
            gamma[k] = v / u0_[k];
        }
        for (T& g : gamma) g = g / sp_;
        return gamma;
    }

    // The residual of the last row not yet restored, whose first column is l.
    T restore(std::size_t l) {
        const std::uint8_t entry = log_.back();
        log_.pop_back();
        const std::size_t count = entry & (placed - 1);
        T t;
        if (entry & placed) {
            t = back_[l + count];
            back_[l + count] = 0.0;
        } else {
            t = eliminated_.back();
            eliminated_.pop_back();
        }
        for (std::size_t i = count; i-- > 0;) {
            const Rotation<T>& g = rotations_.back();
            const T b = back_[l + i];
            back_[l + i] = g.c * b - g.s * t;
            t = g.s * b + g.c * t;
            rotations_.pop_back();
        }
        return t;
    }

    const std::vector<T>& h_;
    const std::vector<T>& y_;
    const double p_;
    const std::size_t n_, m_;
    const T sp_;
    std::vector<T> u0_, u1_, u2_, ur_;  // U's diagonal, super-diagonals and right side
    std::size_t filled_ = 0;                 // rows of U made so far
    std::vector<Rotation<T>> rotations_;
    std::vector<std::uint8_t> log_;   // per row of B: rotations applied, and `placed` if it became a row of U
    std::vector<T> eliminated_;  // the right side left in each eliminated row
    std::vector<T> back_;        // the residual on the rows of U while it is rotated back
};

// gamma and y_hat (y itself for p = 0).
template <class T>
struct Fit {
    std::vector<T> gamma, y_hat;
};

template <class T>
Fit<T> solve(const std::vector<T>& h, const std::vector<T>& y, double p) {
    std::vector<T> Ld, Ls;
    factor_r(h, p, Ld, Ls);
    Fit<T> fit;
    if (p == 0.0) {
        fit.gamma = interpolating_gamma(h, y, Ld, Ls);
        fit.y_hat = y;
    } else {
        fit.gamma = SmoothingSolve<T>(h, y, p).run(Ld, Ls, fit.y_hat);
    }
    return fit;
}

// Clears the underflow flag for the life of the object and says whether anything raised it;
// the flag is left as it was found.
class UnderflowWatch {
public:
    UnderflowWatch() {
        std::fegetexceptflag(&saved_, FE_UNDERFLOW);
        std::feclearexcept(FE_UNDERFLOW);
    }
    ~UnderflowWatch() { std::fesetexceptflag(&saved_, FE_UNDERFLOW); }
    UnderflowWatch(const UnderflowWatch&) = delete;
    UnderflowWatch& operator=(const UnderflowWatch&) = delete;

    bool raised() const { return std::fetestexcept(FE_UNDERFLOW) != 0; }

private:
    std::fexcept_t saved_;
};

// A change d of M at a knot moves the spline on the interval beside it by at most
// H^2 * max|A^3 - A| / 6 * d = H^2 d / (9 sqrt 3): this factor, 1 / (9 sqrt 3) = 0.06415...,
// rounded up.
constexpr double kCubicPeak = 0.0642;

// Whether a double stands for a value of the wide fit: it is within 1e-12 of it, or it moves
// the spline by at most `bound`, a change of M by H^2 kCubicPeak times itself with H the wider
// interval beside its knot, a change of y_hat by as much.
class Agreement {
public:
    Agreement(const std::vector<double>& h, double bound) : h_(h), bound_(bound) {}

    // gamma[k] is the second derivative at knot k + 1.
    bool gamma(std::size_t k, double value, WideDouble wide) const {
        const WideDouble H = std::max(h_[k], h_[k + 1]);
        return agrees(value, wide, H * H * kCubicPeak);
    }
    bool y_hat(double value, WideDouble wide) const { return agrees(value, wide, 1.0); }

private:
    bool agrees(double value, WideDouble wide, WideDouble weight) const {
        const WideDouble d = fabs(wide - value);
        return std::isfinite(value) && (d <= 1e-12 * fabs(wide) || weight * d <= bound_);
    }

    const std::vector<double>& h_;
    double bound_;
};

// Whether the spline of `fit` lies within `bound` of that of `wide` everywhere: on an interval
// the difference is at most the larger change of y_hat at its ends plus H^2 kCubicPeak
// (|dM_i| + |dM_j|).
bool spline_within(const std::vector<double>& h, const Fit<double>& fit, const Fit<WideDouble>& wide, double bound) {
    const std::size_t n = fit.y_hat.size();
    const auto m_change = [&](std::size_t knot) {
        if (knot == 0 || knot + 1 == n) return WideDouble(0.0);
        return fabs(wide.gamma[knot - 1] - fit.gamma[knot - 1]);
    };
    for (std::size_t k = 0; k < n; ++k)
        if (!std::isfinite(fit.y_hat[k]) || (k >= 1 && k + 1 < n && !std::isfinite(fit.gamma[k - 1]))) return false;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const WideDouble H = h[i];
        const WideDouble values =
            std::max(fabs(wide.y_hat[i] - fit.y_hat[i]), fabs(wide.y_hat[i + 1] - fit.y_hat[i + 1]));
        if (!(values + H * H * kCubicPeak * (m_change(i) + m_change(i + 1)) <= WideDouble(bound))) return false;
    }
    return true;
}

// The spline on [x_i, x_j] at t, each product and sum as `evaluate` forms it: value = cubic +
// (y_hat_i A + y_hat_j B), cubic = ((H*H) bracket) / 6, or ((H bracket) H) / 6 where H*H
// overflows in doubles (`split`), and bracket = (A^3 - A) M_i + (B^3 - B) M_j.
template <class T>
struct IntervalTerms {
    T A, B, a3, b3, ta, tb, bracket, HH, cubic, la, lb, value;
};

template <class T>
IntervalTerms<T> interval_terms(T H, T xi, T xj, T t, T Mi, T Mj, T yi, T yj, bool split) {
    IntervalTerms<T> s;
    s.A = (xj - t) / H;
    s.B = (t - xi) / H;
    s.a3 = s.A * s.A * s.A - s.A;
    s.b3 = s.B * s.B * s.B - s.B;
    s.ta = s.a3 * Mi;
    s.tb = s.b3 * Mj;
    s.bracket = s.ta + s.tb;
    s.HH = H * H;
    s.cubic = split ? ((H * s.bracket) * H) / 6.0 : (s.HH * s.bracket) / 6.0;
    s.la = yi * s.A;
    s.lb = yj * s.B;
    s.value = s.cubic + (s.la + s.lb);
    return s;
}

// How far the double value of `evaluate` may lie from the wide one and still be kept, in units
// of the interval's scale: the largest of |y_hat_i|, |y_hat_j|, the wide value, the wide cubic
// term and the least normal double (the precision of values below the normal range). The two
// follow the same operations and differ only by the bits the loss took and the roundings after
// it. The formula's own rounding reaches several ulps of that scale where nothing is lost (A^3 - A
// cancels beside a knot, leaving mostly the rounding of A), so a double value within 2^-49
// (1.8e-15, eight halves of an ulp) of the wide one is as good a value of the formula as it.
// Knots closer than 1.5e-154 lose the whole cubic term, a subnormal M its own bits: where that
// moves the value by more than 2^-49, the double value is that far off and is replaced.
constexpr double kKeptDifference = 0x1p-49;

// Whether a product or quotient of the double evaluation, of factors that are not zero, came
// out below the normal range and so kept fewer bits than its factors, or none: knots closer
// than about 1.5e-154 take H*H there although the cubic term is the size of the values. A sum
// that lands there is exact, and A^3 below it is below 2^-680 of A, so A^3 - A is -A either way.
// Where nothing did, the evaluation on WideDouble is the same bit for bit. Where something did,
// the loss is often negligible (a subnormal (A^3 - A) M beside normal terms): `evaluate` then
// forms the wide value and returns it only where the double one is more than kKeptDifference
// of the scale from it, or not finite.
bool lost_below_normal(const IntervalTerms<double>& s, bool at_knot, double Mi, double Mj, double yi, double yj) {
    constexpr double least = std::numeric_limits<double>::min();
    const auto below = [](double v) { return std::fabs(v) < least; };
    return below(s.A) || (!at_knot && below(s.B)) || (s.a3 != 0.0 && Mi != 0.0 && below(s.ta)) ||
           (s.b3 != 0.0 && Mj != 0.0 && below(s.tb)) || (s.bracket != 0.0 && (below(s.HH) || below(s.cubic))) ||
           (yi != 0.0 && below(s.la)) || (yj != 0.0 && !at_knot && below(s.lb));
}

// On [x_i, x_j] the cubic term is (H^2 / 6) ((A^3 - A) M_i + (B^3 - B) M_j), B = 1 - A. With
// u = A - 1/2, s = (M_i + M_j) / 2 and d = (M_i - M_j) / 2 the bracket is s (3u^2 - 3/4) +
// d (2u^3 - u/2); at u = +-1/(2 sqrt 3) that is -s/2 -+ d / (6 sqrt 3), so at one of the two it
// is at least max(|s|, |d|) / (6 sqrt 3) >= (|M_i| + |M_j|) / (12 sqrt 3) in magnitude, and
// the cubic term at least H^2 (|M_i| + |M_j|) / (72 sqrt 3) = 0.0080187... H^2 (|M_i| + |M_j|):
// this factor, rounded down with room for the rounding of the product.
constexpr double kCubicLeast = 0.008;

// Whether the spline, somewhere between two knots, certainly lies beyond the largest double:
// its cubic term there less the linear part (at most the larger |y_hat| of the ends) passes it.
// Such a fit has values no double holds, and beside them its interval formula works with terms
// beyond the doubles: near a knot they can pass them by more than the rounding of A and B
// leaves cancelled, and a value that is finite comes out infinite, or of the wrong sign.
// A fit whose values all lie within the doubles has its cubic terms below some 16 times the
// largest double, within reach of `evaluate`, and is never taken for one.
bool passes_the_doubles(const std::vector<double>& h, const std::vector<double>& y_hat, const std::vector<double>& M) {
    constexpr double largest = std::numeric_limits<double>::max();
    for (std::size_t i = 0; i + 1 < y_hat.size(); ++i) {
        const double Mi = std::fabs(M[i]), Mj = std::fabs(M[i + 1]);
        // Where the product is finite in doubles, the least cubic term is below the largest double.
        if (std::isfinite((h[i] * h[i]) * (Mi + Mj))) continue;
        const WideDouble H = h[i];
        const WideDouble least = ((H * H) * (WideDouble(Mi) + Mj)) * kCubicLeast;
        if (least - std::max(std::fabs(y_hat[i]), std::fabs(y_hat[i + 1])) > largest) return true;
    }
    return false;
}

}  // namespace

CubicSmoothingSpline::CubicSmoothingSpline(std::vector<double> x, std::vector<double> y, double p)
    : x_(std::move(x)), y_(std::move(y)), p_(p) {
    if (x_.empty() || x_.size() != y_.size())
        invalid("CubicSmoothingSpline: x and y must have the same non-zero length");
    if (!std::isfinite(p_) || p_ < 0.0) invalid("CubicSmoothingSpline: p must be finite and non-negative");
    const std::size_t n = x_.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(x_[i]) || !std::isfinite(y_[i])) invalid("CubicSmoothingSpline: x and y values must be finite");
        if (i > 0 && !(x_[i] > x_[i - 1])) invalid("CubicSmoothingSpline: x values must be strictly increasing");
    }
    h_.resize(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        h_[i] = x_[i + 1] - x_[i];
        if (!(h_[i] > 0.0)) invalid("CubicSmoothingSpline: x values must be strictly increasing");
        // Finite knots can still be more than the largest double apart.
        if (!std::isfinite(h_[i])) invalid("CubicSmoothingSpline: knot spacing must be finite");
    }
    fit();
}

void CubicSmoothingSpline::fit() {
    const std::size_t n = x_.size();
    if (n <= 2) {
        y_hat_ = y_;
        M_.assign(n, 0.0);
        return;
    }
    Fit<double> plain;
    std::exception_ptr refused;
    bool underflowed = false;
    {
        const UnderflowWatch watch;
        try {
            plain = solve(h_, y_, p_);
        } catch (const std::runtime_error&) {
            refused = std::current_exception();
        }
        underflowed = watch.raised();
    }
    if (!underflowed) {
        if (refused) std::rethrow_exception(refused);
        store(plain.gamma, plain.y_hat);
        return;
    }

    const Fit<WideDouble> wide =
        solve(std::vector<WideDouble>(h_.begin(), h_.end()), std::vector<WideDouble>(y_.begin(), y_.end()), p_);
    double largest = 0.0;
    for (double v : y_) largest = std::max(largest, std::fabs(v));
    const auto holds = [&](const Fit<double>& fit, const Agreement& agreement) {
        for (std::size_t k = 0; k < fit.gamma.size(); ++k)
            if (!agreement.gamma(k, fit.gamma[k], wide.gamma[k])) return false;
        for (std::size_t k = 0; k < n; ++k)
            if (!agreement.y_hat(fit.y_hat[k], wide.y_hat[k])) return false;
        return true;
    };
    Fit<double> rounded;
    for (const WideDouble& g : wide.gamma) rounded.gamma.push_back(g.to_double());
    for (const WideDouble& v : wide.y_hat) rounded.y_hat.push_back(v.to_double());
    if (!all_finite(rounded.gamma) || !all_finite(rounded.y_hat)) not_finite();
    // Rounding changes normal numbers by less than 1e-12; second derivatives below the normal
    // range, though, are held too coarsely (or not at all) where h^2 M is a good part of max|y|
    // (or of the smallest normal double, for values below the normal range, whose own precision
    // is no better): no double fit exists.
    const double scale = std::max(largest, std::numeric_limits<double>::min());
    if (!holds(rounded, Agreement(h_, 1e-12 * scale))) breakdown(n, p_);
    // Most underflows are harmless (a product far below the others it is added to): a double
    // fit within 1e-10 of max|y| of the wide one everywhere is kept as it is.
    if (!refused && spline_within(h_, plain, wide, 1e-10 * scale)) {
        store(plain.gamma, plain.y_hat);
        return;
    }
    store(rounded.gamma, rounded.y_hat);
}

void CubicSmoothingSpline::store(const std::vector<double>& gamma, const std::vector<double>& y_hat) {
    M_.assign(x_.size(), 0.0);
    std::copy(gamma.begin(), gamma.end(), M_.begin() + 1);
    y_hat_ = y_hat;
    if (!all_finite(M_) || !all_finite(y_hat_) || passes_the_doubles(h_, y_hat_, M_)) not_finite();
}

double CubicSmoothingSpline::evaluate(double target) const {
    if (!std::isfinite(target)) invalid("CubicSmoothingSpline: target must be finite");
    if (target <= x_.front()) return y_hat_.front();
    if (target >= x_.back()) return y_hat_.back();
    const std::size_t j = static_cast<std::size_t>(std::upper_bound(x_.begin(), x_.end(), target) - x_.begin());
    const std::size_t i = j - 1;
    const double H = h_[i];
    // For spacings beyond about 1.34e154 H*H overflows although the cubic term does not.
    const bool split = !std::isfinite(H * H);
    const IntervalTerms<double> terms =
        interval_terms<double>(H, x_[i], x_[j], target, M_[i], M_[j], y_hat_[i], y_hat_[j], split);
    if (lost_below_normal(terms, target == x_[i], M_[i], M_[j], y_hat_[i], y_hat_[j])) {
        const IntervalTerms<WideDouble> wide =
            interval_terms<WideDouble>(H, x_[i], x_[j], target, M_[i], M_[j], y_hat_[i], y_hat_[j], split);
        const double value = wide.value.to_double();
        const double scale = std::max({std::fabs(y_hat_[i]), std::fabs(y_hat_[j]), std::fabs(value),
                                       std::fabs(wide.cubic.to_double()), std::numeric_limits<double>::min()});
        // A difference that overflows is no agreement.
        const double difference = std::fabs(terms.value - value);
        if (std::isfinite(terms.value) && std::isfinite(difference) && difference <= kKeptDifference * scale)
            return terms.value;
        return value;
    }
    if (std::isfinite(terms.value)) return terms.value;
    // Values near the largest double: the product before the division by 6, or the cubic term
    // itself, can overflow although the sum of the two terms is finite. The same sum a
    // sixteenth the size then stays within range and is scaled back exactly. Where the product
    // overflows even so, the cubic term passes 16/6 of the largest double, and the value, with a
    // linear part no larger than the largest double, overflows too: an infinity of its sign (a
    // fit's cubic terms are below some 16 times the largest double: passes_the_doubles).
    const double bracket = terms.bracket;
    const double cubic16 = !split ? ((terms.HH / 16.0) * bracket) / 6.0 : ((H * bracket) * (H / 16.0)) / 6.0;
    return (cubic16 + ((y_hat_[i] / 16.0) * terms.A + (y_hat_[j] / 16.0) * terms.B)) * 16.0;
}

}  // namespace tovra::native
