// Natural cubic smoothing spline in Reinsch's form: for knots x (strictly increasing) and
// values y, the smoothed values y_hat and second derivatives M at the knots minimise
// sum (y - y_hat)^2 + p * integral of the squared second derivative; p = 0 interpolates. The
// fit is made once, in time and memory linear in n, by an orthogonal (Givens) reduction whose
// rounding does not grow with the spread of the knot spacings, and made again with an unbounded
// exponent where its numbers underflow (knots 1e200 apart, say); outside [x0, x(n-1)] the
// spline is continued as a constant.
#pragma once

#include <vector>

namespace tovra::native {

class CubicSmoothingSpline {
public:
    // Throws std::invalid_argument for empty or unequal columns, a p that is not finite or is
    // negative, non-finite or not strictly increasing knots and values, and a knot spacing that
    // overflows; std::runtime_error when the fit's numbers overflow on the way, or its second
    // derivatives lie so far below the normal range that doubles cannot hold them to within
    // 1e-12 of max(max|y|, least normal double) of the spline ("CubicSmoothingSpline: numerical
    // breakdown in the fit (n = ..., p = ...)"), or its result overflows, y_hat, M or the spline
    // itself, whose cubic term between two knots is then certainly beyond the largest double
    // ("CubicSmoothingSpline: fit is not finite").
    CubicSmoothingSpline(std::vector<double> x, std::vector<double> y, double p);

    // The value as the double formula gives it; where one of its products falls below the normal
    // range, the same formula with an unbounded exponent instead if the two differ by more than
    // 2^-49 of the interval's scale (its largest value or term). Throws std::invalid_argument
    // "CubicSmoothingSpline: target must be finite".
    double evaluate(double target) const;

    std::vector<double> get_knots() const { return x_; }
    std::vector<double> get_y_hat() const { return y_hat_; }
    std::vector<double> get_M() const { return M_; }

private:
    void fit();
    // M = (0, gamma, 0) and y_hat; throws "fit is not finite" when either is not, or when the
    // spline certainly passes the largest double between two knots.
    void store(const std::vector<double>& gamma, const std::vector<double>& y_hat);

    std::vector<double> x_;
    std::vector<double> y_;
    double p_;
    std::vector<double> h_;
    std::vector<double> y_hat_;
    std::vector<double> M_;
};

}  // namespace tovra::native
