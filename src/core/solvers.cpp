#include "core/solvers.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace tovra::native {

namespace {

// (3 - sqrt(5)) / 2, the golden-section fraction.
constexpr double kGolden = 0.3819660112501051;

// Light time of one astronomical unit, in days.
constexpr double kLightDaysPerAu = 0.005775518331436996;

// A scan that cannot end is refused before the first evaluation: a step of 0 or less never
// advances, and from an infinite start (or to an infinite end) the scan would take about 2^53
// steps. A NaN step or bound is let through: the scan then ends after one step.
void check_scan(const char* name, double a, double b, double dt) {
    if (dt <= 0.0) throw std::invalid_argument(std::string(name) + ": step must be greater than 0");
    if (a < b && (std::isinf(a) || std::isinf(b))) {
        throw std::invalid_argument(std::string(name) + ": bounds must be finite");
    }
}

[[noreturn]] void stalled(const char* name) {
    throw std::invalid_argument(std::string(name) + ": step too small to advance");
}

// Bit equality: a NaN equals its own bits and -0 differs from +0, as the next iteration sees them.
bool same(double x, double y) { return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y); }

// Everything an iteration of brent_root reads of the one before.
struct RootState {
    double a, b, c, d, fa, fb, fc;
    bool mflag;

    bool operator==(const RootState& o) const {
        return same(a, o.a) && same(b, o.b) && same(c, o.c) && same(d, o.d) && same(fa, o.fa) && same(fb, o.fb) &&
               same(fc, o.fc) && mflag == o.mflag;
    }
};

// Everything an iteration of brent_minimize reads of the one before.
struct MinimizeState {
    double a, b, x, w, v, fx, fw, fv, d, e;

    bool operator==(const MinimizeState& o) const {
        return same(a, o.a) && same(b, o.b) && same(x, o.x) && same(w, o.w) && same(v, o.v) && same(fx, o.fx) &&
               same(fw, o.fw) && same(fv, o.fv) && same(d, o.d) && same(e, o.e);
    }
};

}  // namespace

double brent_root(const ScalarFunction& f, double a, double b, double tol, int max_iter, Objective objective) {
    double fa = f(a);
    double fb = f(b);
    // Only a strictly positive product is refused: a root at an end and a NaN product pass.
    if (fa * fb > 0.0) throw std::runtime_error("brent_root: root not bracketed");
    if (std::fabs(fa) < std::fabs(fb)) {
        std::swap(a, b);
        std::swap(fa, fb);
    }
    double c = a;
    double fc = fa;
    bool mflag = true;
    double d = 0.0;
    if (max_iter <= 0 || std::fabs(fb) < tol) return b;
    const bool pure = objective == Objective::pure;
    RootState before{a, b, c, d, fa, fb, fc, mflag};
    for (int i = 1;; ++i) {
        if (std::fabs(b - a) < tol) return b;
        double s;
        if (fa != fc && fb != fc) {
            s = (a * fb * fc / ((fa - fc) * (fa - fb)) + b * fa * fc / ((fb - fc) * (fb - fa))) +
                c * fa * fb / ((fc - fb) * (fc - fa));
        } else {
            s = b - ((b - a) * fb) / (fb - fa);
        }
        // The first test is one-sided as written, without ordering a and b: when a > b it holds
        // for every s and the step bisects.
        if (s < (a * 3.0 + b) * 0.25 || s > b || (mflag && std::fabs(s - b) >= std::fabs(b - c) * 0.5) ||
            (!mflag && std::fabs(s - b) >= std::fabs(c - d) * 0.5) || (mflag && std::fabs(b - c) < tol) ||
            (!mflag && std::fabs(c - d) < tol)) {
            s = (b + a) * 0.5;
            mflag = true;
        } else {
            mflag = false;
        }
        const double fs = f(s);
        d = c;
        c = b;
        fc = fb;
        if (fa * fs < 0.0) {
            b = s;
            fb = fs;
        } else {
            a = s;
            fa = fs;
        }
        if (std::fabs(fa) < std::fabs(fb)) {
            std::swap(a, b);
            std::swap(fa, fb);
        }
        if (i >= max_iter) return b;
        if (std::fabs(fb) < tol) return b;
        if (pure) {
            // A tolerance below the spacing of doubles never ends the loop early; the state then
            // settles on a fixed point well before the iteration cap.
            const RootState after{a, b, c, d, fa, fb, fc, mflag};
            if (after == before) return b;
            before = after;
        }
    }
}

double brent_minimize(const ScalarFunction& f, double a, double b, double tol, int max_iter, Objective objective) {
    double x = (b - a) * kGolden + a;
    double w = x;
    double v = x;
    double fx = f(x);
    double fw = fx;
    double fv = fx;
    double d = 0.0;
    double e = 0.0;
    if (max_iter <= 0) return x;
    const double zeps = tol / 10.0;
    const bool pure = objective == Objective::pure;
    MinimizeState before{a, b, x, w, v, fx, fw, fv, d, e};
    for (int iter = 0; iter < max_iter; ++iter) {
        const double xm = (a + b) * 0.5;
        const double tol1 = std::fabs(x) * tol + zeps;
        const double tol2 = tol1 + tol1;
        // With a > b the right side is positive and large: the first point is returned.
        if (std::fabs(x - xm) <= tol2 - (b - a) * 0.5) return x;
        bool golden = true;
        if (std::fabs(e) > tol1) {
            const double r = (x - w) * (fx - fv);
            double q = (x - v) * (fx - fw);
            double p = (x - v) * q - (x - w) * r;
            q = 2.0 * (q - r);
            if (q > 0.0) p = -p;
            q = std::fabs(q);
            const double etemp = e;
            e = d;
            if (!(std::fabs(p) >= std::fabs(etemp * (q * 0.5)) || p <= (a - x) * q || p >= (b - x) * q)) {
                d = p / q;
                const double u = x + d;
                if (u - a < tol2 || b - u < tol2) d = xm - x >= 0.0 ? std::fabs(tol1) : -std::fabs(tol1);
                golden = false;
            }
        }
        if (golden) {
            e = (x < xm ? b : a) - x;
            d = kGolden * e;
        }
        const double u = x + d;
        const double fu = f(u);
        if (fu <= fx) {
            if (u >= x) {
                a = x;
            } else {
                b = x;
            }
            v = w;
            fv = fw;
            w = x;
            fw = fx;
            x = u;
            fx = fu;
        } else {
            if (u < x) {
                a = u;
            } else {
                b = u;
            }
            if (fu <= fw || w == x) {
                v = w;
                fv = fw;
                w = u;
                fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u;
                fv = fu;
            }
        }
        if (pure) {
            const MinimizeState after{a, b, x, w, v, fx, fw, fv, d, e};
            if (after == before) return x;
            before = after;
        }
    }
    return x;
}

double newton_safe(const ScalarFunction& f, const ScalarFunction& df, double a, double b, double tol,
                   int max_iter) {
    const double fa = f(a);
    const double fb = f(b);
    const double m = (a + b) * 0.5;
    const double fm = f(m);
    if (std::fabs(fa) < tol) return a;
    if (std::fabs(fb) < tol) return b;
    if (std::fabs(fm) < tol) return m;
    if (fa * fb > 0.0) throw std::runtime_error("newton_safe: root not bracketed");
    if (max_iter <= 0) return m;
    // lo and hi are names only: a may be greater than b.
    double lo = a;
    double flo = fa;
    double hi = b;
    double x = m;
    for (int iter = 0; iter < max_iter; ++iter) {
        const double fx = f(x);
        const double dfx = df(x);
        double xn;
        if (std::fabs(dfx) < tol || ((x - hi) * dfx - fx) * ((x - lo) * dfx - fx) > 0.0 ||
            std::fabs(2.0 * fx) > std::fabs(dfx * (hi - lo))) {
            xn = (hi - lo) * 0.5 + lo;
            if (xn == lo) return xn;
        } else {
            xn = x - fx / dfx;
        }
        // Returned without evaluating it.
        if (std::fabs(hi - lo) < tol) return xn;
        const double fn = f(xn);
        if ((fn < 0.0 && flo < 0.0) || (fn > 0.0 && flo > 0.0)) {
            lo = xn;
            flo = fn;
        } else {
            hi = xn;
        }
        x = xn;
    }
    return x;
}

namespace {

// A grid value known either by a bound or exactly.
struct GridValue {
    bool decided = false;  // `value` a bound of f(t)'s sign and at most its magnitude; else f(t)
    double value = 0.0;
};

GridValue grid_value(const ScalarFunction& f, const SignBound& bound, double t) {
    const double s = bound(t);
    if (s != 0.0 && !std::isnan(s)) return GridValue{true, s};
    return GridValue{false, f(t)};
}

// find_roots' test fl(f(tlo) * f(thi)) <= 0 (a NaN product does not count), from bounds where
// they settle it. A bound is no greater than its value in magnitude and of its sign, and
// rounding is monotonic, so where the product p of what is known is not 0, fl(f(tlo) * f(thi))
// is at least |p| in magnitude and of p's sign, or NaN where p is (an exact NaN, or an infinite
// bound against an exact 0). Where p is 0 (a product of bounds that underflowed, or an exact 0
// against a finite bound), the values themselves decide.
bool brackets(GridValue& lo, GridValue& hi, double tlo, double thi, const ScalarFunction& f) {
    if (lo.decided || hi.decided) {
        const double p = lo.value * hi.value;
        if (p != 0.0) return p < 0.0;
        if (lo.decided) lo = GridValue{false, f(tlo)};
        if (hi.decided) hi = GridValue{false, f(thi)};
    }
    return lo.value * hi.value <= 0.0;
}

}  // namespace

std::vector<double> find_roots_signed(const ScalarFunction& f, const SignBound& bound, double a, double b,
                                      double dt, double tol, Objective objective) {
    check_scan("find_roots", a, b, dt);
    std::vector<double> roots;
    double t = a;
    GridValue ft = grid_value(f, bound, a);
    while (t < b) {
        const double tn = b < t + dt ? b : t + dt;
        // t + dt == t for a step below half an ulp of t; a NaN step is not caught here and
        // ends the scan after this step.
        if (tn == t) stalled("find_roots");
        GridValue fn = grid_value(f, bound, tn);
        if (brackets(ft, fn, t, tn, f)) roots.push_back(brent_root(f, t, tn, tol, 100, objective));
        t = tn;
        ft = fn;
    }
    return roots;
}

std::vector<double> find_roots(const ScalarFunction& f, double a, double b, double dt, double tol,
                               Objective objective) {
    // With no bound, every grid value is f's and the bracket test is ft * fn <= 0 (a NaN product
    // does not count; a zero on a grid point counts in both its intervals).
    return find_roots_signed(f, [](double) { return 0.0; }, a, b, dt, tol, objective);
}

std::vector<double> find_extrema(const ScalarFunction& f, double a, double b, double dt, double tol,
                                 Objective objective) {
    check_scan("find_extrema", a, b, dt);
    std::vector<double> extrema;
    if ((dt + dt) + a > b) return extrema;
    double t0 = a;
    double f0 = f(a);
    double t1 = a + dt;
    double f1 = f(t1);
    double t2 = (dt + dt) + a;
    const ScalarFunction negated = [&f](double t) { return -f(t); };
    while (t2 <= b) {
        const double f2 = f(t2);
        // Strict tests: a flat run is never an extremum.
        if (f1 < f0 && f2 > f1) extrema.push_back(brent_minimize(f, t0, t2, tol, 100, objective));
        if (f1 > f0 && f2 < f1) extrema.push_back(brent_minimize(negated, t0, t2, tol, 100, objective));
        t0 = t1;
        f0 = f1;
        t1 = t2;
        f1 = f2;
        const double next = t2 + dt;
        if (next == t2) stalled("find_extrema");
        t2 = next;
    }
    return extrema;
}

double solve_light_time(const TargetFunction& target, const Vec3& observer, double t_obs, double initial_tau,
                        double tol, int max_iter) {
    double tau = initial_tau;
    if (max_iter <= 0) return tau;
    for (int iter = 0; iter < max_iter; ++iter) {
        const double r = subtract(target(t_obs - tau), observer).norm();
        const double tau_new = r * kLightDaysPerAu;
        if (std::fabs(tau_new - tau) < tol) return tau_new;
        tau = tau_new;
    }
    return tau;
}

}  // namespace tovra::native
