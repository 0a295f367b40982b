"""Solvers against scipy.optimize and scipy.signal, a transcription of brent_root's iteration,
the closed-form light time of a target in uniform motion, and the refused scans."""

import math

import mpmath
import numpy as np
import pytest
from scipy import optimize, signal

import _tovra_native as native
from _tovra_native import Vec3, brent_minimize, brent_root, find_extrema, find_roots, newton_safe, solve_light_time

NAN = float("nan")
INF = float("inf")
K = 0.005775518331436996  # light time of one AU, days


class Counted:
    """A callable that records every abscissa it is called with."""

    def __init__(self, f):
        self.f, self.calls = f, []

    def __call__(self, x):
        self.calls.append(x)
        return self.f(x)


# f, f', bracket, root
ROOTS = [
    (lambda x: x * x - 2, lambda x: 2 * x, (0.0, 2.0), math.sqrt(2)),
    (lambda x: math.cos(x) - x, lambda x: -math.sin(x) - 1, (0.0, 1.0), 0.7390851332151607),
    (lambda x: x**3 - 2 * x - 5, lambda x: 3 * x * x - 2, (2.0, 3.0), 2.0945514815423265),
    (math.sin, math.cos, (3.0, 4.0), math.pi),
    (lambda x: math.exp(x) - 1e3, math.exp, (0.0, 10.0), math.log(1e3)),
    (lambda x: 1e-6 * (x - 0.3), lambda x: 1e-6, (0.0, 1.0), 0.3),  # |f'| small: tol/|f'| counts
    (lambda x: math.atan(x - 5.0), lambda x: 1 / (1 + (x - 5) ** 2), (-20.0, 30.0), 5.0),
]


def root_bound(tol, df, root):
    return tol * max(1.0, 1.0 / abs(df(root))) + 1e-15


@pytest.mark.parametrize("f, df, bracket, root", ROOTS)
@pytest.mark.parametrize("tol", [1e-12, 1e-9])
def test_brent_root_and_newton_safe_against_scipy(f, df, bracket, root, tol):
    a, b = bracket
    bound = root_bound(tol, df, root)
    assert abs(brent_root(f, a, b, tol) - optimize.brentq(f, a, b, xtol=1e-15)) <= bound
    assert abs(brent_root(f, b, a, tol) - optimize.brentq(f, a, b, xtol=1e-15)) <= bound
    reference = optimize.newton(f, (a + b) / 2, fprime=df, tol=1e-15)
    assert abs(newton_safe(f, df, a, b, tol) - reference) <= bound
    assert abs(newton_safe(f, df, b, a, tol) - reference) <= bound


def brent_root_t(f, a, b, tol, max_iter):
    """Transcription of brent_root, for the exact sequence of abscissae."""
    fa, fb = f(a), f(b)
    if fa * fb > 0:
        raise RuntimeError("brent_root: root not bracketed")
    if abs(fa) < abs(fb):
        a, b, fa, fb = b, a, fb, fa
    c, fc, mflag, d = a, fa, True, 0.0
    if max_iter <= 0 or abs(fb) < tol:
        return b
    i = 0
    while True:
        i += 1
        if abs(b - a) < tol:
            return b
        if fa != fc and fb != fc:
            s = (a * fb * fc / ((fa - fc) * (fa - fb)) + b * fa * fc / ((fb - fc) * (fb - fa))) + c * fa * fb / (
                (fc - fb) * (fc - fa))
        else:
            s = b - ((b - a) * fb) / (fb - fa)
        if (s < (a * 3 + b) * 0.25 or s > b or (mflag and abs(s - b) >= abs(b - c) * 0.5)
                or (not mflag and abs(s - b) >= abs(c - d) * 0.5) or (mflag and abs(b - c) < tol)
                or (not mflag and abs(c - d) < tol)):
            s, mflag = (b + a) * 0.5, True
        else:
            mflag = False
        fs = f(s)
        d, c, fc = c, b, fb
        if fa * fs < 0:
            b, fb = s, fs
        else:
            a, fa = s, fs
        if abs(fa) < abs(fb):
            a, b, fa, fb = b, a, fb, fa
        if i >= max_iter or abs(fb) < tol:
            return b


@pytest.mark.parametrize(
    "f, a, b, tol, max_iter",
    [(f, *bracket, 1e-12, 100) for f, _, bracket, _ in ROOTS]
    + [(f, bracket[1], bracket[0], 1e-12, 100) for f, _, bracket, _ in ROOTS]  # a > b: always bisects
    + [(ROOTS[2][0], 2.0, 3.0, 1e-12, 3), (ROOTS[0][0], 0.0, 2.0, 1e-15, 100), (lambda x: math.tanh(50 * (x - 0.3)), -1.0, 2.0, 1e-13, 100),
       (lambda x: NAN, 0.0, 1.0, 1e-12, 100)],
)
def test_brent_root_visits_the_transcribed_abscissae(f, a, b, tol, max_iter):
    ours, theirs = Counted(f), Counted(f)
    result = brent_root(ours, a, b, tol, max_iter)
    assert result.hex() == brent_root_t(theirs, a, b, tol, max_iter).hex()
    assert [x.hex() for x in ours.calls] == [x.hex() for x in theirs.calls]
    assert len(ours.calls) <= max_iter + 2


# f, bracket, minimum abscissa
MINIMA = [
    (lambda x: (x - 1) ** 2, (0.0, 3.0), 1.0),
    (lambda x: math.cos(x), (2.0, 5.0), math.pi),
    (lambda x: x**4 - 3 * x + 1, (0.0, 2.0), (0.75) ** (1 / 3)),
    (lambda x: math.exp(x) - 4 * x, (-5.0, 10.0), math.log(4)),
    (lambda x: math.sin(x) / x, (1.0, 6.0), 4.493409457909064),
    (lambda x: abs(x - 123.456), (100.0, 200.0), 123.456),
    (lambda x: (x - 2451545.3) ** 2, (2451545.0, 2451546.0), 2451545.3),
]


@pytest.mark.parametrize("f, bracket, xmin", MINIMA)
def test_brent_minimize_against_fminbound(f, bracket, xmin):
    x = brent_minimize(f, *bracket)
    reference = optimize.fminbound(f, *bracket, xtol=1e-12)
    # A minimum is located only to about the square root of the machine epsilon.
    assert abs(x - reference) <= 1e-7 * max(1.0, abs(xmin))
    assert abs(x - xmin) <= 1e-7 * max(1.0, abs(xmin))


def test_solver_edge_cases():
    sq = lambda x: x * x - 2  # noqa: E731
    assert abs(brent_root(sq, 0, 2) - math.sqrt(2)) < 1e-12
    at_a = Counted(lambda x: x)
    assert brent_root(at_a, 0.0, 1.0) == 0.0 and len(at_a.calls) == 2
    for a, b, expected in [(0.0, 2.0, 2.0), (2.0, 0.0, 0.0), (1.5, 0.0, 1.5), (0.0, 1.5, 1.5)]:
        f = Counted(sq)
        assert brent_root(f, a, b, 1e-12, 0) == expected and len(f.calls) == 2
    assert 0.0 <= brent_root(lambda x: NAN, 0.0, 1.0) <= 1.0  # a NaN product passes the bracket test

    assert abs(brent_minimize(lambda x: (x - 1) ** 2, 0, 3) - 1) < 1e-8
    rev = Counted(lambda x: (x - 1) ** 2)
    assert brent_minimize(rev, 3.0, 0.0) == (0.0 - 3.0) * 0.3819660112501051 + 3.0 and len(rev.calls) == 1
    zero_iter = Counted(lambda x: (x - 1) ** 2)
    assert brent_minimize(zero_iter, 0.0, 3.0, 1e-12, 0) == 3.0 * 0.3819660112501051 and len(zero_iter.calls) == 1

    assert abs(newton_safe(sq, lambda x: 2 * x, 0, 2) - math.sqrt(2)) < 1e-12
    no_df = Counted(lambda x: 1.0)
    assert newton_safe(lambda x: x + 1e-13, no_df, 0.0, 2.0) == 0.0 and no_df.calls == []
    assert newton_safe(sq, no_df, 0.0, 2.0, 1e-12, 0) == 1.0 and no_df.calls == []


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: brent_root(lambda x: x * x - 2, 2, 3), "brent_root: root not bracketed"),
        (lambda: newton_safe(lambda x: x * x - 2, lambda x: 2 * x, 2, 3), "newton_safe: root not bracketed"),
        (lambda: brent_root(None, 0, 1), "bad_function_call"),
        (lambda: find_roots(None, 0, 1, 0.1), "bad_function_call"),
        (lambda: solve_light_time(None, Vec3(0, 0, 0), 0.0), "bad_function_call"),
    ],
)
def test_runtime_errors(call, message):
    with pytest.raises(RuntimeError) as err:
        call()
    assert str(err.value) == message


def test_callable_errors_pass_unchanged():
    raised = ValueError("from the callable")

    def bad(x):
        raise raised

    for call in (lambda: brent_root(bad, 0, 1), lambda: brent_minimize(bad, 0, 1),
                 lambda: newton_safe(lambda x: x - 0.3, bad, 0, 1), lambda: find_roots(bad, 0, 1, 0.5),
                 lambda: find_extrema(bad, 0, 1, 0.1), lambda: solve_light_time(bad, Vec3(0, 0, 0), 0.0)):
        with pytest.raises(ValueError) as err:
            call()
        assert err.value is raised
    with pytest.raises(RuntimeError, match="Unable to cast"):
        brent_root(lambda x: "no", 0, 1)
    with pytest.raises(RuntimeError, match="Unable to cast"):
        solve_light_time(lambda t: (1.0, 0.0, 0.0), Vec3(0, 0, 0), 0.0)
    with pytest.raises(TypeError):
        solve_light_time(lambda t: Vec3(1, 0, 0), [0.0, 0.0, 0.0], 0.0)


@pytest.mark.parametrize("result", [None, (1.0, 0.0, 0.0), "no", 1], ids=["None", "tuple", "str", "int"])
def test_unconvertible_target_result_is_a_cast_error(result):
    """Every result that is not a Vec3 fails the same way, after one call of the callable; a None
    must not turn into a mismatch of the outer call's arguments."""
    calls = []

    def target(t):
        calls.append(t)
        return result

    with pytest.raises(RuntimeError) as err:
        solve_light_time(target, Vec3(0, 0, 0), 2451545.0)
    assert type(err.value) is RuntimeError
    assert str(err.value).startswith(f"Unable to cast Python instance of type {type(result)!r} to C++ type")
    assert calls == [2451545.0]
    with pytest.raises(RuntimeError, match=r"^Unable to cast Python instance of type <class 'NoneType'>"):
        brent_root(lambda x: None, 0, 1)


def test_registered_signatures():
    for fn, text in [
        (brent_root, "brent_root(f: "), (find_roots, ", dt: "), (solve_light_time, "target_ephemeris: "),
        (solve_light_time, "max_iter: typing.SupportsInt | typing.SupportsIndex = 10"),
        (newton_safe, "tol: typing.SupportsFloat | typing.SupportsIndex = 1e-12"),
    ]:
        assert text in fn.__doc__
    assert brent_root(f=lambda x: x - 0.25, a=0.0, b=1.0, tol=1e-14, max_iter=50) == 0.25


def test_find_roots_of_sin():
    roots = find_roots(math.sin, 0.0, 10.0, 1.0)
    assert roots[0] == 0.0
    assert np.allclose(roots, [0.0, math.pi, 2 * math.pi, 3 * math.pi], rtol=0, atol=1e-12)


@pytest.mark.parametrize(
    "f, df, a, b, dt",
    [
        (lambda x: math.sin(3 * x) + 0.4, lambda x: 3 * math.cos(3 * x), 0.0, 20.0, 0.05),
        (lambda x: math.cos(x) * math.exp(-0.1 * x) - 0.2, lambda x: 0.0, -7.0, 11.0, 0.3),
        (lambda x: (x - 2451545.25) * (x - 2451547.125) * (x - 2451548.0),
         lambda x: 0.0, 2451544.0, 2451549.0, 0.1),
    ],
)
def test_find_roots_against_brentq_on_sign_changes(f, df, a, b, dt):
    grid = [a]
    while grid[-1] < b:
        grid.append(b if b < grid[-1] + dt else grid[-1] + dt)
    values = [f(t) for t in grid]
    expected = [optimize.brentq(f, t0, t1, xtol=1e-15)
                for t0, t1, f0, f1 in zip(grid, grid[1:], values, values[1:]) if f0 * f1 <= 0]
    roots = find_roots(f, a, b, dt)
    assert len(roots) == len(expected) > 0
    for got, want in zip(roots, expected):
        slope = abs((f(want + 1e-6) - f(want - 1e-6)) / 2e-6)
        assert abs(got - want) <= 1e-12 * max(1.0, 1.0 / slope) + 1e-15 + 4 * math.ulp(want)


def test_find_roots_reports_a_grid_zero_twice():
    f = lambda x: x - 0.5  # noqa: E731
    assert find_roots(f, 0.0, 1.0, 0.25) == [0.5, 0.5]
    assert find_roots(f, 0.0, 1.0, 0.5) == [0.5, 0.5]
    assert find_roots(lambda x: (x - 2.5) ** 2 - 1e-4, 0.0, 4.0, 1.0) == []  # two roots in one step: unseen


def extrema_grid(a, b, dt):
    grid = [a, a + dt]
    t2 = (dt + dt) + a
    while t2 <= b:
        grid.append(t2)
        t2 = t2 + dt
    return np.array(grid)


@pytest.mark.parametrize(
    "f, a, b, dt",
    [
        (math.sin, 0.0, 10.0, 0.1),
        (lambda x: math.sin(3 * x) + 0.5 * math.cos(7 * x), 0.0, 10.0, 0.05),
        (lambda x: max(0.0, math.sin(x)), -10.0, 10.0, 0.25),  # flat runs are no extremum
        (lambda x: math.cos(x * x / 5), 0.0, 12.0, 0.01),
        (lambda x: math.sin(2 * math.pi * (x - 2451545.0) / 1.7), 2451545.0, 2451555.0, 0.02),
    ],
)
def test_find_extrema_against_argrelextrema(f, a, b, dt):
    grid = extrema_grid(a, b, dt)
    values = np.array([f(t) for t in grid])
    candidates = sorted(np.concatenate([signal.argrelextrema(values, np.less)[0],
                                        signal.argrelextrema(values, np.greater)[0]]))
    found = find_extrema(f, a, b, dt)
    assert len(found) == len(candidates) > 0
    for x, i in zip(found, candidates):
        assert grid[i - 1] <= x <= grid[i + 1]


def test_find_extrema_of_sin():
    found = find_extrema(math.sin, 0.0, 10.0, 0.1)
    assert np.allclose(found, [math.pi / 2, 3 * math.pi / 2, 5 * math.pi / 2], rtol=0, atol=1e-9)
    never = Counted(math.sin)
    assert find_extrema(never, 0.0, 1.0, 0.6) == [] and never.calls == []


# The scans refuse work that cannot end, before evaluating anything when the arguments say so.
# A NaN step or bound still ends the scan after one step.
@pytest.mark.parametrize("scan", [find_roots, find_extrema])
@pytest.mark.parametrize(
    "a, b, dt, reason, evaluations",
    [
        (0.0, 10.0, 0.0, "step must be greater than 0", 0),
        (0.0, 10.0, -1.0, "step must be greater than 0", 0),
        (0.0, 10.0, -INF, "step must be greater than 0", 0),
        (10.0, 0.0, -1.0, "step must be greater than 0", 0),  # was an empty result
        (5.0, 5.0, 0.0, "step must be greater than 0", 0),
        (-INF, 10.0, 1.0, "bounds must be finite", 0),
        (0.0, INF, 1.0, "bounds must be finite", 0),
        (-INF, INF, 1.0, "bounds must be finite", 0),
        (2451545.0, 2451546.0, 1e-10, "step too small to advance", None),
        (2451545.0, 2451546.0, 2e-10, "step too small to advance", None),
        (1.0, 2.0, 1e-17, "step too small to advance", None),
    ],
)
def test_scans_refuse_steps_that_cannot_end(scan, a, b, dt, reason, evaluations):
    f = Counted(lambda x: 0.0)  # zero everywhere: an unbounded scan would also grow its result
    with pytest.raises(ValueError) as err:
        scan(f, a, b, dt)
    assert str(err.value) == f"{scan.__name__}: {reason}"
    if evaluations is not None:
        assert len(f.calls) == evaluations
    else:
        assert 0 < len(f.calls) <= 3


@pytest.mark.parametrize("a", [INF, -INF])
def test_find_extrema_refuses_a_scan_stuck_at_infinity(a):
    # Not an empty range for find_extrema: its grid point a + 2 dt <= b holds forever.
    f = Counted(lambda x: 0.0)
    with pytest.raises(ValueError, match="^find_extrema: step too small to advance$"):
        find_extrema(f, a, a, 1.0)
    assert len(f.calls) == 3


@pytest.mark.parametrize(
    "scan, a, b, dt, evaluations",
    [
        (find_roots, 0.0, 10.0, NAN, 2),
        (find_roots, NAN, 10.0, 1.0, 1),
        (find_roots, 0.0, NAN, 1.0, 1),
        (find_roots, INF, INF, 1.0, 1),
        (find_roots, 10.0, -INF, 1.0, 1),
        (find_extrema, 0.0, 10.0, NAN, 2),
        (find_extrema, 0.0, NAN, 1.0, 2),
    ],
)
def test_scans_with_nan_or_empty_ranges_end_at_once(scan, a, b, dt, evaluations):
    f = Counted(lambda x: 1.0)
    assert scan(f, a, b, dt) == []
    assert len(f.calls) == evaluations


def light_time_exact(p0, v, t_ref, obs, t_obs):
    """The light time of a target in uniform motion: |d0 - v tau| = tau / K, d0 the separation at t_obs."""
    mpmath.mp.prec = 200
    p0, v, obs = ([mpmath.mpf(c) for c in x] for x in (p0, v, obs))
    dt = mpmath.mpf(t_obs) - mpmath.mpf(t_ref)
    d0 = [p0[k] + v[k] * dt - obs[k] for k in range(3)]
    A = 1 / mpmath.mpf(K) ** 2 - sum(c * c for c in v)
    B = sum(d0[k] * v[k] for k in range(3))
    C = sum(c * c for c in d0)
    return C / (B + mpmath.sqrt(B * B + A * C))


@pytest.mark.parametrize(
    "p0, v, obs, t_obs, t_ref",
    [
        ((1.0, 0.3, -0.2), (0.01, -0.017, 0.002), (0.0, 0.0, 0.0), 2451545.0, 2451545.0),
        ((5.2, -1.1, 0.1), (0.002, 0.007, -0.0003), (0.98, 0.17, 0.0), 2460000.5, 2459990.25),
        ((-30.0, 12.0, 4.0), (0.0005, 0.0003, 0.0001), (0.3, -0.95, 0.0), 2451545.0, 2400000.5),
        ((0.0025, 0.0, 0.0), (0.0, 0.0006, 0.0), (0.0, 0.0, 0.0), 2451545.0, 2451545.0),  # the Moon
        ((1.0, 0.3, -0.2), (0.01, -0.017, 0.002), (0.0, 0.0, 0.0), 0.0, 0.0),
        ((39.5, 0.0, -10.0), (0.0, 0.001, 0.0), (0.0, 0.0, 0.0), 1e-3, 0.0),
        ((0.5, 0.5, 0.5), (0.03, 0.03, -0.03), (0.1, 0.0, 0.0), 0.25, 0.25),
        ((-3.0, 2.0, 1.0), (0.02, 0.01, 0.0), (0.5, 0.5, 0.0), 0.0, 1e-9),
    ],
)
@pytest.mark.parametrize("tol, max_iter", [(None, None), (1e-20, 50)])
def test_solve_light_time_against_closed_form(p0, v, obs, t_obs, t_ref, tol, max_iter):
    target = lambda t: Vec3(*(p0[k] + v[k] * (t - t_ref) for k in range(3)))  # noqa: E731
    exact = light_time_exact(p0, v, t_ref, obs, t_obs)
    speed = math.sqrt(sum(c * c for c in v))
    if tol is None:  # the defaults, 1e-12 and 10
        tol, tau = 1e-12, solve_light_time(target, Vec3(*obs), t_obs)
    else:  # converged to the last bits: the 4-ulp term is the one tested near t_obs = 0
        tau = solve_light_time(target, Vec3(*obs), t_obs, 0.0, tol, max_iter)
    # The retarded epoch t_obs - tau is rounded on the date grid: that error moves the target.
    bound = 4 * math.ulp(float(exact)) + K * speed * (math.ulp(t_obs) + tol)
    assert abs(tau - exact) <= bound


def test_solve_light_time_edges():
    fixed = Counted(lambda t: Vec3(1.0, 0.0, 0.0))
    assert solve_light_time(fixed, Vec3(0, 0, 0), 2451545.0) == 0.005775518331436996
    assert len(fixed.calls) == 2
    assert fixed.calls == [2451545.0, 2451545.0 - 0.005775518331436996]
    unused = Counted(lambda t: Vec3(1.0, 0.0, 0.0))
    assert solve_light_time(unused, Vec3(0, 0, 0), 0.0, 0.125, 1e-12, 0) == 0.125 and unused.calls == []
    capped = Counted(lambda t: Vec3(1.0 + t, 0.0, 0.0))
    solve_light_time(capped, Vec3(0, 0, 0), 0.0, 0.0, 0.0, 3)
    assert len(capped.calls) == 3
