"""Interval Chebyshev enclosure: containment (mpmath), widths (mpmath.iv), exact schedule, errors."""

import ctypes
import ctypes.util
import math
import platform
import random

import mpmath
import pytest
from mpmath import iv, mp

import _tovra_native as native

enclose = native._vallicor_chebyshev_enclosure
INF = math.inf


# --- A transcription of the schedule, for the bit-exact comparison. A record is
# (value, derivative, center, radius, centered), each interval a (lo, hi) pair.

def down(x):
    return math.nextafter(x, -INF)


def up(x):
    return math.nextafter(x, INF)


def checked(lo, hi):
    assert lo <= hi and math.isfinite(lo) and math.isfinite(hi)
    return (lo, hi)


def iadd(a, b):
    return checked(down(a[0] + b[0]), up(a[1] + b[1]))


def imul(a, b):
    p = (a[0] * b[0], a[0] * b[1], a[1] * b[0], a[1] * b[1])
    return checked(down(min(p)), up(max(p)))


def widen(a, r):
    return checked(down(a[0] - r), up(a[1] + r))


def make(v, d, c, r, centered):
    if r != 0 and centered:
        t = iadd(c, imul(d, (-r, r)))
        v = checked(max(v[0], t[0]), min(v[1], t[1]))
    return (v, d, c, r, centered)


def const(x):
    return ((x, x), (0.0, 0.0), (x, x), 0.0, True)


def finish(v, d, c, a, b):
    m = max(abs(v[0]), abs(v[1]))
    w = max(math.ldexp(1.0, math.frexp(m)[1] - 53) if m else 0.0, 5e-324)
    return make(widen(v, w), d, widen(c, w), max(a[3], b[3]), a[4] and b[4])


def cd_add(a, b):
    return finish(iadd(a[0], b[0]), iadd(a[1], b[1]), iadd(a[2], b[2]), a, b)


def cd_sub(a, b):
    def neg(i):
        return (-i[1], -i[0])
    return cd_add(a, make(neg(b[0]), neg(b[1]), neg(b[2]), b[3], b[4]))


def cd_mul(a, b):
    d = iadd(imul(a[1], b[0]), imul(a[0], b[1]))
    return finish(imul(a[0], b[0]), d, imul(a[2], b[2]), a, b)


def cd_add_sub(a, b, c):
    x = cd_sub(cd_add(a, b), c)
    y = cd_add(a, cd_sub(b, c))
    h = [checked(min(i[0], j[0]), max(i[1], j[1])) for i, j in zip(x[:3], y[:3])]
    return make(*h, max(x[3], y[3]), x[4] and y[4])


def transcribed(coefficients, argument, centered):
    a = argument
    x = make(tuple(a[0:2]), tuple(a[2:4]), tuple(a[4:6]), a[6], centered)
    two = const(2.0)
    tx = cd_mul(two, x)
    b1 = b2 = d1 = d2 = const(0.0)
    for ck in reversed(coefficients[1:]):
        nd = cd_add_sub(cd_mul(two, b1), cd_mul(tx, d1), d2)
        nb = cd_add_sub(const(ck), cd_mul(tx, b1), b2)
        d2, d1, b2, b1 = d1, nd, b1, nb
    value = cd_add_sub(const(coefficients[0]), cd_mul(x, b1), b2)
    derivative = cd_add_sub(b1, cd_mul(x, d1), d2)
    return tuple(([*r[0], *r[1], *r[2], r[3]], r[4]) for r in (value, derivative))


def as_hex(result):
    return [([v.hex() for v in fields], flag) for fields, flag in result]


def domain_variable(c, r):
    """The record of the domain variable itself over [c - r, c + r]."""
    return [down(c - r), up(c + r), 1.0, 1.0, c, c, r]


SCHEDULE_CASES = [
    ([0.0, 1.0], [0.5, 0.5, 1.0, 1.0, 0.5, 0.5, 0.0], False),
    ([0.0, 0.0, 1.0], [-0.1, 0.1, 1.0, 1.0, 0.0, 0.0, 0.1], True),
    ([0.0, 0.0, 1.0], [-0.1, 0.1, 1.0, 1.0, 0.0, 0.0, 0.1], False),
    ([3.0], [-0.1, 0.1, 1.0, 1.0, 0.0, 0.0, 0.1], True),
    ([0.75, -0.5, 0.25, 1e-3, -3e-5, 2e-7], domain_variable(0.2, 0.3), True),
    ([0.75, -0.5, 0.25, 1e-3, -3e-5, 2e-7], domain_variable(0.2, 0.3), False),
    ([1e300, -2e299, 5e298], domain_variable(0.9, 0.05), True),
    # Subnormal scale: the allowance falls to the smallest subnormal.
    ([1e-310, -3e-320, 2e-315], [-1e-310, 1e-310, 1.0, 1.0, 0.0, 0.0, 1e-310], True),
    # Radius -0 counts as zero: no tightening even though centered is set.
    ([0.5, 0.25, -0.125, 0.0625], [-0.3, 0.7, 0.5, 2.0, 0.1, 0.2, -0.0], True),
    # A record far from the domain-variable form, consistent but tightened everywhere.
    ([0.5, 0.25, -0.125, 0.0625], [-0.3, 0.7, 0.5, 2.0, 0.1, 0.2, 0.25], True),
]


@pytest.mark.parametrize("coefficients, argument, centered", SCHEDULE_CASES)
def test_schedule_bit_exact(coefficients, argument, centered):
    result = enclose(coefficients, argument, centered)
    assert as_hex(result) == as_hex(transcribed(coefficients, argument, centered))
    for fields, flag in result:
        assert flag is centered
        if argument[6] > 0:
            assert fields[6] == argument[6]


# --- Containment against mpmath at 50 digits, widths against mpmath.iv at double precision.

def random_case(seed):
    rng = random.Random(seed)
    n = rng.randint(1, 12)
    coefficients = [rng.uniform(-1, 1) * 2.0 ** -rng.randint(0, 3 * k) for k in range(n)]
    c = rng.uniform(-0.9, 0.9)
    r = 0.0 if seed % 4 == 0 else rng.uniform(0.01, 1 - abs(c))
    points = [-1.0, 0.0, 1.0] + [rng.uniform(-1, 1) for _ in range(12)]
    return coefficients, c, r, points


def series(coefficients, x):
    f = mp.fsum(ck * mpmath.chebyt(k, x) for k, ck in enumerate(coefficients))
    df = mp.fsum(ck * k * mpmath.chebyu(k - 1, x) for k, ck in enumerate(coefficients) if k)
    return f, df


def inside(x, fields, i):
    return mp.mpf(fields[i]) <= x <= mp.mpf(fields[i + 1])


def iv_clenshaw(coefficients, lo, hi):
    x = iv.mpf([lo, hi])
    tx = 2 * x
    b1 = b2 = d1 = d2 = iv.mpf(0)
    for ck in reversed(coefficients[1:]):
        b1, b2, d1, d2 = ck + tx * b1 - b2, b1, 2 * b1 + tx * d1 - d2, d1
    return coefficients[0] + x * b1 - b2, b1 + x * d1 - d2


@pytest.mark.parametrize("centered", [False, True])
@pytest.mark.parametrize("seed", range(16))
def test_encloses_series_and_derivative(seed, centered):
    coefficients, c, r, points = random_case(seed)
    argument = domain_variable(c, r)
    (value, _), (derivative, _) = enclose(coefficients, argument, centered)
    with mp.workdps(50):
        for s in points:
            f, df = series(coefficients, mp.mpf(c) + mp.mpf(r) * mp.mpf(s))
            assert inside(f, value, 0) and inside(df, value, 2) and inside(df, derivative, 0)
        f, df = series(coefficients, mp.mpf(c))
        assert inside(f, value, 4) and inside(df, derivative, 4)
    if r == 0:
        return
    saved = iv.prec
    try:
        iv.prec = 53
        f_iv, df_iv = iv_clenshaw(coefficients, argument[0], argument[1])
        widths = [float(f_iv.b) - float(f_iv.a), float(df_iv.b) - float(df_iv.a)]
    finally:
        iv.prec = saved
    # A degree-0 (or, for the derivative, degree-1) series is constant: iv gives a point.
    for ours, theirs in zip([value[1] - value[0], derivative[1] - derivative[0]], widths):
        assert ours <= 1.1 * theirs or theirs == 0


# --- The floating-point environment.

# <fenv.h> constants of the platforms this runs on.
FE_MODES = {
    "x86_64": {"upward": 0x800, "downward": 0x400, "towardzero": 0xC00},
    "aarch64": {"upward": 0x400000, "downward": 0x800000, "towardzero": 0xC00000},
}


@pytest.mark.parametrize("mode", ["upward", "downward", "towardzero"])
@pytest.mark.parametrize("coefficients", [[0.5, 0.25], []])
def test_refuses_directed_rounding(mode, coefficients):
    modes = FE_MODES.get(platform.machine())
    if modes is None:
        pytest.skip("rounding-mode constants unknown on this platform")
    libm = ctypes.CDLL(ctypes.util.find_library("m"))
    error = None
    assert libm.fesetround(modes[mode]) == 0
    try:
        enclose(coefficients, [-0.5, 0.5, 1.0, 1.0, 0.0, 0.0, 0.5], True)
    except ValueError as e:
        error = e
    finally:
        libm.fesetround(0)
    assert libm.fegetround() == 0
    assert str(error) == "vallicor_arithmetic_model_requires_round_to_nearest"


# --- Errors, raised by the first failing check in order.

NAN = math.nan
ARG = [-0.5, 0.5, 1.0, 1.0, 0.0, 0.0, 0.5]


def arg(**fields):
    names = ["vlo", "vhi", "dlo", "dhi", "clo", "chi", "r"]
    return [fields.get(n, v) for n, v in zip(names, ARG)]


ERRORS = [
    ([], ARG, False, "nonempty Chebyshev coefficients required"),
    ([], arg(vlo=1.0, vhi=0.0, r=-1.0), True, "nonempty Chebyshev coefficients required"),
    ([1.0, INF], ARG, False, "finite Chebyshev coefficients required"),
    ([1.0, 2.0, NAN], arg(vlo=NAN), False, "finite Chebyshev coefficients required"),
    ([1.0], arg(vlo=1.0, vhi=0.0), False, "finite ordered interval required"),
    ([1.0], arg(vlo=1.0, vhi=0.0, r=-1.0), False, "finite ordered interval required"),
    ([1.0], arg(dhi=NAN), False, "finite ordered interval required"),
    ([1.0], arg(chi=INF), False, "finite ordered interval required"),
    ([1.0], arg(clo=-INF), False, "finite ordered interval required"),
    ([1e308, 1e308, 1e308], domain_variable(0.99, 0.01), False, "finite ordered interval required"),
    ([1.0], arg(r=-1.0), False, "finite nonnegative radius required"),
    ([1.0], arg(r=-5e-324), True, "finite nonnegative radius required"),
    ([1.0], arg(r=INF), False, "finite nonnegative radius required"),
    ([1.0], arg(r=NAN), True, "finite nonnegative radius required"),
    ([1.0], arg(vlo=2.0, vhi=3.0), True, "inconsistent_centered_differential"),
]


@pytest.mark.parametrize("coefficients, argument, centered, message", ERRORS)
def test_errors(coefficients, argument, centered, message):
    with pytest.raises(ValueError) as info:
        enclose(coefficients, argument, centered)
    assert str(info.value) == message


@pytest.mark.parametrize("args", [
    ([1.0], ARG[:6], False),
    ([1.0], ARG + [0.0], False),
    ("1", ARG, False),
    ([1.0], "abcdefg", False),
])
def test_mismatched_arguments(args):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        enclose(*args)


def test_registration():
    # Inconsistent as it stands, accepted when the tightening does not apply.
    assert enclose(coefficients=[1.0], argument=arg(vlo=2.0, vhi=3.0), centered=False)
    doc = enclose.__doc__.splitlines()
    assert doc[0].startswith("_vallicor_chebyshev_enclosure(coefficients: ")
    assert "Private exact-schedule interval Chebyshev value/derivative recurrence." in doc
