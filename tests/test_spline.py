"""CubicSmoothingSpline: the fit against scipy's smoothing spline, small cases by hand, errors,
and fits that overflow."""

import math
import pathlib

import numpy as np
import pytest
from scipy.interpolate import make_smoothing_spline

from _tovra_native import CubicSmoothingSpline

LENGTHS = "CubicSmoothingSpline: x and y must have the same non-zero length"
P_RANGE = "CubicSmoothingSpline: p must be finite and non-negative"
FINITE = "CubicSmoothingSpline: x and y values must be finite"
INCREASING = "CubicSmoothingSpline: x values must be strictly increasing"
SPACING = "CubicSmoothingSpline: knot spacing must be finite"
TARGET = "CubicSmoothingSpline: target must be finite"
NOT_PD = "CubicSmoothingSpline Cholesky: system is not positive-definite"
NOT_FINITE = "CubicSmoothingSpline: fit is not finite"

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
    # 1/h overflows in the system: every pivot is NaN, which must not pass for positive
    ([0.0, 1e-155, 2e-155, 3e-155], [0, 1, 0, 1], 0.0, NOT_PD),
    ([0.0, 1e-4, 2e-4, 3e-4, 4e-4], [0, 1, 0, 1, 0], 1e300, NOT_PD),
    # the system is fine but the solution overflows
    ([0.0, 1e-10, 2e-10, 3e-10], [0, 1e300, -1e300, 0], 0.0, NOT_FINITE),
], ids=["p=0, spacing 1e-155", "p=1e300, spacing 1e-4", "y=1e300, spacing 1e-10"])
def test_overflowing_fits_fail(x, y, p, message):
    with pytest.raises(RuntimeError) as err:
        CubicSmoothingSpline(x, y, p)
    assert type(err.value) is RuntimeError and str(err.value) == message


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
