// Power-series and Lagrange evaluation at one abscissa, in the plain orders stated here so that
// results are reproducible bit for bit (no fused multiply-adds).
#pragma once

#include <cstddef>

namespace tovra::native {

// sum = 0; for i = n−1 … 0: sum = sum·x + c[i]. Coefficients are degree 0 first; n ≥ 1.
// The first step is 0·x + c[n−1], so an infinite or NaN x gives NaN.
double horner(const double* coefficients, std::size_t n, double x);

// Σ_i y_i·Π_{j≠i} ((x − x_j) / (x_i − x_j)), each quotient formed before its product, j in
// increasing order. Equal abscissae are not detected: the result is then infinite or NaN.
double lagrange_interpolate(const double* x_points, const double* y_points, std::size_t n,
                            double x);

}  // namespace tovra::native
