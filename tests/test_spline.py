"""CubicSmoothingSpline: the fit against scipy's smoothing spline and against the same equations
solved in 60 digits (uneven knots included), small cases by hand, errors, and fits that
overflow."""

import functools
import math
import pathlib

import mpmath
import numpy as np
import pytest
from scipy.interpolate import make_smoothing_spline

from _tovra_native import CubicSmoothingSpline
from spline_reference import ReferenceSpline

LENGTHS = "CubicSmoothingSpline: x and y must have the same non-zero length"
P_RANGE = "CubicSmoothingSpline: p must be finite and non-negative"
FINITE = "CubicSmoothingSpline: x and y values must be finite"
INCREASING = "CubicSmoothingSpline: x values must be strictly increasing"
SPACING = "CubicSmoothingSpline: knot spacing must be finite"
TARGET = "CubicSmoothingSpline: target must be finite"
NOT_FINITE = "CubicSmoothingSpline: fit is not finite"
BREAKDOWN = "CubicSmoothingSpline: numerical breakdown in the fit (n = {n}, p = {p})"

DATA = np.loadtxt(pathlib.Path(__file__).parent / "data" / "spline_40.txt")


@pytest.mark.parametrize("p", [0.0, 1e-4, 0.05, 1.0, 30.0, 1e4])
def test_fit_matches_scipy(p):
    """scipy's lam is our p with unit weights; compared at the knots (values and second
    derivatives) and inside [x0, x(n-1)], within 1e-8 * max|y|."""
    x, y = DATA[:, 0], DATA[:, 1]
    ours = CubicSmoothingSpline(list(x), list(y), p)
    peer = make_smoothing_spline(x, y, lam=p)
    tol = 1e-8 * np.max(np.abs(y))
    assert ours.get_knots() == list(x)
    np.testing.assert_allclose(ours.get_y_hat(), peer(x), rtol=0, atol=tol)
    np.testing.assert_allclose(ours.get_M(), peer(x, 2), rtol=0, atol=tol)
    ts = np.linspace(x[0], x[-1], 397)
    np.testing.assert_allclose([ours.evaluate(t) for t in ts], peer(ts), rtol=0, atol=tol)
    if p == 0.0:
        assert ours.get_y_hat() == list(y)


def test_large_p_tends_to_the_least_squares_line():
    x, y = DATA[:, 0], DATA[:, 1]
    slope, intercept = np.polyfit(x, y, 1)
    y_hat = CubicSmoothingSpline(list(x), list(y), 1e12).get_y_hat()
    np.testing.assert_allclose(y_hat, slope * x + intercept, rtol=0, atol=1e-6)


def test_small_cases():
    one = CubicSmoothingSpline([2.0], [7.0], 3.0)
    assert (one.get_knots(), one.get_y_hat(), one.get_M()) == ([2.0], [7.0], [0.0])
    assert [one.evaluate(t) for t in (-1e300, 2.0, 5.0)] == [7.0, 7.0, 7.0]

    two = CubicSmoothingSpline([0, 2], [1, 5], 0.5)
    assert (two.get_y_hat(), two.get_M()) == ([1.0, 5.0], [0.0, 0.0])
    assert [two.evaluate(t) for t in (1.0, -7.0, 9.0)] == [3.0, 1.0, 5.0]

    # A00 = 2/3, c0 = -2, so gamma0 = -3 up to rounding.
    three = CubicSmoothingSpline([0, 1, 2], [0, 1, 0], 0.0)
    assert three.get_y_hat() == [0.0, 1.0, 0.0]
    assert three.get_M()[0] == three.get_M()[2] == 0.0
    assert three.get_M()[1] == pytest.approx(-3.0, rel=1e-15)
    assert three.evaluate(0.5) == 0.6875 and three.evaluate(1.0) == 1.0

    # Three knots with smoothing: one equation, by hand. A00 = p*(1 + 4 + 1) + 2/3, c0 = -2,
    # gamma0 = c0/A00; y_hat = y - p*(gamma0, -2*gamma0, gamma0).
    p = 0.25
    gamma = -2.0 / (p * 6.0 + 2.0 / 3.0)
    smooth = CubicSmoothingSpline([0, 1, 2], [0, 1, 0], p)
    np.testing.assert_allclose(smooth.get_M(), [0.0, gamma, 0.0], rtol=1e-15)
    np.testing.assert_allclose(smooth.get_y_hat(), [-p * gamma, 1 + 2 * p * gamma, -p * gamma], rtol=1e-15)


def test_knots_and_getters_are_copies():
    s = CubicSmoothingSpline([0, 1, 2, 3], [1, 0, 2, 1], 0.1)
    for getter in (s.get_knots, s.get_y_hat, s.get_M):
        first = getter()
        assert len(first) == 4
        first.append(99.0)
        assert getter() == first[:4] and getter() is not getter()


@pytest.mark.parametrize("x, y, p, message", [
    ([], [], 0.0, LENGTHS),
    ([0, 1], [0], 0.0, LENGTHS),
    ([0, 1], [0, 1], -1.0, P_RANGE),
    ([0, 1], [0, 1], math.inf, P_RANGE),
    ([0, 1], [0, 1], math.nan, P_RANGE),
    ([0, 1, 1], [0, 1, 2], 0.0, INCREASING),
    ([0, 2, 1], [0, 1, 2], 0.0, INCREASING),
    ([0, 1], [0, math.nan], 0.0, FINITE),
    ([math.inf], [0], 0.0, FINITE),
    ([0, 0, math.nan], [0, 1, 2], 0.0, INCREASING),  # the first offending index decides
    ([0, math.nan, 0], [0, 1, 2], 0.0, FINITE),
    ([-1e308, 1e308], [0, 1], 0.0, SPACING),
    ([-1.5e308, 1e308, 1.1e308, 1.2e308], [0, 1, 0, 1], 0.0, SPACING),
])
def test_construction_errors(x, y, p, message):
    with pytest.raises(ValueError) as err:
        CubicSmoothingSpline(x, y, p)
    assert str(err.value) == message


def test_negative_zero_p_and_target_errors():
    s = CubicSmoothingSpline([0, 1, 2], [0, 1, 0], -0.0)
    assert s.get_y_hat() == [0.0, 1.0, 0.0]
    for target in (math.inf, -math.inf, math.nan):
        with pytest.raises(ValueError, match=f"^{TARGET}$"):
            s.evaluate(target)


@pytest.mark.parametrize("x, y, p, message", [
    # the interpolant's second derivatives, some 1/h^2, overflow
    ([0.0, 1e-155, 2e-155, 3e-155], [0, 1, 0, 1], 0.0, NOT_FINITE),
    ([0.0, 1e-10, 2e-10, 3e-10], [0, 1e300, -1e300, 0], 0.0, NOT_FINITE),
    # sqrt(p)/h overflows: no fit can be formed, whatever its result would be
    ([0.0, 1e-160, 2e-160, 3e-160], [0, 1, 0, 1], 1e300, BREAKDOWN.format(n=4, p="1e+300")),
], ids=["p=0, spacing 1e-155", "y=1e300, spacing 1e-10", "p=1e300, spacing 1e-160"])
def test_overflowing_fits_fail(x, y, p, message):
    with pytest.raises(RuntimeError) as err:
        CubicSmoothingSpline(x, y, p)
    assert type(err.value) is RuntimeError and str(err.value) == message


@pytest.mark.parametrize("x, y, p", [
    ([0.0, 1e-4, 2e-4, 3e-4, 4e-4], [0, 1, 0, 1, 0], 1e300),  # p/h^2 overflows
    ([0.0, 1e-155, 2e-155, 3e-155], [0, 1, 0, 1], 1.0),       # 1/h^2 overflows
    ([-1e308, 0.0, 1e308], [0, 1, 0], 1.0),                    # h[0] + h[1] overflows
    ([0, 1, 2, 3], [1e308, -1e308, 1e308, -1e308], 1.0),        # y spans more than the largest double
], ids=["p=1e300, spacing 1e-4", "p=1, spacing 1e-155", "spacing 1e308", "y=1e308"])
def test_extreme_fits_match_extended_precision(x, y, p):
    """Fits whose five-diagonal system (or a sum of two of its spacings) overflows, although the
    spline itself is an ordinary number."""
    ours = CubicSmoothingSpline(x, y, p)
    ref = ReferenceSpline(x, y, p)
    scale = max(1.0, max(abs(v) for v in y))
    np.testing.assert_allclose(ours.get_y_hat(), _floats(ref.y_hat), rtol=0, atol=1e-15 * scale)
    M = _floats(ref.M)
    np.testing.assert_allclose(ours.get_M(), M, rtol=0, atol=1e-14 * np.max(np.abs(M)))


def test_wide_spacing_evaluates_finitely():
    """A spacing past 1.34e154 overflows H*H, not the cubic term: the term is then formed as
    ((H*bracket)*H)/6 and the result stays finite. Narrower spacings are formed as written."""
    assert CubicSmoothingSpline([0, 1e200], [0, 1], 0.0).evaluate(5e199) == 0.5
    # Spacings near 2e154: H*H overflows while M (about 1/H^2) is still a subnormal with some
    # 45 bits, so the interpolant is the scaled one of the unit-spaced knots.
    x = np.array([0.0, 2.0, 5.0, 6.0, 8.0])
    y = [0.0, 1.0, -1.0, 2.0, 0.5]
    s = CubicSmoothingSpline(list(x * 1e154), y, 0.0)
    assert all(math.isfinite(m) for m in s.get_M())
    ts = np.linspace(0.0, 8.0, 41)
    values = [s.evaluate(t * 1e154) for t in ts]
    np.testing.assert_allclose(values, make_smoothing_spline(x, y, lam=0.0)(ts), rtol=0, atol=1e-9)


# -- uneven knots against the same equations solved in 60 digits ------------------------------


def _floats(values):
    return np.array([float(v) for v in values])


def _random(n, seed):
    rng = np.random.default_rng(seed)
    x = np.sort(rng.uniform(-1.0, 1.0, n))
    return x, rng.uniform(-1.0, 1.0, n)


def _gap(g):
    return np.array([0.0, 1.0, 2.0, 2.0 + g, 3.0, 4.0, 5.0]), np.array([0.0, 1.0, 0.0, 0.5, 1.0, 0.0, 1.0])


def _limb(n, seed, twins=100):
    """Radii (km) of a lunar limb profile at n sorted position angles (degrees): a few
    kilometres of relief and noise about 1737.4 km. `twins` of the angles come again 1e-9 to
    1e-7 degrees on, as the closest pairs of a much denser point cloud would."""
    rng = np.random.default_rng(seed)
    pa = rng.uniform(0.0, 360.0, n - twins)
    pa = np.sort(np.concatenate([pa, pa[:twins] + 10.0 ** rng.uniform(-9.0, -7.0, twins)]))
    a = np.radians(pa)
    return pa, 1737.4 + 1.5 * np.sin(3.0 * a) + 0.8 * np.cos(7.0 * a + 0.3) + rng.normal(0.0, 0.3, n)


# The knots of 10^4 uniform draws on [-1, 1] come as close as 7.5e-9 (seed 32), the limb's
# position angles as 1.1e-9 degrees (seed 7): p / min(h)^3 is then some 1e24 to 1e27 times p,
# far past what the normal equations survive in doubles. 10^5 knots, and a limb of 50,000
# angles drawn at random, are measured by bench/bench_spline.py --accuracy.
UNEVEN = {
    "10^4 random, p=1e-3": (lambda: _random(10_000, 32), 1e-3, 1e-8),
    "10^4 random, p=1": (lambda: _random(10_000, 32), 1.0, 1e-8),
    "10^4 random, p=100": (lambda: _random(10_000, 32), 100.0, 1e-8),
    "gap 1e-7": (lambda: _gap(1e-7), 1.0, 1e-8),
    "gap 1e-8": (lambda: _gap(1e-8), 1.0, 1e-8),
    "gap 1e-9": (lambda: _gap(1e-9), 1.0, 1e-8),
    "limb, 10^4 position angles, p=1": (lambda: _limb(10_000, 7), 1.0, 1e-7),
}


@functools.cache
def _uneven_case(name):
    """(x, y, ours, reference, tolerance) of a named case. The large references use the decimal
    arithmetic (the same solve, faster); `test_reference_arithmetics_agree` ties it to mpmath."""
    make, p, tol = UNEVEN[name]
    x, y = make()
    assert np.all(np.diff(x) > 0)
    ours = CubicSmoothingSpline(list(x), list(y), p)
    ref = ReferenceSpline(x, y, p, arithmetic="decimal" if len(x) > 100 else "mpmath")
    return x, y, ours, ref, tol * max(1.0, np.max(np.abs(y)))


def _sample_intervals(x, count=400):
    """Every interval of a short set; else the 25 narrowest with their neighbours (where the fit
    is hardest) and `count` more drawn at random."""
    n = len(x)
    if n <= count:
        return np.arange(n - 1)
    narrow = np.argsort(np.diff(x))[:25]
    near = np.clip(np.concatenate([narrow - 1, narrow, narrow + 1]), 0, n - 2)
    return np.unique(np.concatenate([near, np.random.default_rng(1).choice(n - 1, count, replace=False)]))


@pytest.mark.parametrize("name", list(UNEVEN))
def test_uneven_knots_match_extended_precision(name):
    """y_hat at every knot, and `evaluate` at interval midpoints, within 1e-8 * max(1, max|y|) of
    the 60-digit solve (1e-7 for the limb profile)."""
    x, y, ours, ref, tol = _uneven_case(name)
    np.testing.assert_allclose(ours.get_y_hat(), _floats(ref.y_hat), rtol=0, atol=tol)
    i = _sample_intervals(x)
    mids = (x[i] + x[i + 1]) / 2.0
    np.testing.assert_allclose([ours.evaluate(t) for t in mids], [float(ref.evaluate(t)) for t in mids],
                               rtol=0, atol=tol)


@pytest.mark.parametrize("p", [1e-4, 0.05, 1.0, 30.0, 1e4])
def test_reference_matches_scipy_and_ours_matches_reference(p):
    """On well-spread knots the 60-digit reference agrees with scipy (within scipy's own 1e-8 *
    max|y|), and our fit with the reference to about an ulp of the values."""
    x, y = DATA[:, 0], DATA[:, 1]
    ref = ReferenceSpline(x, y, p)
    y_ref, M_ref = _floats(ref.y_hat), _floats(ref.M)
    peer = make_smoothing_spline(x, y, lam=p)
    scale = np.max(np.abs(y))
    np.testing.assert_allclose(y_ref, peer(x), rtol=0, atol=1e-8 * scale)
    np.testing.assert_allclose(M_ref, peer(x, 2), rtol=0, atol=1e-8 * scale)
    ours = CubicSmoothingSpline(list(x), list(y), p)
    np.testing.assert_allclose(ours.get_y_hat(), y_ref, rtol=0, atol=1e-15 * scale)
    np.testing.assert_allclose(ours.get_M(), M_ref, rtol=0, atol=1e-13 * np.max(np.abs(M_ref)))
    mids = (x[:-1] + x[1:]) / 2.0
    np.testing.assert_allclose([ours.evaluate(t) for t in mids], [float(ref.evaluate(t)) for t in mids],
                               rtol=0, atol=1e-15 * scale)


def test_reference_arithmetics_agree():
    """The decimal arithmetic of the large references gives mpmath's numbers (both 60 digits)."""
    x, y = _random(400, 5)
    a, b = ReferenceSpline(x, y, 1.0), ReferenceSpline(x, y, 1.0, arithmetic="decimal")
    with mpmath.workdps(60):
        for u, v in zip(a.y_hat + a.M, b.y_hat + b.M):
            assert abs(u - mpmath.mpf(str(v))) <= mpmath.mpf("1e-45") * max(1, abs(u))
