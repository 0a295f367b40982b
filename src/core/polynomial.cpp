/*
 * Evaluates a power series by Horner's rule and the Lagrange interpolant, each as a plain loop.
 */
#include "core/polynomial.hpp"

namespace tovra::native {

double horner(const double* coefficients, std::size_t n, double x) {
    double sum = 0.0;
    // i-- > 0 runs i from n−1 down to 0 without wrapping the unsigned index; n = 0 gives 0.
    for (std::size_t i = n; i-- > 0;) sum = sum * x + coefficients[i];
    return sum;
}

double lagrange_interpolate(const double* x_points, const double* y_points, std::size_t n,
                            double x) {
    double result = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double term = y_points[i];
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            term = term * ((x - x_points[j]) / (x_points[i] - x_points[j]));
        }
        result = result + term;
    }
    return result;
}

}  // namespace tovra::native
