"""Extended-precision reference of the cubic smoothing spline, for the tests and the bench.

The spline is the minimiser of sum (y - f(x))^2 + p * integral f''^2 over natural cubic splines
with knots x. In Reinsch's form its interior second derivatives gamma solve

    (R + p Q^T Q) gamma = Q^T y,    y_hat = y - p Q gamma,

R the natural spline's tridiagonal matrix (diagonal (h_j + h_(j+1))/3, off-diagonal h_(j+1)/6),
Q the n x (n - 2) second-difference matrix (Q[j, j] = 1/h_j, Q[j+1, j] = -(1/h_j + 1/h_(j+1)),
Q[j+2, j] = 1/h_(j+1)). Here those equations are formed from the exact values of the doubles
and solved along the band (a five-diagonal Cholesky, O(n)) in 60 significant digits, so a
double-precision fit can be measured against them however uneven its knots.

Two arithmetics give the same numbers: mpmath's (the default) and the standard library's
decimal, which runs the same solve some ten times faster and is what the large cases use.
"""

import decimal

import mpmath

DIGITS = 60


class _Arithmetic:
    """Numbers at a fixed precision: entering it sets the precision for a block (a private
    context, not the thread's), `number` takes a float exactly, `sqrt` rounds at that precision."""

    def __init__(self, scope, number, sqrt):
        self._scope, self.number, self.sqrt = scope, number, sqrt

    def __enter__(self):
        self._active = self._scope()
        self._active.__enter__()
        return self

    def __exit__(self, *exc):
        return self._active.__exit__(*exc)


def _decimal(digits):
    context = decimal.Context(prec=digits, Emin=-999999, Emax=999999)
    return _Arithmetic(lambda: decimal.localcontext(context), decimal.Decimal, lambda v: v.sqrt())


def _mpmath(digits):
    return _Arithmetic(lambda: mpmath.workdps(digits), mpmath.mpf, mpmath.sqrt)


ARITHMETICS = {"mpmath": _mpmath, "decimal": _decimal}


class ReferenceSpline:
    """The smoothing spline of doubles x, y and p, solved in extended precision.

    `y_hat` and `M` are lists of extended-precision numbers (M[0] = M[-1] = 0); `evaluate(t)`
    gives the spline at a double t in the same precision (constant outside the knots).
    """

    def __init__(self, x, y, p, arithmetic="mpmath", digits=DIGITS):
        self._arith = ARITHMETICS[arithmetic](digits)
        with self._arith as a:
            num = a.number
            self.x = [num(float(v)) for v in x]
            yy = [num(float(v)) for v in y]
            n = len(self.x)
            self.h = [self.x[i + 1] - self.x[i] for i in range(n - 1)]
            if n <= 2 or p == 0:
                self.y_hat = list(yy)
            if n <= 2:
                self.M = [num(0)] * n
                return
            self.M = [num(0)] + _solve(self.h, yy, num(float(p)), a.sqrt) + [num(0)]
            if p != 0:
                q = _q_times(self.h, self.M[1:-1])
                pp = num(float(p))
                self.y_hat = [yk - pp * qk for yk, qk in zip(yy, q)]

    def evaluate(self, t):
        with self._arith as a:
            t = a.number(float(t))
            x, y_hat, M, h = self.x, self.y_hat, self.M, self.h
            if t <= x[0]:
                return y_hat[0]
            if t >= x[-1]:
                return y_hat[-1]
            lo, hi = 0, len(x) - 1  # x[lo] <= t < x[hi]
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if x[mid] <= t:
                    lo = mid
                else:
                    hi = mid
            H = h[lo]
            A = (x[hi] - t) / H
            B = (t - x[lo]) / H
            return H * H * ((A**3 - A) * M[lo] + (B**3 - B) * M[hi]) / 6 + y_hat[lo] * A + y_hat[hi] * B


def _solve(h, y, p, sqrt):
    """gamma of (R + p Q^T Q) gamma = Q^T y by a five-diagonal Cholesky factorisation."""
    m = len(h) - 1
    inv = [1 / v for v in h]
    d0, d1, d2, c = [], [], [], []
    for j in range(m):
        a, b = inv[j], inv[j + 1]
        d0.append(p * (a * a + (a + b) ** 2 + b * b) + (h[j] + h[j + 1]) / 3)
        c.append(y[j] * a - (a + b) * y[j + 1] + y[j + 2] * b)
        if j + 1 < m:
            d1.append(-p * b * (a + b + b + inv[j + 2]) + h[j + 1] / 6)
        if j + 2 < m:
            d2.append(p * b * inv[j + 2])
    L, l1, l2 = [None] * m, [None] * m, [None] * m
    for k in range(m):
        pivot = d0[k]
        if k >= 1:
            pivot -= l1[k - 1] ** 2
        if k >= 2:
            pivot -= l2[k - 2] ** 2
        if not pivot > 0:
            raise ArithmeticError("reference system lost positive-definiteness: raise the digits")
        L[k] = sqrt(pivot)
        if k + 1 < m:
            v = d1[k]
            if k >= 1:
                v -= l1[k - 1] * l2[k - 1]
            l1[k] = v / L[k]
        if k + 2 < m:
            l2[k] = d2[k] / L[k]
    z = [None] * m
    for k in range(m):
        v = c[k]
        if k >= 1:
            v -= l1[k - 1] * z[k - 1]
        if k >= 2:
            v -= l2[k - 2] * z[k - 2]
        z[k] = v / L[k]
    gamma = [None] * m
    for k in reversed(range(m)):
        v = z[k]
        if k + 1 < m:
            v -= l1[k] * gamma[k + 1]
        if k + 2 < m:
            v -= l2[k] * gamma[k + 2]
        gamma[k] = v / L[k]
    return gamma


def _q_times(h, gamma):
    """Q gamma, n entries."""
    m = len(gamma)
    n = m + 2
    out = []
    for k in range(n):
        v = 0
        if k >= 2:
            v += gamma[k - 2] / h[k - 1]
        if 1 <= k <= m:
            v -= (1 / h[k] + 1 / h[k - 1]) * gamma[k - 1]
        if k < m:
            v += gamma[k] / h[k]
        out.append(v)
    return out
