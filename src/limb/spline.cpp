// CubicSmoothingSpline: validation, the five-diagonal system A = R + p Q^T Q, c = Q^T y, its
// banded Cholesky solve, and evaluation. Every expression keeps the association written here;
// the band vectors hold A's diagonal (m), first (m - 1) and second (m - 2) off-diagonals.
#include "limb/spline.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>

namespace tovra::native {

namespace {

[[noreturn]] void invalid(const char* message) { throw std::invalid_argument(message); }

// The pivot test also refuses a pivot that is not a number: an overflowing system must not
// pass for a factorisable one.
double pivot_root(double pivot) {
    if (!(pivot > 0.0)) throw std::runtime_error("CubicSmoothingSpline Cholesky: system is not positive-definite");
    return std::sqrt(pivot);
}

bool all_finite(const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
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
    const std::size_t m = n - 2;
    const std::vector<double>& h = h_;
    const std::vector<double>& y = y_;
    const double p = p_;

    std::vector<double> d0(m), d1(m > 1 ? m - 1 : 0), d2(m > 2 ? m - 2 : 0), c(m);
    for (std::size_t j = 0; j < m; ++j) {
        const double ih0 = 1.0 / h[j];
        const double ih1 = 1.0 / h[j + 1];
        d0[j] = p * (ih1 * ih1 + ((ih1 + ih0) * (ih1 + ih0) + ih0 * ih0)) + (h[j] + h[j + 1]) / 3.0;
        c[j] = y[j + 2] / h[j + 1] + (y[j] / h[j] - (ih1 + ih0) * y[j + 1]);
        if (j + 1 < m) {
            d1[j] = ((1.0 / h[j + 2] + (ih0 + 2.0 / h[j + 1])) * (-1.0 / h[j + 1])) * p + h[j + 1] / 6.0;
        }
        if (j + 2 < m) d2[j] = (1.0 / (h[j + 1] * h[j + 2])) * p;
    }

    // A = L L^T: diagonal L, first sub-diagonal l1 (row k + 1), second l2 (row k + 2).
    std::vector<double> L(m), l1(d1.size()), l2(d2.size());
    for (std::size_t k = 0; k < m; ++k) {
        double pivot = d0[k];
        if (k >= 1) pivot = pivot - l1[k - 1] * l1[k - 1];
        if (k >= 2) pivot = pivot - l2[k - 2] * l2[k - 2];
        L[k] = pivot_root(pivot);
        if (k + 1 < m) {
            double a = d1[k];
            if (k >= 1) a = a - l1[k - 1] * l2[k - 1];
            l1[k] = a / L[k];
        }
        if (k + 2 < m) l2[k] = d2[k] / L[k];
    }

    std::vector<double> z(m), gamma(m);
    for (std::size_t k = 0; k < m; ++k) {
        double v = c[k];
        if (k >= 1) v = v - z[k - 1] * l1[k - 1];
        if (k >= 2) v = v - l2[k - 2] * z[k - 2];
        z[k] = v / L[k];
    }
    for (std::size_t k = m; k-- > 0;) {
        double v = z[k];
        if (k + 1 < m) v = v - gamma[k + 1] * l1[k];
        if (k + 2 < m) v = v - l2[k] * gamma[k + 2];
        gamma[k] = v / L[k];
    }

    M_.assign(n, 0.0);
    std::copy(gamma.begin(), gamma.end(), M_.begin() + 1);

    // y_hat = y - p (Q gamma); row k of Q gamma has the terms gamma[k-2]/h[k-1],
    // -(1/h[k] + 1/h[k-1]) gamma[k-1] and gamma[k]/h[k], each where its index exists.
    y_hat_.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const bool first = k >= 2;                // gamma[k - 2]
        const bool middle = k >= 1 && k - 1 < m;  // gamma[k - 1]
        const bool last = k < m;                  // gamma[k]
        double q = 0.0;
        if (first) q = gamma[k - 2] / h[k - 1];
        if (middle) {
            const double term = (1.0 / h[k] + 1.0 / h[k - 1]) * gamma[k - 1];
            q = first ? q - term : -term;
        }
        if (last) q = (first || middle) ? q + gamma[k] / h[k] : gamma[k] / h[k];
        y_hat_[k] = y[k] - p * q;
    }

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
