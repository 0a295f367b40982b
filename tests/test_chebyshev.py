"""Clenshaw kernels through their Python entry points, and ChebyshevEvaluator.

Paths reached from Python: a three-component ChebyshevEvaluator takes the AVX2 value path on an
AVX2 processor, other component counts the portable one; the record functions give the portable
value path for any series count and the dispatching derivative kernel (AVX2 for three series).
"""

import math
import pathlib
import random

import numpy as np
import pytest
from jplephem.spk import SPK
from numpy.polynomial import chebyshev as npcheb

import _tovra_native as native

EPS = 2.0**-52
AVX2 = native._runtime_avx2_available()


# --- transcriptions of the four recurrences; c is c_0 ... c_{n-1} -----------------------------


def portable_values(c, x):
    b1 = b2 = 0.0
    for k in range(len(c) - 1, 0, -1):
        b1, b2 = ((2.0 * x) * b1 + c[k]) - b2, b1
    return (x * b1 + c[0]) - b2


def portable_values_derivatives(c, x):
    b1 = b2 = d1 = d2 = 0.0
    for k in range(len(c) - 1, 0, -1):
        d = (b1 + b1) + (((2.0 * x) * d1) - d2)
        b = ((2.0 * x) * b1 + c[k]) - b2
        b1, b2, d1, d2 = b, b1, d, d1
    return (x * b1 + c[0]) - b2, (d1 * x + b1) - d2


def avx2_values(c, x):
    b1 = b2 = 0.0
    for k in range(len(c) - 1, 0, -1):
        b1, b2 = (((2.0 * x) * b1) - b2) + c[k], b1
    return ((x * b1) - b2) + c[0]


def avx2_values_derivatives(c, x):
    b1 = b2 = d1 = d2 = 0.0
    for k in range(len(c) - 1, 0, -1):
        d = (b1 + b1) + (((2.0 * x) * d1) - d2)
        b = (((2.0 * x) * b1) - b2) + c[k]
        b1, b2, d1, d2 = b, b1, d, d1
    return ((x * b1) - b2) + c[0], b1 + ((x * d1) - d2)


def hexes(values):
    return [float(v).hex() for v in values]


def random_series(rng, count, n):
    """`count` series of n coefficients c_0 ... c_{n-1}, decaying like an ephemeris record."""
    return [[rng.uniform(-1.0, 1.0) * 10.0 ** (6 - k / 2) for k in range(n)] for _ in range(count)]


CASES = [(n, seed) for n in range(1, 21) for seed in range(3)]


# --- bit-exact against the transcriptions ------------------------------------------------------


@pytest.mark.parametrize("n,seed", CASES)
@pytest.mark.parametrize("components", [1, 2, 3, 4, 6])
def test_evaluator_follows_its_path_order_bit_for_bit(n, seed, components):
    rng = random.Random(1000 * n + seed)
    series = random_series(rng, components, n)
    intlen = 172800.0
    records = 2
    stored = [c for _ in range(records) for s in series for c in reversed(s)]
    ev = native.ChebyshevEvaluator(-3600.0, intlen, records, components, n, stored)
    three_on_avx2 = components == 3 and AVX2
    recurrence = avx2_values if three_on_avx2 else portable_values
    for _ in range(8):
        t = 2451545.0 + rng.uniform(-0.04, 3.9)
        x = ((t + (-2451545.0)) * 86400.0) - (-3600.0)
        k = min(math.floor(x / intlen), records - 1)
        s = 2.0 * ((x - k * intlen) / intlen) - 1.0
        expected = [recurrence(c, s) for c in series] + [0.0] * (6 - components)
        assert hexes(ev.evaluate(t)) == hexes(expected)


@pytest.mark.parametrize("n,seed", CASES)
@pytest.mark.parametrize("count", [1, 2, 3, 5])
def test_record_functions_follow_their_path_order_bit_for_bit(n, seed, count):
    rng = random.Random(7919 * n + seed)
    series = random_series(rng, count, n)
    record = [list(reversed(s)) for s in series]
    derivative = avx2_values_derivatives if (count == 3 and AVX2) else portable_values_derivatives
    for _ in range(8):
        x = rng.uniform(-1.0, 1.0)
        scale = rng.uniform(0.5, 4.0)
        assert hexes(native.spk_chebyshev_record(record, x)) == hexes(
            portable_values(c, x) for c in series)
        values, rates = native.spk_chebyshev_record_with_derivative(record, x, scale)
        expected = [derivative(c, x) for c in series]
        assert hexes(values) == hexes(v for v, _ in expected)
        assert hexes(rates) == hexes(d * scale for _, d in expected)


def test_avx2_query_matches_the_processor_flags():
    cpuinfo = pathlib.Path("/proc/cpuinfo")
    if not cpuinfo.exists():
        pytest.skip("no /proc/cpuinfo")
    flags = next(line for line in cpuinfo.read_text().splitlines() if line.startswith("flags"))
    assert native._runtime_avx2_available() is ("avx2" in flags.split())


# --- against numpy within the Clenshaw rounding bound -------------------------------------------


@pytest.mark.parametrize("n,seed", CASES)
def test_values_and_derivatives_match_numpy(n, seed):
    rng = random.Random(31 * n + seed)
    for count in (3, 4):
        series = random_series(rng, count, n)
        record = [list(reversed(s)) for s in series]
        for _ in range(6):
            x = rng.uniform(-1.0, 1.0)
            portable = native.spk_chebyshev_record(record, x)
            values, rates = native.spk_chebyshev_record_with_derivative(record, x, 1.0)
            for c, v_portable, v, d in zip(series, portable, values, rates):
                # Clenshaw rounding scales with the coefficients, not with the result.
                value_bound = 16 * EPS * sum(abs(ck) for ck in c)
                derivative_bound = 16 * EPS * sum(k * k * abs(ck) for k, ck in enumerate(c))
                expected_value = npcheb.chebval(x, c)
                expected_derivative = npcheb.chebval(x, npcheb.chebder(c)) if n > 1 else 0.0
                assert abs(v_portable - expected_value) <= value_bound
                assert abs(v - expected_value) <= value_bound
                assert abs(d - expected_derivative) <= derivative_bound


# --- edge cases ---------------------------------------------------------------------------------


@pytest.mark.parametrize("count", [1, 3])
def test_second_degree_term_at_one_half(count):
    record = [[1.0, 0.0, 0.0]] * count
    assert native.spk_chebyshev_record(record, 0.5) == [-0.5] * count
    assert native.spk_chebyshev_record_with_derivative(record, 0.5, 1.0) == (
        [-0.5] * count, [2.0] * count)


@pytest.mark.parametrize("count", [1, 3])
@pytest.mark.parametrize("x", [-1.0, 0.25, 1.0, 1e300])
def test_single_coefficient_is_constant(count, x):
    record = [[7.0]] * count
    assert native.spk_chebyshev_record(record, x) == [7.0] * count
    assert native.spk_chebyshev_record_with_derivative(record, x, 3.0) == (
        [7.0] * count, [0.0] * count)


@pytest.mark.parametrize("count", [1, 3])
@pytest.mark.parametrize("x", [math.inf, -math.inf, math.nan])
def test_single_coefficient_at_non_finite_argument_is_nan(count, x):
    record = [[7.0]] * count
    assert all(math.isnan(v) for v in native.spk_chebyshev_record(record, x))
    values, rates = native.spk_chebyshev_record_with_derivative(record, x, 1.0)
    assert all(math.isnan(v) for v in values + rates)


def test_argument_is_used_outside_the_unit_interval():
    c = [0.5, -2.0, 3.0, 0.25]
    record = [list(reversed(c))] * 4
    x = 3.5
    assert native.spk_chebyshev_record(record, x)[0] == pytest.approx(npcheb.chebval(x, c),
                                                                      rel=1e-14)


# --- ChebyshevEvaluator --------------------------------------------------------------------------


def small_evaluator():
    return native.ChebyshevEvaluator(0.0, 86400.0, 2, 3, 1, [1, 2, 3, 4, 5, 6])


@pytest.mark.parametrize("jd,expected", [
    (2451545.0, [1, 2, 3, 0, 0, 0]),
    (2451545.5, [1, 2, 3, 0, 0, 0]),
    (2451546.5, [4, 5, 6, 0, 0, 0]),
    (2451547.0, [4, 5, 6, 0, 0, 0]),
])
def test_evaluator_picks_the_record(jd, expected):
    assert small_evaluator().evaluate(jd) == expected


def test_evaluator_end_of_coverage_is_the_last_record_at_one():
    # T_1 in the second record: its value is s itself.
    ev = native.ChebyshevEvaluator(0.0, 86400.0, 2, 1, 2, [0.0, 0.0, 1.0, 0.0])
    assert ev.evaluate(2451547.0)[0] == 1.0
    assert ev.evaluate(2451546.0)[0] == -1.0
    assert ev.evaluate(2451545.0)[0] == 0.0


def test_evaluator_batch_matches_single_evaluations():
    ev = native.ChebyshevEvaluator(0.0, 86400.0, 2, 6, 3, [float(i) for i in range(36)])
    epochs = [2451545.0, 2451545.3, 2451546.7, 2451547.0]
    assert ev.evaluate_batch(epochs) == [ev.evaluate(t) for t in epochs]


def test_evaluator_is_an_ievaluator():
    ev = small_evaluator()
    assert isinstance(ev, native.IEvaluator)
    assert native.ChebyshevEvaluator.__bases__ == (native.IEvaluator,)
    with pytest.raises(AttributeError):
        ev.anything = 1


VALID = dict(init=0.0, intlen=86400.0, records=2, components=3, n=1,
             coefficients=[1.0, 2.0, 3.0, 4.0, 5.0, 6.0])


@pytest.mark.parametrize("changes,reason", [
    (dict(components=7, records=0, n=0, coefficients=[]),
     ": component count exceeds the six-value result vessel"),
    (dict(intlen=0.0), ": init and interval must be finite with interval > 0"),
    (dict(intlen=-1.0), ": init and interval must be finite with interval > 0"),
    (dict(intlen=math.nan), ": init and interval must be finite with interval > 0"),
    (dict(intlen=math.inf), ": init and interval must be finite with interval > 0"),
    (dict(init=math.inf, components=7), ": init and interval must be finite with interval > 0"),
    (dict(records=0, coefficients=[]), ": invalid payload dimensions"),
    (dict(components=0, coefficients=[]), ": invalid payload dimensions"),
    (dict(n=0, coefficients=[]), ": invalid payload dimensions"),
    (dict(records=2**63, components=2), ": invalid payload dimensions"),
    (dict(records=2**62, components=2, n=4), ": invalid payload dimensions"),
    (dict(coefficients=[1.0, 2.0, 3.0, 4.0, 5.0]),
     ": coefficient payload size does not match dimensions"),
    (dict(coefficients=[1.0, 2.0, math.nan, 4.0, 5.0, 6.0]), ": coefficients must be finite"),
    (dict(coefficients=[1.0, 2.0, 3.0, 4.0, 5.0, -math.inf]), ": coefficients must be finite"),
])
def test_constructor_errors(changes, reason):
    a = {**VALID, **changes}
    with pytest.raises(ValueError) as err:
        native.ChebyshevEvaluator(a["init"], a["intlen"], a["records"], a["components"], a["n"],
                                  a["coefficients"])
    assert str(err.value) == "ChebyshevEvaluator" + reason


@pytest.mark.parametrize("jd,message", [
    (2451547.0 + 1e-7, "ChebyshevEvaluator epoch is outside payload coverage"),
    (2451545.0 - 1e-7, "ChebyshevEvaluator epoch is outside payload coverage"),
    (1e306, "ChebyshevEvaluator epoch is outside payload coverage"),
    (math.nan, "native evaluator epoch must be finite"),
    (math.inf, "native evaluator epoch must be finite"),
])
def test_evaluate_errors(jd, message):
    with pytest.raises(ValueError) as err:
        small_evaluator().evaluate(jd)
    assert str(err.value) == message


def test_overflowing_coverage_refuses_an_infinite_offset():
    """record_count * intlen = 1e309 is +inf: an epoch whose offset overflows too must fail the
    coverage test instead of yielding NaN; finite offsets evaluate as before."""
    coefficients = [float(k + 1) for k in range(20)]  # record r: c1 = 2r + 1, c0 = 2r + 2
    ev = native.ChebyshevEvaluator(0.0, 1e308, 10, 1, 2, coefficients)
    for jd in (1.7e308, 2.1e303):
        with pytest.raises(ValueError, match="^ChebyshevEvaluator epoch is outside payload coverage$"):
            ev.evaluate(jd)
    for jd in (2451545.0, 1e300, 2e303):
        x = (jd + -2451545.0) * 86400.0
        k = math.floor(x / 1e308)
        s = 2.0 * ((x - k * 1e308) / 1e308) - 1.0
        assert ev.evaluate(jd) == [s * coefficients[2 * k] + coefficients[2 * k + 1], 0.0, 0.0, 0.0, 0.0, 0.0]


@pytest.mark.parametrize("args,kwargs", [
    ((0.0, 86400.0, -2, 3, 1, [1.0] * 6), {}),
    ((0.0, 86400.0, 2, 3, 1.0, [1.0] * 6), {}),
    ((0.0, 86400.0, 2, 3, 1, 5.0), {}),
    ((0.0, 86400.0, 2, 3, 1), {"coefficients": [1.0] * 6}),
])
def test_constructor_signature_mismatch_is_type_error(args, kwargs):
    with pytest.raises(TypeError):
        native.ChebyshevEvaluator(*args, **kwargs)


def test_constructor_converts_any_sequence_of_numbers():
    ev = native.ChebyshevEvaluator(0, 86400, 2, 3, 1, (1, 2.0, True, 4, 5, np.float64(6)))
    assert ev.evaluate(2451545.0) == [1.0, 2.0, 1.0, 0.0, 0.0, 0.0]


@pytest.mark.parametrize("center,target", [(3, 301), (0, 1), (0, 5), (0, 10)])
def test_evaluator_over_a_real_segment_matches_jplephem(data_path, center, target):
    kernel = SPK.open(str(data_path("de430-2015-03-02.bsp")))
    try:
        segment = kernel[center, target]
        init_jd, intlen_days, c = segment.load_array()  # components x records x (degree 0 first)
        components, records, n = c.shape
        stored = [float(c[j, r, n - 1 - k])
                  for r in range(records) for j in range(components) for k in range(n)]
        ev = native.ChebyshevEvaluator((init_jd - 2451545.0) * 86400.0, intlen_days * 86400.0,
                                       records, components, n, stored)
        rng = random.Random(target)
        # The Clenshaw bound on the coefficients, with room for the two time normalisations.
        bound = 16 * EPS * float(np.abs(c).sum(axis=2).max()) + 1e-9
        for _ in range(50):
            jd = init_jd + rng.uniform(0.0, records * intlen_days)
            expected = segment.compute(jd)
            assert max(abs(a - b) for a, b in zip(ev.evaluate(jd)[:3], expected)) <= bound
    finally:
        kernel.close()
