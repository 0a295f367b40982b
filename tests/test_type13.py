"""Type-13 Hermite window: spk_type13_record, Type13Evaluator and its alias LagrangeEvaluator."""

import math
import random

import pytest
from scipy.interpolate import KroghInterpolator

import _tovra_native as native

J2000 = 2451545.0


def seconds(jd):
    return (jd + (-2451545.0)) * 86400.0


def hermite_table(taus, positions, velocities, w):
    """The window polynomial from the full table of divided differences, order by order."""
    z = [t for t in taus for _ in range(2)]
    q = [p for p in positions for _ in range(2)]
    m_count = len(z)
    prev = [velocities[m // 2] if m % 2 == 0 else (q[m + 1] - q[m]) / (z[m + 1] - z[m])
            for m in range(m_count - 1)]
    a = [q[0], prev[0]]
    for r in range(2, m_count):
        prev = [(prev[m + 1] - prev[m]) / (z[m + r] - z[m]) for m in range(m_count - r)]
        a.append(prev[0])
    p = (w - z[m_count - 2]) * a[m_count - 1] + a[m_count - 2]
    dp = a[m_count - 1]
    for r in range(m_count - 3, -1, -1):
        h = w - z[r]
        dp, p = h * dp + p, h * p + a[r]
    return p, dp * 86400.0


def orbit_data(rng, count):
    """Unequally spaced epochs and a smooth orbit-like state (km, km/s), component rows."""
    epochs = [J2000 - 10.0]
    for _ in range(count - 1):
        epochs.append(epochs[-1] + rng.uniform(0.5, 3.0))
    omega = 2.0 * math.pi / (365.25 * 86400.0)
    radius = 1.5e8
    rows = [[], [], [], [], [], []]
    for jd in epochs:
        t = seconds(jd)
        rows[0].append(radius * math.cos(omega * t) + rng.uniform(-1.0, 1.0))
        rows[1].append(radius * math.sin(omega * t) + rng.uniform(-1.0, 1.0))
        rows[2].append(0.4 * radius * math.sin(omega * t))
        rows[3].append(-radius * omega * math.sin(omega * t) + rng.uniform(-1e-6, 1e-6))
        rows[4].append(radius * omega * math.cos(omega * t))
        rows[5].append(0.4 * radius * omega * math.cos(omega * t))
    return epochs, rows


def window_start(epochs, window, jd):
    i0 = next((i for i, e in enumerate(epochs) if not e < jd), len(epochs))
    start = i0 - window // 2
    if max(start, 0) + window > len(epochs):
        start = len(epochs) - window
    return max(start, 0)


def norm(v):
    return math.sqrt(sum(x * x for x in v))


# --- against scipy's Krogh interpolator with repeated nodes --------------------------------------


# Krogh's own rounding on nodes of order 1e6 s grows past 1e-12 for wider windows and when
# extrapolating with more than four states; those are covered bit for bit by the table below.
@pytest.mark.parametrize("window,margin", [(1, 1.0), (2, 1.0), (3, 1.0), (4, 1.0), (5, 0.0),
                                           (6, 0.0), (8, 0.0)])
def test_window_polynomial_matches_krogh(window, margin):
    rng = random.Random(window)
    epochs, rows = orbit_data(rng, 14)
    for _ in range(40):
        jd = rng.uniform(epochs[0] - margin, epochs[-1] + margin)
        got = native.spk_type13_record(epochs, rows, window, jd)
        start = window_start(epochs, window, jd)
        nodes = [seconds(e) for e in epochs[start:start + window] for _ in range(2)]
        r, v = [], []
        for c in range(3):
            ys = [y for j in range(start, start + window)
                  for y in (rows[c][j], rows[c + 3][j])]
            krogh = KroghInterpolator(nodes, ys)
            r.append(float(krogh(seconds(jd))))
            v.append(float(krogh.derivative(seconds(jd))) * 86400.0)
        assert norm([g - e for g, e in zip(got[:3], r)]) <= 1e-12 * norm(r)
        assert norm([g - e for g, e in zip(got[3:], v)]) <= 1e-12 * norm(v)


# --- bit for bit: in-place differences equal the full table --------------------------------------


@pytest.mark.parametrize("window", [1, 2, 3, 5, 9, 14])
def test_in_place_differences_equal_the_table_bit_for_bit(window):
    rng = random.Random(50 + window)
    epochs, rows = orbit_data(rng, 14)
    ev = native.Type13Evaluator(epochs, [x for row in rows for x in row], window)
    for _ in range(10):
        jd = rng.uniform(epochs[0] - 2.0, epochs[-1] + 2.0)
        start = window_start(epochs, window, jd)
        taus = [seconds(e) for e in epochs[start:start + window]]
        expected = [None] * 6
        for c in range(3):
            expected[c], expected[c + 3] = hermite_table(
                taus, rows[c][start:start + window], rows[c + 3][start:start + window],
                seconds(jd))
        got = native.spk_type13_record(epochs, rows, window, jd)
        assert [x.hex() for x in got] == [x.hex() for x in expected]
        assert [x.hex() for x in ev.evaluate(jd)] == [x.hex() for x in expected]


FIVE = [J2000 + k for k in range(5)]


@pytest.mark.parametrize("jd,start", [
    (FIVE[2], 1),            # the lower bound is the third epoch itself
    (FIVE[2] + 1e-6, 2),
    (FIVE[0] - 3.0, 0),      # extrapolated from the first two states
    (FIVE[0], 0),
    (FIVE[4], 3),
    (FIVE[4] + 5.0, 3),      # extrapolated from the last two states
])
def test_window_choice_with_two_states(jd, start):
    rng = random.Random(3)
    rows = [[rng.uniform(-1e5, 1e5) for _ in FIVE] for _ in range(6)]
    taus = [seconds(e) for e in FIVE[start:start + 2]]
    got = native.spk_type13_record(FIVE, rows, 2, jd)
    for c in range(3):
        p, v = hermite_table(taus, rows[c][start:start + 2], rows[c + 3][start:start + 2],
                             seconds(jd))
        assert (got[c].hex(), got[c + 3].hex()) == (p.hex(), v.hex())


def test_single_state_window_is_the_tangent_line():
    rows = [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0], [7.0, 8.0, 9.0],
            [0.1, 0.2, 0.3], [0.4, 0.5, 0.6], [0.7, 0.8, 0.9]]
    epochs = [J2000, J2000 + 1.0, J2000 + 2.0]
    for jd, i in [(J2000 + 0.25, 1), (J2000 + 1.0, 1), (J2000 + 7.5, 2), (J2000 - 3.0, 0)]:
        got = native.spk_type13_record(epochs, rows, 1, jd)
        h = seconds(jd) - seconds(epochs[i])
        assert [x.hex() for x in got] == [x.hex() for x in (
            h * rows[3][i] + rows[0][i], h * rows[4][i] + rows[1][i], h * rows[5][i] + rows[2][i],
            rows[3][i] * 86400.0, rows[4][i] * 86400.0, rows[5][i] * 86400.0)]


def test_straight_line_is_reproduced_by_the_cubic():
    rows = [[0.0, 86400.0], [0.0, 0.0], [0.0, 0.0], [1.0, 1.0], [0.0, 0.0], [0.0, 0.0]]
    got = native.spk_type13_record([J2000, J2000 + 1.0], rows, 2, J2000 + 0.5)
    assert got == [43200.0, 0.0, 0.0, 86400.0, 0.0, 0.0]


# --- the evaluator and its alias ----------------------------------------------------------------


def test_alias_is_the_same_class():
    assert native.LagrangeEvaluator is native.Type13Evaluator
    assert native.Type13Evaluator.__name__ == "Type13Evaluator"
    assert native.Type13Evaluator.__bases__ == (native.IEvaluator,)
    rows = [[0.0, 86400.0], [0.0, 0.0], [0.0, 0.0], [1.0, 1.0], [0.0, 0.0], [0.0, 0.0]]
    ev = native.LagrangeEvaluator([J2000, J2000 + 1.0], [x for r in rows for x in r], 2)
    assert type(ev) is native.Type13Evaluator
    assert ev.evaluate(J2000 + 0.5) == [43200.0, 0.0, 0.0, 86400.0, 0.0, 0.0]
    assert ev.evaluate_batch([J2000, J2000 + 1.0]) == [
        [0.0, 0.0, 0.0, 86400.0, 0.0, 0.0], [86400.0, 0.0, 0.0, 86400.0, 0.0, 0.0]]


# --- errors -------------------------------------------------------------------------------------

EP2 = [J2000, J2000 + 1.0]
ST2 = [0.0] * 12
ROWS2 = [[0.0, 0.0]] * 6
VALIDATION = [
    (dict(window=0), ": window must be in [1, epoch_count]"),
    (dict(window=3), ": window must be in [1, epoch_count]"),
    (dict(epochs=[J2000, J2000], window=2), ": epochs must be finite and strictly increasing"),
    (dict(epochs=[J2000 + 1.0, J2000]), ": epochs must be finite and strictly increasing"),
    (dict(epochs=[J2000, math.nan]), ": epochs must be finite and strictly increasing"),
    (dict(epochs=[-math.inf, J2000]), ": epochs must be finite and strictly increasing"),
    (dict(states=[0.0] * 11 + [math.inf]), ": states must be finite"),
    (dict(states=[math.nan] + [0.0] * 11, epochs=[J2000, J2000]),
     ": epochs must be finite and strictly increasing"),
]


@pytest.mark.parametrize("changes,reason", VALIDATION + [
    (dict(epochs=[], states=[], window=1), ": window must be in [1, epoch_count]"),
    (dict(states=[0.0] * 11), ": states must contain six rows per epoch"),
    (dict(states=[0.0] * 13, window=0), ": window must be in [1, epoch_count]"),
])
def test_evaluator_validation(changes, reason):
    a = {**dict(epochs=EP2, states=ST2, window=1), **changes}
    with pytest.raises(ValueError) as err:
        native.Type13Evaluator(a["epochs"], a["states"], a["window"])
    assert str(err.value) == "Type13Evaluator" + reason


@pytest.mark.parametrize("changes,reason", VALIDATION)
def test_record_validation(changes, reason):
    a = {**dict(epochs=EP2, states=ST2, window=1), **changes}
    rows = [a["states"][c * 2:(c + 1) * 2] for c in range(6)]
    with pytest.raises(ValueError) as err:
        native.spk_type13_record(a["epochs"], rows, a["window"], J2000)
    assert str(err.value) == "spk_type13_record" + reason


@pytest.mark.parametrize("epochs,states,window,jd,error,message", [
    (EP2, ROWS2[:5], 1, J2000, ValueError, "Type13 states must have shape (6, epoch_count)"),
    (EP2, ROWS2 + [[0.0, 0.0]], 1, J2000, ValueError,
     "Type13 states must have shape (6, epoch_count)"),
    (EP2, [[0.0] * 3] * 6, 1, J2000, ValueError, "Type13 states must have shape (6, epoch_count)"),
    (EP2, ROWS2, 1, math.nan, ValueError,
     "SPK type-13 interpolation requires a finite epoch and a window in [1, state_count]"),
    (EP2, ROWS2, 2, -math.inf, ValueError,
     "SPK type-13 interpolation requires a finite epoch and a window in [1, state_count]"),
    ([], ROWS2, 1, J2000, RuntimeError, "Type13 epochs cannot be empty"),
    ([], [], 1, J2000, RuntimeError, "Type13 epochs cannot be empty"),
    (EP2, [], 1, J2000, RuntimeError, "Type13 states cannot be empty"),
    (EP2, [[]] * 6, 1, J2000, RuntimeError, "Type13 states rows cannot be empty"),
    (EP2, [[0.0, 0.0]] * 5 + [[0.0]], 1, J2000, RuntimeError,
     "Type13 states rows must have consistent length"),
])
def test_record_errors(epochs, states, window, jd, error, message):
    with pytest.raises(error) as err:
        native.spk_type13_record(epochs, states, window, jd)
    assert type(err.value) is error
    assert str(err.value) == message


@pytest.mark.parametrize("jd", [math.nan, math.inf])
def test_evaluator_rejects_non_finite_epochs(jd):
    ev = native.Type13Evaluator(EP2, ST2, 1)
    with pytest.raises(ValueError) as err:
        ev.evaluate(jd)
    assert str(err.value) == "native evaluator epoch must be finite"


@pytest.mark.parametrize("call", [
    lambda: native.Type13Evaluator(EP2, ST2, -1),
    lambda: native.Type13Evaluator(EP2, ST2, 1.0),
    lambda: native.Type13Evaluator(EP2, ST2, window=1),
    lambda: native.spk_type13_record(EP2, ROWS2, -1, J2000),
    lambda: native.spk_type13_record(EP2[0], ROWS2, 1, J2000),
])
def test_signature_mismatch_is_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_record_takes_its_registered_argument_names():
    rows = [[0.0, 86400.0], [0.0, 0.0], [0.0, 0.0], [1.0, 1.0], [0.0, 0.0], [0.0, 0.0]]
    assert native.spk_type13_record(epochs=(J2000, J2000 + 1.0), states=rows, window_size=2,
                                    jd=J2000 + 0.5)[0] == 43200.0
