// One-dimensional solvers over function objects, and the light-time iteration. Tolerances are
// absolute, in the units of the function's argument (or value, where stated). The solvers keep
// no state and touch nothing but the function objects they are given, so the native searches
// call them with the interpreter lock released and native closures; called from Python the
// function objects wrap Python callables. Iteration caps end the work and return the current
// estimate: non-convergence is never an error, only a start without a bracket is.
#pragma once

#include <functional>
#include <vector>

#include "core/vec.hpp"

namespace tovra::native {

using ScalarFunction = std::function<double(double)>;
using TargetFunction = std::function<Vec3(double)>;

// What the solvers may assume of their objective. A Python callable may count its calls or act
// on each one, so it gets every evaluation the iteration makes. A native objective is a pure
// function of its argument (closures over evaluators, whose caches change no value): once a
// Brent iteration leaves its whole state as it found it, bit for bit, every later iteration
// repeats it, and the answer is returned at once.
enum class Objective { callable, pure };

// Brent's root finder on the bracket [a, b]; stops when |b - a| < tol or |f(b)| < tol.
// Throws std::runtime_error "brent_root: root not bracketed" when f(a)*f(b) > 0 (a NaN product
// passes). f is evaluated at most max_iter + 2 times.
double brent_root(const ScalarFunction& f, double a, double b, double tol, int max_iter,
                  Objective objective = Objective::callable);

// Abscissa of a minimum of f on [a, b] (a < b; no check) by Brent's parabolic / golden-section
// method. Never throws on its own.
double brent_minimize(const ScalarFunction& f, double a, double b, double tol, int max_iter,
                      Objective objective = Objective::callable);

// Newton's method kept inside the bracket [a, b] (either order), bisecting when a Newton step
// would leave it or shrink it too slowly. Throws std::runtime_error
// "newton_safe: root not bracketed" when f(a)*f(b) > 0 after the end and midpoint tests.
double newton_safe(const ScalarFunction& f, const ScalarFunction& df, double a, double b, double tol,
                   int max_iter);

// Fixed-step scan of [a, b] (grid a, a + dt, ... and b), each sign change refined by brent_root.
// A zero exactly on an inner grid point is reported twice. Throws std::invalid_argument when
// dt <= 0, when a < b and either bound is infinite (before any evaluation), and when a step
// does not move the scan forward.
std::vector<double> find_roots(const ScalarFunction& f, double a, double b, double dt, double tol,
                               Objective objective = Objective::callable);

// Where f at a grid point can be bounded more cheaply than evaluated: bound(t) returns 0 when
// undecided, and otherwise a non-zero value of f(t)'s sign no greater than f(t) in magnitude
// (f(t) then certainly non-zero; a NaN is taken as undecided). The roots and the evaluations of
// every refinement are those of find_roots(f, ...), tiny values included: a grid value is
// skipped only where its bound alone settles the bracket test, and evaluated where the test
// could go either way (a product of bounds that underflows to 0).
using SignBound = std::function<double(double)>;
std::vector<double> find_roots_signed(const ScalarFunction& f, const SignBound& bound, double a, double b,
                                      double dt, double tol, Objective objective);

// Three-point scan (grid a, a + dt, (dt + dt) + a, then + dt) for strict local minima and maxima,
// each refined by brent_minimize on the two grid intervals around it (a maximum on -f). The same
// step and bound checks as find_roots.
std::vector<double> find_extrema(const ScalarFunction& f, double a, double b, double dt, double tol,
                                 Objective objective = Objective::callable);

// Fixed-point light-time iteration: positions in AU, times in days. target(t) is the target's
// position at t; the result is the light time tau with t_obs - tau the retarded epoch.
double solve_light_time(const TargetFunction& target, const Vec3& observer, double t_obs, double initial_tau,
                        double tol, int max_iter);

}  // namespace tovra::native
