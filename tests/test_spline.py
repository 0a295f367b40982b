"""CubicSmoothingSpline: the fit against scipy's smoothing spline and against the same equations
solved in 60 digits (uneven knots included, and knots so far apart that the solve underflows),
small cases by hand, errors, fits that overflow or that doubles cannot hold, and evaluation
near the largest double."""

import bisect
import functools
import math
import pathlib
import sys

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

DBL_MAX = sys.float_info.max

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
    ([-1e308, 0.0, 1e308], [0, 1e308, 0], 1.0),                # h[0] + h[1] overflows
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


# -- knots far apart and values near the largest double, against the 60-digit solve ------------


def _mp_error(ours, exact, scale):
    """max |ours - exact| / scale, in mpmath (the differences of values near 1e308 overflow)."""
    with mpmath.workdps(60):
        return max(abs(mpmath.mpf(o) - mpmath.mpf(e)) for o, e in zip(ours, exact)) / scale


def _inner_points(x):
    return [a + (b - a) * f for a, b in zip(x, x[1:]) for f in (0.3, 0.5, 0.8)]


def _rounding_moves(ref, x, y):
    """How far rounding the 60-digit fit's second derivatives to doubles moves the spline, over
    max|y|: a change d at a knot moves it by up to H^2 * max|A^3 - A| / 6 * d = H^2 d / (9 sqrt 3)
    on the wider interval H beside the knot. Infinite where a value of the fit overflows."""
    with mpmath.workdps(60):
        if any(abs(v) > mpmath.mpf(DBL_MAX) for v in ref.y_hat + ref.M):
            return math.inf
        worst = mpmath.mpf(0)
        for k in range(1, len(x) - 1):
            H = mpmath.mpf(max(x[k] - x[k - 1], x[k + 1] - x[k]))
            worst = max(worst, H * H * abs(ref.M[k] - mpmath.mpf(float(ref.M[k]))) / (9 * mpmath.sqrt(3)))
        return float(worst / max(abs(v) for v in y))


def _assert_matches_reference(ours, ref, x, y):
    """y_hat, and `evaluate` inside every interval, within 1e-10 * max(1, max|y|) of the 60-digit
    fit; M within 1e-10 of its largest value (or of the least double, where all are below it)."""
    scale = max(1.0, max(abs(v) for v in y))
    assert _mp_error(ours.get_y_hat(), ref.y_hat, scale) <= 1e-10
    ts = _inner_points(x)
    assert _mp_error([ours.evaluate(t) for t in ts], [ref.evaluate(t) for t in ts], scale) <= 1e-10
    with mpmath.workdps(60):
        largest = max(max(abs(m) for m in ref.M), mpmath.mpf(5e-324))
    assert _mp_error(ours.get_M(), ref.M, largest) <= 1e-10


def _spaced(spacing, values):
    return [spacing * i for i in range(len(values))], list(values)


_ISSUE_VALUES = (0.3, -1.0, 0.7, 0.1, 2.0, -0.5, 1.2, 0.0)
_SPREAD = [float(v) for v in 1e308 * np.random.default_rng(11).uniform(-1.0, 1.0, 20)]


@pytest.mark.parametrize("x, y, p", [
    (*_spaced(1e250, [1e300 * v for v in _ISSUE_VALUES]), 1.0),
    (*_spaced(1e250, [1e300 * v for v in _ISSUE_VALUES]), 1e-6),
    (*_spaced(1e215, [1e300 * v for v in _ISSUE_VALUES]), 1e6),
    (*_spaced(2.5e298, _SPREAD), 1.0),
    (*_spaced(2.5e298, _SPREAD), 0.0),
    (*_spaced(1e33, [1e-150 * v for v in _ISSUE_VALUES]), 1e-300),
], ids=["spacing 1e250, p=1", "spacing 1e250, p=1e-6", "spacing 1e215, p=1e6", "20 knots 2.5e298 apart, y to 1e308",
        "20 knots 2.5e298 apart, p=0", "p=1e-300, spacing 1e33, y=1e-150"])
def test_far_apart_knots_keep_their_second_derivatives(x, y, p):
    """The smoothing's rotations (about sqrt(p / h^3), 1e-375 at spacing 1e250) and products of
    the solve underflow although the fit is an ordinary one: its second derivatives are not 0
    and the spline is not the broken line through y_hat."""
    ours = CubicSmoothingSpline(x, y, p)
    _assert_matches_reference(ours, ReferenceSpline(x, y, p), x, y)


def test_far_apart_knots_by_the_figures():
    """Eight knots 1e250 apart, values 1e300 * v, p = 1 (the 60-digit solve)."""
    ours = CubicSmoothingSpline(*_spaced(1e250, [1e300 * v for v in _ISSUE_VALUES]), 1.0)
    assert max(abs(m) for m in ours.get_M()) == pytest.approx(1.1428443833734114e-199, rel=1e-13, abs=0)
    assert ours.evaluate(3.5e250) == pytest.approx(1.2401408450704235e300, rel=1e-13)


@pytest.mark.parametrize("p", [0.0, 1e-6, 1e-3, 1.0, 1e3, 1e6])
def test_far_apart_knots_fit_or_refuse(p):
    """Sampled: 3 to 20 knots 1e150 to 1e300 apart (each gap 0.3 to 1.7 times the spacing),
    values up to 1e308. Where rounding the 60-digit fit's second derivatives to doubles moves
    the spline by less than 1e-13 of max|y|, the fit matches it; where by more than 1e-11, or a
    value overflows, the fit is refused (the threshold, 1e-12, lies between); never a fit that
    does not match."""
    rng = np.random.default_rng(round(7 * (10 + math.log10(p))) if p else 1)
    outcomes = {"fit": 0, "refused": 0}
    for _ in range(30):
        n = int(rng.integers(3, 21))
        spacing = 10.0 ** rng.uniform(150, 300)
        x = [float(v) for v in spacing * (np.cumsum(rng.uniform(0.3, 1.7, n)) - rng.uniform(0, n))]
        y = [float(v) for v in 10.0 ** rng.uniform(0, 308) * rng.uniform(-1, 1, n)]
        ref = ReferenceSpline(x, y, p)
        moves = _rounding_moves(ref, x, y)
        try:
            ours = CubicSmoothingSpline(x, y, p)
        except RuntimeError as err:
            assert moves > 1e-13, (x, y, str(err))
            assert str(err).startswith(BREAKDOWN.format(n=n, p="")[:-1]) or (str(err) == NOT_FINITE and moves == math.inf)
            outcomes["refused"] += 1
            continue
        assert moves < 1e-11, (x, y)
        _assert_matches_reference(ours, ref, x, y)
        outcomes["fit"] += 1
    assert min(outcomes.values()) >= 5, outcomes  # the sample reaches both sides


@pytest.mark.parametrize("x, y, p, shown_p", [
    ([-1e308, 0.0, 1e308], [0, 1, 0], 1.0, "1"),                             # M about 1e-616
    (*_spaced(1e200, _ISSUE_VALUES[:5]), 1.0, "1"),                          # about 1e-400
    (*_spaced(1e160, _ISSUE_VALUES[:5]), 0.0, "0"),                          # 6.3e-320, ten bits
    (*_spaced(1e150, [1e-20 * v for v in _ISSUE_VALUES[:5]]), 1e-3, "0.001"),  # 1e-320 against y of 1e-20
], ids=["spacing 1e308", "spacing 1e200, p=1", "spacing 1e160, p=0", "spacing 1e150, y=1e-20"])
def test_second_derivatives_below_the_doubles_are_refused(x, y, p, shown_p):
    """The exact second derivatives are below what a double holds (or hold only a few bits), yet
    h^2 * M is a good part of max|y|: rounded, the spline would move by far more than 1e-12 of
    max|y|, so no double fit exists (the 60-digit solve confirms it)."""
    assert _rounding_moves(ReferenceSpline(x, y, p), x, y) > 1e-6
    with pytest.raises(RuntimeError) as err:
        CubicSmoothingSpline(x, y, p)
    assert str(err.value) == BREAKDOWN.format(n=len(x), p=shown_p)


@pytest.mark.parametrize("scale", [1.0, 2.0 ** -994], ids=["knots 1e299 apart", "knots about 1 apart"])
def test_evaluate_where_the_cubic_term_passes_the_largest_double(scale):
    """The interpolant through 1e308, -1e308, 5e-324 dips to about -1.38e308 between its knots:
    its cubic term, or the product formed before the division by 6, passes the largest double
    there although the value does not (-1.2390563931541147e308 at 0)."""
    x = [scale * v for v in (-3.701486625853394e299, -7.223853803740817e298, 5.9939304614691354e299)]
    y = [1e308, -1e308, 5e-324]
    ours, ref = CubicSmoothingSpline(x, y, 0.0), ReferenceSpline(x, y, 0.0)
    assert ours.evaluate(0.0) == pytest.approx(-1.2390563931541147e308, rel=1e-14)
    ts = list(np.linspace(x[0], x[-1], 201)) + [0.0, 1e299 * scale]
    assert all(abs(ref.evaluate(t)) < DBL_MAX for t in ts)
    assert _mp_error([ours.evaluate(t) for t in ts], [ref.evaluate(t) for t in ts], 1e308) <= 1e-14


def _formula_60(s, t):
    """The interval formula at t on the fit's own knots, y_hat and M in 60 digits, and what the
    double formula's rounding may add to it: 2^-46 of the interval's scale, its larger |y_hat|
    or the reach of its cubic term, H^2 (|M_i| + |M_j|) * 0.0642 (max |A^3 - A| / 6)."""
    x, y_hat, M = s.get_knots(), s.get_y_hat(), s.get_M()
    with mpmath.workdps(60):
        f = mpmath.mpf
        j = min(max(bisect.bisect_right(x, t), 1), len(x) - 1)
        i = j - 1
        if t <= x[0] or t >= x[-1]:
            return f(y_hat[0] if t <= x[0] else y_hat[-1]), f(0)
        H = f(x[j]) - x[i]
        A, B = (f(x[j]) - t) / H, (f(t) - x[i]) / H
        value = H * H * ((A**3 - A) * M[i] + (B**3 - B) * M[j]) / 6 + (y_hat[i] * A + y_hat[j] * B)
        scale = max(abs(f(y_hat[i])), abs(f(y_hat[j])), H * H * (abs(f(M[i])) + abs(f(M[j]))) * f("0.0642"))
        return value, scale * f(2) ** -46


# Fits whose spline lies near or past the largest double. Accepted: within 2.3 % of the refusal
# below (its cubic term up to 8.2 times the largest double) and halfway to it, both passing the
# doubles between knots. Refused: the spline certainly passes the doubles (the 60-digit solve
# reaches 1e328 to 1e520), and its double formula, whose terms are then beyond the doubles by
# more than its rounding leaves cancelled, gave +inf where the value is -1.03e299 (t =
# 9.700478783080838e22), -1.52e308 (t = 5.35348231486419e25) or -1.8e324 (t = 8.57309260607026e38).
TOP_FITS = {
    "accepted, 2.3 % below the refusal": (
        [1.724493449324072e240, 1.8336697288093004e240, 5.1457257383413386e240, 7.077471867318212e240],
        [-1.2322499535659029e308, 1.764889237017208e308, -9.405769319477998e307, 4.3747740876483057e307], 0.0, None),
    "accepted, halfway to the refusal": (
        [-8.698782602191836e106, -8.221390852805763e106, 4.6769961097850505e106, 1.564256968326697e107],
        [9.994730022052596e307, -2.1382825686036422e307, -2.3049247369888415e306, -1.7871800235898e308], 0.0, None),
    "refused, knots 5e-324 and 2 ulps apart, p=1e-300": (
        [0.0, 5e-324, 9.70047878308084e22, 9.700478783080842e22, 5.914543541678349e230],
        [-7.206905298971496e255, -DBL_MAX, 3.1340954366511275e-235, 5.069412764427704e219, -0.0], 1e-300, NOT_FINITE),
    "refused, p=1e6": (
        [2992424946192066.5, 2992424946200526.0, 5.353482314864191e25, 5.353482314864274e25],
        [-8.992038746254803e307, -5.849032643340113e307, -1.5175366116157043e308, -1.3583768513668558e308], 1e6,
        NOT_FINITE),
    "refused, p=1": (
        [18498339.467787366, 18498339.46778737, 8.573092606070261e38, 8.573092606070263e38],
        [6.332686495872764e307, -9.666213877530795e307, 7.880774045261749e307, 1.0994515447813716e308], 1.0,
        NOT_FINITE),
}


@pytest.mark.parametrize("name", list(TOP_FITS))
def test_fits_at_the_top_of_the_doubles(name):
    """An accepted fit evaluates as its interval formula does in 60 digits, to the formula's own
    rounding, and to an infinity of the value's sign beyond the largest double; a fit whose
    spline certainly passes the doubles is refused rather than evaluated at random."""
    x, y, p, refused = TOP_FITS[name]
    if refused:
        with pytest.raises(RuntimeError) as err:
            CubicSmoothingSpline(x, y, p)
        assert str(err.value) == refused
        ref = ReferenceSpline(x, y, p)
        ts = [a + (b - a) * f for a, b in zip(x, x[1:]) for f in np.linspace(0, 1, 51)]
        assert max(abs(ref.evaluate(t)) for t in ts) > DBL_MAX
        return
    s = CubicSmoothingSpline(x, y, p)
    ts = [t for a, b in zip(x, x[1:]) for t in [math.nextafter(a, b), math.nextafter(b, a), *np.linspace(a, b, 41)]]
    infinite = 0
    for t in ts:
        value, (exact, allowance) = s.evaluate(t), _formula_60(s, t)
        with mpmath.workdps(60):
            if abs(exact) > DBL_MAX + allowance:
                assert value == (math.inf if exact > 0 else -math.inf), (t, value, exact)
            elif not (math.isinf(value) and abs(exact) >= DBL_MAX - allowance and (value > 0) == (exact > 0)):
                assert abs(mpmath.mpf(value) - exact) <= allowance, (t, value, exact)
        infinite += math.isinf(value)
    assert infinite > 0  # the rows reach past the doubles


# -- knots closer than the square root of the least normal double -----------------------------

DBL_MIN = sys.float_info.min


# How far the double value may lie from the unbounded-exponent one, of the interval's scale.
KEPT_DIFFERENCE = 2.0 ** -49


def _formula(s, t, unbounded):
    """The value on the interval holding t and its cubic term, each operation as `evaluate`
    forms it: in doubles (Python's floats), or rounded to 53 bits as a double's is but with an
    exponent of unbounded range (mpmath), then rounded once to a double. The two agree wherever
    no product falls below the normal range (or past the largest double)."""
    x, y_hat, M = s.get_knots(), s.get_y_hat(), s.get_M()
    if t <= x[0] or t >= x[-1]:
        return (y_hat[0] if t <= x[0] else y_hat[-1]), 0.0
    j = bisect.bisect_right(x, t)
    i = j - 1
    H = x[j] - x[i]
    with mpmath.workprec(53):
        f = mpmath.mpf if unbounded else float
        A = (f(x[j]) - t) / H
        B = (f(t) - x[i]) / H
        bracket = (A * A * A - A) * M[i] + (B * B * B - B) * M[j]
        cubic = ((H * bracket) * H) / 6 if math.isinf(H * H) else ((f(H) * H) * bracket) / 6
        return float(cubic + (y_hat[i] * A + y_hat[j] * B)), float(cubic)


def _evaluate_transcribed(s, t):
    """`evaluate`: the double value, unless it is not finite or lies more than KEPT_DIFFERENCE
    of the interval's scale (max of |y_hat| at its ends, the unbounded value and cubic term, and
    the least normal double) from the unbounded-exponent value, which is then returned."""
    value, cubic = _formula(s, t, unbounded=True)
    double = _formula(s, t, unbounded=False)[0]
    x, y_hat = s.get_knots(), s.get_y_hat()
    j = min(max(bisect.bisect_right(x, t), 1), len(x) - 1)
    scale = max(abs(y_hat[j - 1]), abs(y_hat[j]), abs(value), abs(cubic), DBL_MIN)
    kept = math.isfinite(double) and abs(double - value) <= KEPT_DIFFERENCE * scale
    return double if kept else value


def _close_knots(rng, low, high):
    """3 to 12 knots some 10^low to 10^high apart, values small enough for second derivatives
    of about y/h^2 to stay finite."""
    n = int(rng.integers(3, 13))
    spacing = 10.0 ** rng.uniform(low, high)
    x = [float(v) for v in spacing * (np.cumsum(rng.uniform(0.3, 1.7, n)) + rng.uniform(-n, n))]
    size = 10.0 ** max(-300.0, 2 * math.log10(spacing) + rng.uniform(200, 307) - rng.uniform(0, 100))
    return x, [float(v) for v in size * rng.uniform(-1, 1, n)]


def test_close_knots_by_the_figures():
    """Four knots 1e-250 apart: H*H is 1e-500, which a double cannot hold, while the cubic term
    is a quarter of the values; the spline at h/2 is 7.5e-201 (the linear part alone, 5e-201,
    was returned)."""
    h = 1e-250
    s = CubicSmoothingSpline([0.0, h, 2 * h, 3 * h], [0.0, 1e-200, 0.0, 1e-200], 0.0)
    assert s.get_M()[1:3] == pytest.approx([-4e300, 4e300], rel=1e-15)
    assert s.evaluate(h / 2) == pytest.approx(7.5e-201, rel=1e-15, abs=0)
    assert s.evaluate(1.5 * h) == pytest.approx(5e-201, rel=1e-15, abs=0)


def _moves(ours, ref, x):
    """How far the difference of our second derivatives from the 60-digit ones moves the spline
    (H^2 |dM| / (9 sqrt 3) on the wider interval beside each knot)."""
    with mpmath.workdps(60):
        worst = mpmath.mpf(0)
        for k in range(1, len(x) - 1):
            H = mpmath.mpf(max(x[k] - x[k - 1], x[k + 1] - x[k]))
            worst = max(worst, H * H * abs(mpmath.mpf(ours.get_M()[k]) - ref.M[k]) / (9 * mpmath.sqrt(3)))
        return worst


@pytest.mark.parametrize("p", [0.0, 1e-300, 1.0, 1e6])
def test_close_knots_match_extended_precision(p):
    """Sampled: knots 1e-300 to 1e-150 apart, values down to 1e-300 or so. y_hat, and `evaluate`
    at 1, 30, 50 and 90 % of each interval, within 1e-14 of max|y| of the 60-digit solve, and
    M within what moves the spline by as much; measured against max|y| itself, as small as the
    values are. With p > 0 the fit is all but straight (p against h^3, its M below the normal
    range), so these rows guard the fit; those at p = 0 the cubic term, which was lost below
    spacings of 1.5e-154."""
    rng = np.random.default_rng([0.0, 1e-300, 1.0, 1e6].index(p) + 2)
    for _ in range(25):
        x, y = _close_knots(rng, -300, -150)
        ours, ref = CubicSmoothingSpline(x, y, p), ReferenceSpline(x, y, p)
        scale = max(abs(v) for v in y)
        assert _mp_error(ours.get_y_hat(), ref.y_hat, scale) <= 1e-14
        ts = [a + (b - a) * f for a, b in zip(x, x[1:]) for f in (0.01, 0.3, 0.5, 0.9)]
        assert _mp_error([ours.evaluate(t) for t in ts], [ref.evaluate(t) for t in ts], scale) <= 1e-14, (x, y)
        assert _moves(ours, ref, x) <= 1e-14 * scale


def _ordinary_knots(rng):
    n = int(rng.integers(3, 13))
    x = [float(v) for v in 10.0 ** rng.uniform(-6, 6) * (np.cumsum(rng.uniform(0.3, 1.7, n)) - rng.uniform(0, n))]
    return x, [float(v) for v in 10.0 ** rng.uniform(-8, 8) * rng.uniform(-1, 1, n)]


def _far_knots(rng):
    n = int(rng.integers(3, 13))
    x = [float(v) for v in 10.0 ** rng.uniform(150, 300) * (np.cumsum(rng.uniform(0.3, 1.7, n)) - rng.uniform(0, n))]
    return x, [float(v) for v in 10.0 ** rng.uniform(0, 308) * rng.uniform(-1, 1, n)]


@pytest.mark.parametrize("make", [_ordinary_knots, _far_knots, lambda rng: _close_knots(rng, -323, -150)],
                         ids=["ordinary spacings", "far apart", "close"])
def test_evaluate_keeps_the_double_formula_unless_a_loss_below_the_normal_range_moves_it(make):
    """Bit for bit, at knots, beside them (one ulp in, 1e-9 of the interval in) and inside: where
    no product of the double formula leaves the normal range this is the plain double result,
    so those values keep their bits; elsewhere it stays that result unless it lies more than a
    few ulps of the interval's scale from the result as if the exponent had no bounds, which
    replaces it. Spacings past 1.34e154 form ((H bracket) H) / 6, values near the largest double
    included."""
    rng = np.random.default_rng(5)
    fits = replaced = 0
    for _ in range(60):
        x, y = make(rng)
        try:
            s = CubicSmoothingSpline(x, y, float(rng.choice([0.0, 1e-6, 1.0])))
        except (RuntimeError, ValueError):
            continue  # refused, or knots that rounded together
        fits += 1
        for a, b in zip(x, x[1:]):
            for t in (a, math.nextafter(a, b), math.nextafter(b, a), a + (b - a) * 1e-9, a + (b - a) * 0.37):
                value, want = s.evaluate(t), _evaluate_transcribed(s, t)
                assert value.hex() == want.hex() or value == want == 0.0, (x, y, t)  # mpmath has no -0
                replaced += value != _formula(s, t, unbounded=False)[0]
    assert fits >= 20
    assert (replaced > 0) == (make is not _ordinary_knots)  # the others reach the wide value


@pytest.mark.parametrize("x, y, t, kept", [
    # M is some 3e-320, so (A^3 - A) M keeps a dozen bits; H^2/6 times what it drops is at most
    # 4e75, two ulps of the value (1e91). That is within 0.05 ulp of the exact formula, the
    # unbounded-exponent value 0.95 ulp off.
    ([0.0, 1e200, 2e200, 3e200], [0.0, 1e92, 2e92 + 1e80, 3e92], 1e199, "0x1.3a2e965b9cf91p+302"),
    # The same at spacings of 1e250: 0.91 ulp off, the unbounded-exponent value 0.09.
    ([0.0, 1e250, 2e250, 3e250], [0.0, 1e192, 2e192 + 1e180, 3e192], 2.5e249, "0x1.c0e1ef1a7195bp+635"),
])
def test_a_negligible_loss_below_the_normal_range_keeps_the_double_value(x, y, t, kept):
    """Far-apart knots with second derivatives below the normal range: a product of the double
    formula underflows, but the value it gives was within an ulp and keeps its bits."""
    s = CubicSmoothingSpline(x, y, 0.0)
    assert 0.0 < max(abs(m) for m in s.get_M()) < DBL_MIN
    assert _formula(s, t, unbounded=True)[0] != float.fromhex(kept)
    assert s.evaluate(t).hex() == kept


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
