// CubicSmoothingSpline: validation, the fit and evaluation.
//
// The interior second derivatives gamma solve (R + p Q^T Q) gamma = Q^T y and y_hat =
// y - p Q gamma, with R the natural spline's tridiagonal matrix and Q the n x (n - 2)
// second-difference matrix. That system's condition grows like p / min(h)^3, so it is never
// formed: for p > 0 the same solution is the least-squares solution of [sqrt(p) Q; L^T] g =
// (y, 0), R = L L^T, reduced by Givens rotations, with y_hat its residual. Time and memory are
// linear in n. For p = 0 the spline interpolates and R gamma = Q^T y is solved directly.
#include "limb/spline.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace tovra::native {

namespace {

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

bool all_finite(const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// R = L L^T: diagonal Ld (m), sub-diagonal Ls (m - 1). R is diagonally dominant, so its pivots
// stay above h[k]/4 + h[k+1]/3; one that fails has underflowed.
void factor_r(const std::vector<double>& h, double p, std::vector<double>& Ld, std::vector<double>& Ls) {
    const std::size_t m = h.size() - 1;
    Ld.resize(m);
    Ls.resize(m > 1 ? m - 1 : 0);
    for (std::size_t k = 0; k < m; ++k) {
        double diagonal = (h[k] + h[k + 1]) / 3.0;
        if (!std::isfinite(diagonal)) diagonal = h[k] / 3.0 + h[k + 1] / 3.0;  // the sum overflowed
        const double pivot = k >= 1 ? diagonal - Ls[k - 1] * Ls[k - 1] : diagonal;
        if (!(pivot > 0.0) || !std::isfinite(pivot)) breakdown(m + 2, p);
        Ld[k] = std::sqrt(pivot);
        if (k + 1 < m) Ls[k] = (h[k + 1] / 6.0) / Ld[k];
    }
}

// p = 0: R gamma = Q^T y, with (Q^T y)_k = y[k+2]/h[k+1] + (y[k]/h[k] - (1/h[k+1] + 1/h[k]) y[k+1]).
std::vector<double> interpolating_gamma(const std::vector<double>& h, const std::vector<double>& y,
                                        const std::vector<double>& Ld, const std::vector<double>& Ls) {
    const std::size_t m = Ld.size();
    std::vector<double> z(m), gamma(m);
    for (std::size_t k = 0; k < m; ++k) {
        const double ih0 = 1.0 / h[k];
        const double ih1 = 1.0 / h[k + 1];
        double v = y[k + 2] / h[k + 1] + (y[k] / h[k] - (ih1 + ih0) * y[k + 1]);
        if (k >= 1) v = v - z[k - 1] * Ls[k - 1];
        z[k] = v / Ld[k];
    }
    for (std::size_t k = m; k-- > 0;) {
        double v = z[k];
        if (k + 1 < m) v = v - gamma[k + 1] * Ls[k];
        gamma[k] = v / Ld[k];
    }
    return gamma;
}

// A plane rotation [c s; -s c].
struct Rotation {
    double c, s;
};

// The rotation taking (a, b) to (r, 0), r = sqrt(a^2 + b^2) into `r`. The squares are formed
// directly only where they can neither overflow nor underflow.
Rotation rotation(double a, double b, double& r) {
    if (b == 0.0) {
        r = a;
        return {1.0, 0.0};
    }
    const double big = std::max(std::fabs(a), std::fabs(b));
    if (big < 1e150 && big > 1e-150) {
        r = std::sqrt(a * a + b * b);
    } else {
        const double sa = a / big, sb = b / big;
        r = big * std::sqrt(sa * sa + sb * sb);
    }
    const double inverse = 1.0 / r;
    return {a * inverse, b * inverse};
}

// p > 0: (R + p Q^T Q) gamma = Q^T y are the normal equations of min |B g - (y, 0)| with
// B = [sqrt(p) Q; L^T] and g = sqrt(p) gamma, and the first n entries of that problem's
// residual are y - p Q gamma = y_hat. B is reduced to an upper triangle U of bandwidth 3 by
// Givens rotations, rows in order of their first column; gamma comes from U, y_hat from the
// residual rotated back. Neither forms p Q^T Q nor the difference y - p Q gamma, the two
// places where the normal equations lose their digits to uneven knots.
class SmoothingSolve {
public:
    SmoothingSolve(const std::vector<double>& h, const std::vector<double>& y, double p)
        : h_(h), y_(y), p_(p), n_(y.size()), m_(n_ - 2), sp_(std::sqrt(p)),
          u0_(m_, 0.0), u1_(m_, 0.0), u2_(m_, 0.0), ur_(m_, 0.0) {}

    // gamma, and y_hat into `y_hat`.
    std::vector<double> run(const std::vector<double>& Ld, const std::vector<double>& Ls, std::vector<double>& y_hat) {
        // A constant is a spline without roughness (Q^T 1 = 0): it passes through the fit
        // unchanged. Fitting y - c with c at the middle of the values' range keeps the rounding
        // of the residual relative to the values' spread, not their size (a limb profile's
        // radii are some 1737 km give or take a few).
        const auto [lo, hi] = std::minmax_element(y_.begin(), y_.end());
        const double c = *lo / 2.0 + *hi / 2.0;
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
        std::vector<double> gamma = back_substitute();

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
        for (double& v : y_hat) v = c + v;
        return gamma;
    }

private:
    static constexpr std::uint8_t placed = 0x80;

    // Row k of sqrt(p) Q from its first column: sqrt(p)/h[k-1] at k - 2, -(sqrt(p)/h[k-1] +
    // sqrt(p)/h[k]) at k - 1 and sqrt(p)/h[k] at k, where those columns exist.
    std::array<double, 3> q_row(std::size_t k) const {
        std::array<double, 3> w{0.0, 0.0, 0.0};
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
    void reduce(std::size_t l, std::array<double, 3> w, double t) {
        for (double v : w)
            if (!std::isfinite(v)) breakdown(n_, p_);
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
            const Rotation g = rotation(u0_[s], w[0], u0_[s]);
            const double a1 = u1_[s], a2 = u2_[s], ar = ur_[s];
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

    std::vector<double> back_substitute() const {
        for (std::size_t k = 0; k < m_; ++k) {
            if (!(u0_[k] != 0.0) || !std::isfinite(u0_[k]) || !std::isfinite(u1_[k]) || !std::isfinite(u2_[k]))
                breakdown(n_, p_);
        }
        std::vector<double> gamma(m_);
        for (std::size_t k = m_; k-- > 0;) {
            double v = ur_[k];
            if (k + 1 < m_) v = v - u1_[k] * gamma[k + 1];
            if (k + 2 < m_) v = v - u2_[k] * gamma[k + 2];
            gamma[k] = v / u0_[k];
        }
        for (double& g : gamma) g = g / sp_;
        return gamma;
    }

    // The residual of the last row not yet restored, whose first column is l.
    double restore(std::size_t l) {
        const std::uint8_t entry = log_.back();
        log_.pop_back();
        const std::size_t count = entry & (placed - 1);
        double t;
        if (entry & placed) {
            t = back_[l + count];
            back_[l + count] = 0.0;
        } else {
            t = eliminated_.back();
            eliminated_.pop_back();
        }
        for (std::size_t i = count; i-- > 0;) {
            const Rotation& g = rotations_.back();
            const double b = back_[l + i];
            back_[l + i] = g.c * b - g.s * t;
            t = g.s * b + g.c * t;
            rotations_.pop_back();
        }
        return t;
    }

    const std::vector<double>& h_;
    const std::vector<double>& y_;
    const double p_;
    const std::size_t n_, m_;
    const double sp_;
    std::vector<double> u0_, u1_, u2_, ur_;  // U's diagonal, super-diagonals and right side
    std::size_t filled_ = 0;                 // rows of U made so far
    std::vector<Rotation> rotations_;
    std::vector<std::uint8_t> log_;   // per row of B: rotations applied, and `placed` if it became a row of U
    std::vector<double> eliminated_;  // the right side left in each eliminated row
    std::vector<double> back_;        // the residual on the rows of U while it is rotated back
};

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
    std::vector<double> Ld, Ls;
    factor_r(h_, p_, Ld, Ls);
    std::vector<double> gamma;
    if (p_ == 0.0) {
        gamma = interpolating_gamma(h_, y_, Ld, Ls);
        y_hat_ = y_;
    } else {
        gamma = SmoothingSolve(h_, y_, p_).run(Ld, Ls, y_hat_);
    }
    M_.assign(n, 0.0);
    std::copy(gamma.begin(), gamma.end(), M_.begin() + 1);

    if (!all_finite(M_) || !all_finite(y_hat_)) throw std::runtime_error("CubicSmoothingSpline: fit is not finite");
}

double CubicSmoothingSpline::evaluate(double target) const {
    if (!std::isfinite(target)) invalid("CubicSmoothingSpline: target must be finite");
    if (target <= x_.front()) return y_hat_.front();
    if (target >= x_.back()) return y_hat_.back();
    const std::size_t j = static_cast<std::size_t>(std::upper_bound(x_.begin(), x_.end(), target) - x_.begin());
    const std::size_t i = j - 1;
    const double H = h_[i];
    const double A = (x_[j] - target) / H;
    const double B = (target - x_[i]) / H;
    const double bracket = (A * A * A - A) * M_[i] + (B * B * B - B) * M_[j];
    const double HH = H * H;
    // For spacings beyond about 1.34e154 H*H overflows although the cubic term does not.
    const double cubic = std::isfinite(HH) ? (HH * bracket) / 6.0 : ((H * bracket) * H) / 6.0;
    return cubic + (y_hat_[i] * A + y_hat_[j] * B);
}

}  // namespace tovra::native
