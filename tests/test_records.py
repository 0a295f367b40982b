"""Record functions: horner, lagrange_interpolate, the Chebyshev record, series and bulk
functions, and their nested-sequence conversions."""

import math
import random

import pytest
from jplephem.spk import SPK
from numpy.polynomial import polynomial as nppoly
from scipy.interpolate import BarycentricInterpolator

import _tovra_native as native
from test_chebyshev import (AVX2, avx2_values_derivatives, hexes, portable_values,
                            portable_values_derivatives, random_series)


def lagrange_transcription(xs, ys, x):
    result = 0.0
    for i in range(len(xs)):
        term = ys[i]
        for j in range(len(xs)):
            if j != i:
                term = term * ((x - xs[j]) / (xs[i] - xs[j]))
        result = result + term
    return result


def derivative_order(components):
    return avx2_values_derivatives if (components == 3 and AVX2) else portable_values_derivatives


def random_records(rng, records, components, n):
    """Records in descending storage, and the same as c_0 ... c_{n-1} series."""
    series = [random_series(rng, components, n) for _ in range(records)]
    stored = [[list(reversed(c)) for c in record] for record in series]
    return stored, series


# --- horner and lagrange_interpolate -------------------------------------------------------------


@pytest.mark.parametrize("n", range(1, 21))
def test_horner_is_numpy_polyval_bit_for_bit(n):
    rng = random.Random(n)
    coeffs = [rng.uniform(-10.0, 10.0) for _ in range(n)]
    for x in [rng.uniform(-3.0, 3.0) for _ in range(10)] + [0.0, -0.0, 1.0]:
        assert native.horner(coeffs, x).hex() == float(nppoly.polyval(x, coeffs)).hex()


@pytest.mark.parametrize("coeffs,x,expected", [
    ([1, 2, 3], 2.0, 17.0),
    ([5], 1e300, 5.0),
    ((1, 2.5, True), 2, 1.0 + 2 * 2.5 + 4.0),
])
def test_horner_cases(coeffs, x, expected):
    assert native.horner(coeffs, x) == expected


@pytest.mark.parametrize("x", [math.inf, -math.inf, math.nan])
def test_horner_non_finite_argument_is_nan(x):
    assert math.isnan(native.horner([5.0], x))


@pytest.mark.parametrize("n", range(1, 12))
def test_lagrange_bit_for_bit_and_against_scipy(n):
    rng = random.Random(100 + n)
    xs = sorted(rng.uniform(-5.0, 5.0) for _ in range(n))
    ys = [rng.uniform(-2.0, 2.0) for _ in range(n)]
    oracle = BarycentricInterpolator(xs, ys) if n > 1 else (lambda x: ys[0])
    for x in [rng.uniform(-5.0, 5.0) for _ in range(10)]:
        got = native.lagrange_interpolate(xs, ys, x)
        assert got.hex() == lagrange_transcription(xs, ys, x).hex()
        assert got == pytest.approx(float(oracle(x)), rel=1e-9, abs=1e-9 * max(map(abs, ys)))


def test_lagrange_cases():
    assert native.lagrange_interpolate([0, 1, 2], [0, 1, 4], 3.0) == 9.0
    assert not math.isfinite(native.lagrange_interpolate([0.0, 1.0, 1.0], [0.0, 1.0, 2.0], 0.5))


# --- Chebyshev record functions ------------------------------------------------------------------


@pytest.mark.parametrize("n", [1, 2, 7, 13, 20])
@pytest.mark.parametrize("components", [1, 3, 6])
def test_series_record_functions_bit_for_bit(n, components):
    rng = random.Random(17 * n + components)
    stored, series = random_records(rng, 4, components, n)
    derivative = derivative_order(components)
    for index in range(4):
        x = rng.uniform(-1.0, 1.0)
        scale = rng.uniform(0.1, 10.0)
        # Value-only functions use the portable order whatever the component count.
        assert hexes(native.spk_chebyshev_series_record(stored, index, x)) == hexes(
            portable_values(c, x) for c in series[index])
        values, rates = native.spk_chebyshev_series_record_with_derivative(stored, index, x, scale)
        expected = [derivative(c, x) for c in series[index]]
        assert hexes(values) == hexes(v for v, _ in expected)
        assert hexes(rates) == hexes(d * scale for _, d in expected)


@pytest.mark.parametrize("n", [1, 5, 13])
@pytest.mark.parametrize("components", [2, 3, 6])
def test_bulk_evaluate_bit_for_bit(n, components):
    rng = random.Random(23 * n + components)
    stored, series = random_records(rng, 5, components, n)
    indices = [rng.randrange(5) for _ in range(40)]
    s_values = [rng.uniform(-1.0, 1.0) for _ in indices]
    scales = [rng.uniform(0.1, 10.0) for _ in indices]

    values, rates = native.spk_chebyshev_series_bulk_evaluate(stored, indices, s_values, scales,
                                                              False)
    assert rates is None
    assert [hexes(row) for row in values] == [
        hexes(portable_values(c, x) for c in series[k]) for k, x in zip(indices, s_values)]

    derivative = derivative_order(components)
    values, rates = native.spk_chebyshev_series_bulk_evaluate(stored, indices, s_values, scales,
                                                              True)
    expected = [[derivative(c, x) for c in series[k]] for k, x in zip(indices, s_values)]
    assert [hexes(row) for row in values] == [hexes(v for v, _ in row) for row in expected]
    assert [hexes(row) for row in rates] == [
        hexes(d * scale for _, d in row) for row, scale in zip(expected, scales)]


def test_record_cases():
    record = [[1, 0, 0], [0, 1, 0]]
    assert native.spk_chebyshev_record(record, 0.5) == [-0.5, 0.5]
    assert native.spk_chebyshev_record_with_derivative(record, 0.5, 10.0) == ([-0.5, 0.5],
                                                                               [20.0, 10.0])
    series = [record, [[0, 0, 2], [0, 0, 3]]]
    assert native.spk_chebyshev_series_record(series, 1, 0.5) == [2.0, 3.0]
    assert native.spk_chebyshev_series_record_with_derivative(series, 0, 0.5, 10.0) == (
        [-0.5, 0.5], [20.0, 10.0])
    assert native.spk_chebyshev_series_bulk_evaluate(series, [1, 0], [0.5, 0.5], [1, 10], True) == (
        [[2.0, 3.0], [-0.5, 0.5]], [[0.0, 0.0], [20.0, 10.0]])


# --- errors --------------------------------------------------------------------------------------

GOOD3 = [[[1.0, 2.0], [3.0, 4.0]], [[5.0, 6.0], [7.0, 8.0]]]


@pytest.mark.parametrize("call,message", [
    (lambda: native.horner([], 1.0), "Horner coefficients cannot be empty"),
    (lambda: native.lagrange_interpolate([], [1.0], 1.0), "Lagrange x points cannot be empty"),
    (lambda: native.lagrange_interpolate([1.0], [], 1.0), "Lagrange y points cannot be empty"),
    (lambda: native.lagrange_interpolate([], [], 1.0), "Lagrange x points cannot be empty"),
    (lambda: native.lagrange_interpolate([0, 1, 2], [0, 1], 1.0),
     "Lagrange points must have same size"),
    (lambda: native.spk_chebyshev_record([], 0.0), "Evaluator coefficients cannot be empty"),
    (lambda: native.spk_chebyshev_record([[]], 0.0), "Evaluator coefficients rows cannot be empty"),
    (lambda: native.spk_chebyshev_record([[1.0, 2.0], [1.0]], 0.0),
     "Evaluator coefficients rows must have consistent length"),
    (lambda: native.spk_chebyshev_record_with_derivative([[1.0], []], 0.0, 1.0),
     "Evaluator coefficients rows must have consistent length"),
    (lambda: native.spk_chebyshev_series_record([], 0, 0.0),
     "Series evaluator coefficients cannot be empty"),
    (lambda: native.spk_chebyshev_series_record([[]], 0, 0.0),
     "Series evaluator coefficients inner dimensions cannot be empty"),
    (lambda: native.spk_chebyshev_series_record([[[]]], 0, 0.0),
     "Series evaluator coefficients innermost dimension cannot be empty"),
    (lambda: native.spk_chebyshev_series_record([[[1.0]], [[1.0], [2.0]]], 0, 0.0),
     "Series evaluator coefficients mid dimensions must have consistent length"),
    (lambda: native.spk_chebyshev_series_record([[[1.0, 2.0], [1.0]]], 0, 0.0),
     "Series evaluator coefficients inner dimensions must have consistent length"),
    (lambda: native.spk_chebyshev_series_record_with_derivative([[[1.0], [1.0, 2.0]]], 0, 0.0, 1.0),
     "Series evaluator coefficients inner dimensions must have consistent length"),
    (lambda: native.spk_chebyshev_series_record(GOOD3, -1, 0.0),
     "Series evaluator record index is out of range"),
    (lambda: native.spk_chebyshev_series_record(GOOD3, 2, 0.0),
     "Series evaluator record index is out of range"),
    (lambda: native.spk_chebyshev_series_record_with_derivative(GOOD3, 2, 0.0, 1.0),
     "Series evaluator record index is out of range"),
    (lambda: native.spk_chebyshev_series_bulk_evaluate([], [0], [0.0], [1.0], True),
     "Bulk evaluator coefficients cannot be empty"),
    (lambda: native.spk_chebyshev_series_bulk_evaluate([[[1.0]], [[1.0, 2.0]]], [0], [0.0], [1.0],
                                                       True),
     "Bulk evaluator coefficients inner dimensions must have consistent length"),
    (lambda: native.spk_chebyshev_series_bulk_evaluate(GOOD3, [], [], [], True),
     "Bulk evaluator record indices cannot be empty"),
    (lambda: native.spk_chebyshev_series_bulk_evaluate(GOOD3, [0], [], [1.0], False),
     "Bulk evaluator s values cannot be empty"),
    (lambda: native.spk_chebyshev_series_bulk_evaluate(GOOD3, [0], [0.0], [], False),
     "Bulk evaluator derivative scales cannot be empty"),
    (lambda: native.spk_chebyshev_series_bulk_evaluate(GOOD3, [0, 1, 0], [0.0, 0.1], [1.0] * 3,
                                                       True),
     "Bulk evaluator workload arrays must have matching length"),
    (lambda: native.spk_chebyshev_series_bulk_evaluate(GOOD3, [0, 1], [0.0, 0.1], [1.0], False),
     "Bulk evaluator workload arrays must have matching length"),
    (lambda: native.spk_chebyshev_series_bulk_evaluate(GOOD3, [0, 1, 2], [0.0] * 3, [1.0] * 3,
                                                       False),
     "Bulk evaluator record index is out of range"),
    (lambda: native.spk_chebyshev_series_bulk_evaluate(GOOD3, [-1, 0], [0.0] * 2, [1.0] * 2, True),
     "Bulk evaluator record index is out of range"),
])
def test_runtime_errors(call, message):
    with pytest.raises(RuntimeError) as err:
        call()
    assert type(err.value) is RuntimeError
    assert str(err.value) == message


@pytest.mark.parametrize("call", [
    lambda: native.horner([1.0, "2"], 1.0),
    lambda: native.spk_chebyshev_record([[1.0, None]], 0.0),
    lambda: native.spk_chebyshev_series_record([[[1.0, "x"]]], 0, 0.0),
    lambda: native.spk_chebyshev_series_bulk_evaluate(GOOD3, [0.0], [0.0], [1.0], True),
    lambda: native.spk_chebyshev_series_bulk_evaluate(GOOD3, [2**31], [0.0], [1.0], True),
    lambda: native.spk_chebyshev_series_bulk_evaluate(GOOD3, ["0"], [0.0], [1.0], True),
])
def test_items_that_do_not_convert_raise_runtime_error(call):
    with pytest.raises(RuntimeError):
        call()


@pytest.mark.parametrize("call", [
    lambda: native.horner(5.0, 1.0),
    lambda: native.horner(x for x in [1.0]),
    lambda: native.horner({1.0: 2.0}, 1.0),
    lambda: native.spk_chebyshev_record([[1.0]], "0.5"),
    lambda: native.spk_chebyshev_series_record(GOOD3, 0.0, 0.0),
    lambda: native.spk_chebyshev_series_record(GOOD3, 2**31, 0.0),
    lambda: native.spk_chebyshev_series_bulk_evaluate(GOOD3, 0, [0.0], [1.0], True),
    lambda: native.horner([1.0], x=1.0, y=2.0),
])
def test_arguments_that_do_not_match_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_a_failed_bulk_call_can_be_repeated():
    with pytest.raises(RuntimeError):
        native.spk_chebyshev_series_bulk_evaluate(GOOD3, [0, 5], [0.0] * 2, [1.0] * 2, True)
    assert native.spk_chebyshev_series_bulk_evaluate(GOOD3, [1], [1.0], [2.0], True) == (
        [[11.0, 15.0]], [[10.0, 14.0]])


def test_keyword_arguments_use_the_registered_names():
    assert native.spk_chebyshev_series_bulk_evaluate(
        coeff_series=GOOD3, record_indices=[1], s_values=[1.0], derivative_scales=[2.0],
        need_rates=False) == ([[11.0, 15.0]], None)
    assert native.horner(coeffs=[1.0, 1.0], x=2.0) == 3.0
    assert native.lagrange_interpolate(x_pts=[0.0, 1.0], y_pts=[0.0, 1.0], x=0.5) == 0.5


def test_bulk_evaluate_over_a_real_segment_matches_jplephem(data_path):
    kernel = SPK.open(str(data_path("de430-2015-03-02.bsp")))
    try:
        segment = kernel[3, 301]
        init_jd, intlen_days, c = segment.load_array()
        components, records, n = c.shape
        coeff_series = [[[float(c[j, r, k]) for k in reversed(range(n))]
                         for j in range(components)] for r in range(records)]
        rng = random.Random(301)
        epochs = [init_jd + rng.uniform(0.0, records * intlen_days) for _ in range(200)]
        indices = [min(int((jd - init_jd) // intlen_days), records - 1) for jd in epochs]
        s_values = [2.0 * (jd - init_jd - k * intlen_days) / intlen_days - 1.0
                    for jd, k in zip(epochs, indices)]
        scales = [2.0 / intlen_days] * len(epochs)
        values, rates = native.spk_chebyshev_series_bulk_evaluate(coeff_series, indices,
                                                                  s_values, scales, True)
        for jd, value, rate in zip(epochs, values, rates):
            position, velocity = segment.compute_and_differentiate(jd)
            assert max(abs(a - b) for a, b in zip(value, position)) <= 1e-8
            assert max(abs(a - b) for a, b in zip(rate, velocity)) <= 1e-8
    finally:
        kernel.close()
