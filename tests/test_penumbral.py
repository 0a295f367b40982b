"""Penumbral geometry: the lawful azimuth interval against an independent numpy transcription of the
signed half chord S(theta) with brentq roots, the row checks, and clearance scans bit for bit
against an element-wise numpy transcription."""

import math

import numpy as np
import pytest
from numpy.testing import assert_array_equal
from scipy.optimize import brentq

import _tovra_native as native

A2, B2 = 40680631.59076899, 40408299.98466144  # WGS-84 squared semi-axes, km^2
TWO_PI = 6.283185307179586
NO_INTERSECTION = "penumbral cone has no strict WGS-84 intersection"
NO_DIRECTION = "ellipsoid-intersection line has no finite direction"
NOT_FINITE = "penumbral azimuth objective must remain finite"
PAIRS = "penumbral clearance scanner requires at least three paired epochs and shadows"
OUTSIDE = "penumbral clearance witness epoch must lie inside the scanner interval"


def unit(v):
    v = np.asarray(v, dtype=float)
    return v / math.sqrt(float(v @ v))


def basis_row(ra, dec, offset, offset_angle, m, k, t=-384000.0, turn=0.0):
    """A Python-order 15-value row for a Moon in the direction (ra, dec) (degrees): the axis A points
    from the Moon to the Earth, the plane point P lies `offset` km from the Earth's centre across the
    axis (at `offset_angle` degrees around it), and U is the direction from P towards the Earth's
    centre turned by `turn` degrees, so that S peaks near azimuth -turn."""
    ra, dec, offset_angle, turn = map(math.radians, (ra, dec, offset_angle, turn))
    axis = -np.array([math.cos(dec) * math.cos(ra), math.cos(dec) * math.sin(ra), math.sin(dec)])
    e1 = unit(np.cross(axis, [0.0, 0.0, 1.0]))
    e2 = np.cross(axis, e1)
    w = math.cos(offset_angle) * e1 + math.sin(offset_angle) * e2
    u = math.cos(turn) * -w + math.sin(turn) * np.cross(axis, -w)
    v = np.cross(axis, u)
    return [*map(float, offset * w), *map(float, axis), t, m, k, *map(float, u), *map(float, v)]


def half_chord_sq(row, theta):
    """S(theta) for a Python-order row: |G|^2 times the discriminant of the generator line against
    the ellipsoid, written afresh with numpy (vectorised over theta)."""
    row = np.asarray(row, dtype=float)
    p, a, (m, k), u, v = row[0:3], row[3:6], row[7:9], row[9:12], row[12:15]
    theta = np.atleast_1d(np.asarray(theta, dtype=float))[:, None]
    r = np.cos(theta) * u + np.sin(theta) * v
    q, g = p + m * r, a + k * r
    w = np.array([1 / A2, 1 / A2, 1 / B2])
    ll, oo, qq = (g * g * w).sum(1), (g * q * w).sum(1), (q * q * w).sum(1)
    return (g * g).sum(1) * (oo * oo - ll * (qq - 1)) / ll**2


def scalar_s(row):
    return lambda theta: float(half_chord_sq(row, theta)[0])


def dense(row, count=200001):
    theta = np.linspace(0.0, TWO_PI, count)
    return theta, half_chord_sq(row, theta)


def limb_root(row, theta_max, direction, step=1e-3):
    """The first zero of S walking from theta_max in `direction`, by a fine walk and brentq."""
    offsets = np.arange(1, int(TWO_PI / step) + 1) * step
    s = half_chord_sq(row, theta_max + direction * offsets)
    first = int(np.argmax(s <= 0))
    assert s[first] <= 0
    inner = theta_max + direction * (offsets[first - 1] if first else 0.0)
    outer = theta_max + direction * offsets[first]
    return brentq(scalar_s(row), min(inner, outer), max(inner, outer), xtol=1e-14, rtol=1e-15)


# (ra, dec, offset km, offset angle, m km, k, t km, turn degrees): partial arcs straddling 0, past
# 2 pi, around pi, a narrow one near the cone's edge of the Earth, and a high-declination one.
PARTIAL = {
    "straddles_zero": (40, 20, 6000, 30, 3500, 0.0047, -384000, 0),
    "past_two_pi": (40, 20, 6000, 30, 3500, 0.0047, -384000, 40),
    "around_pi": (200, -25, 6500, 100, 3600, 0.0046, -380000, 180),
    "narrow": (10, 60, 9600, 0, 3500, 0.0047, -384000, 0),
    "polar_moon": (130, 75, 7000, 250, 3450, 0.0047, -402000, 95),
}
FULL = {
    "offset_axis": (40, 20, 1500, 30, 3500, 0.0047, -384000, 0),
    "centred_axis": (40, 20, 0, 0, 3500, 0.0047, -384000, 0),
    "southern": (300, -60, 2500, 200, 3300, 0.0046, -370000, 10),
}


@pytest.mark.parametrize("name", sorted(PARTIAL))
def test_partial_arc_ends_against_brentq(name):
    row = basis_row(*PARTIAL[name])
    theta, s = dense(row)
    assert s.max() > 1e3 and s.min() < -1e3
    start, end, full = native.penumbral_lawful_azimuth_interval(row)
    assert full == 0.0
    # The sampled maximum on the turn of the circle that the returned arc spans.
    theta_max = float(theta[np.argmax(s)])
    theta_max += TWO_PI * round((0.5 * (start + end) - theta_max) / TWO_PI)
    assert start < theta_max < end
    expected_start = limb_root(row, theta_max, -1.0)
    expected_end = limb_root(row, theta_max, +1.0)
    assert theta_max - TWO_PI < expected_start <= theta_max <= expected_end < theta_max + TWO_PI
    assert abs(start - expected_start) <= 1e-9
    assert abs(end - expected_end) <= 1e-9
    assert start < end


def test_partial_arcs_unwrap_around_the_maximum():
    """Start below 0 when the arc straddles it, end past 2 pi when the maximum lies just below."""
    start, end, _ = native.penumbral_lawful_azimuth_interval(basis_row(*PARTIAL["straddles_zero"]))
    assert start < 0.0 < end < math.pi
    start, end, _ = native.penumbral_lawful_azimuth_interval(basis_row(*PARTIAL["past_two_pi"]))
    assert 0.0 < start < TWO_PI < end


@pytest.mark.parametrize("name", sorted(FULL))
def test_full_circle(name):
    row = basis_row(*FULL[name])
    _, s = dense(row)
    assert s.min() > 1e3
    start, end, full = native.penumbral_lawful_azimuth_interval(row)
    assert full == 1.0
    assert end == start + 6.283185307179586
    assert 0.0 <= start < TWO_PI
    # A flat maximum fixes its azimuth only loosely: judge the value found, not the angle.
    assert scalar_s(row)(start) >= (1 - 1e-12) * s.max()


def test_moon_position_plays_no_part():
    row = basis_row(*PARTIAL["around_pi"])
    expected = native.penumbral_lawful_azimuth_interval(row)
    for t in (0.0, 1e6, -1e9):
        row[6] = t
        assert native.penumbral_lawful_azimuth_interval(row) == expected


@pytest.mark.parametrize("position, value, message", [
    (6, math.nan, "penumbral shadow axis projection must be finite"),  # Python index 6 is t
    (7, math.inf, "penumbral shadow cone terms must be finite"),  # 7 and 8 are m and k
    (8, math.nan, "penumbral shadow cone terms must be finite"),
    (0, math.nan, "penumbral shadow plane point must be finite"),
    (5, 2.0, "penumbral shadow axis must be unit length"),
    (9, 2.0, "penumbral shadow basis must be unit length"),
    (14, math.inf, "penumbral shadow basis must be finite"),
])
def test_invalid_rows_are_value_errors(position, value, message):
    row = basis_row(*FULL["offset_axis"])
    row[position] = value
    with pytest.raises(ValueError) as error:
        native.penumbral_lawful_azimuth_interval(row)
    assert str(error.value) == message


def test_axis_tolerance_is_on_the_squared_length():
    row = basis_row(0, 0, 1500, 0, 3500, 0.0047)  # the axis is -x exactly
    assert row[3:6] == [-1.0, 0.0, 0.0]
    row[3] = -math.sqrt(1 + 5e-13)
    native.penumbral_lawful_azimuth_interval(row)
    row[3] = -math.sqrt(1 + 2e-12)
    with pytest.raises(ValueError, match="^penumbral shadow axis must be unit length$"):
        native.penumbral_lawful_azimuth_interval(row)


@pytest.mark.parametrize("position, value, message", [
    (None, None, NO_INTERSECTION),   # the cone passes 12000 km from the Earth's centre
    (8, 1e300, NO_DIRECTION),        # the spread overflows the generator's direction
    (7, 1e160, NOT_FINITE),          # the radius overflows the discriminant
])
def test_geometric_failures_are_arithmetic_errors(position, value, message):
    row = basis_row(40, 20, 12000, 0, 3500, 0.0047)
    if position is not None:
        row = basis_row(*FULL["offset_axis"])
        row[position] = value
    with pytest.raises(ArithmeticError) as error:
        native.penumbral_lawful_azimuth_interval(row)
    assert type(error.value) is ArithmeticError
    assert str(error.value) == message


@pytest.mark.parametrize("row", [[0.0] * 14, [0.0] * 16, "fifteen chars!!", None])
def test_row_shape_must_match(row):
    with pytest.raises(TypeError):
        native.penumbral_lawful_azimuth_interval(row)


def test_row_by_keyword_and_from_any_sequence():
    row = basis_row(*PARTIAL["around_pi"])
    expected = native.penumbral_lawful_azimuth_interval(row)
    assert native.penumbral_lawful_azimuth_interval(shadow_row=tuple(row)) == expected
    assert native.penumbral_lawful_azimuth_interval(np.array(row)) == expected


# -- clearance scanner --------------------------------------------------------------------------


def clearances(site, rows):
    """The clearance of `site` under each 8-value row, element-wise in the native order of
    operations (no @, dot or einsum, which may sum in another order)."""
    rows = np.asarray(rows, dtype=float)
    px, py, pz, ax, ay, az, m, k = rows.T
    dx, dy, dz = site[0] - px, site[1] - py, site[2] - pz
    s = (dx * ax + dy * ay) + dz * az
    ex, ey, ez = dx - s * ax, dy - s * ay, dz - s * az
    return (k * s + m) - np.sqrt((ex * ex + ey * ey) + ez * ez)


def expected_scan(epochs, values):
    maximum = -math.inf
    for value in values:
        if value > maximum:
            maximum = value
    brackets = [[epochs[j - 1], epochs[j], epochs[j + 1]] for j in range(1, len(values) - 1)
                if not values[j - 1] > values[j] and not values[j] < values[j + 1]]
    return maximum, brackets


def moving_rows(count, seed):
    """A penumbral cone sweeping across the Earth: the plane point moves along a line through
    the Earth while the axis wobbles, so that a site sees its clearance rise and fall."""
    rng = np.random.default_rng(seed)
    rows = []
    axis0 = unit([-0.6, -0.7, -0.3])
    for i in range(count):
        phase = i / (count - 1)
        axis = unit(axis0 + 0.002 * rng.standard_normal(3))
        point = np.array([-9000.0 + 18000.0 * phase, 2000.0 * math.sin(7 * phase), 800.0])
        point -= (point @ axis) * axis
        m = 3500.0 + 30.0 * rng.standard_normal()
        rows.append([*map(float, point), *map(float, axis), m, 0.0047 + 1e-5 * rng.standard_normal()])
    return rows


def geodetic_site(lat, lon, height=0.0):
    e2 = 1 - B2 / A2
    lat, lon = math.radians(lat), math.radians(lon)
    n = math.sqrt(A2) / math.sqrt(1 - e2 * math.sin(lat) ** 2)
    return [(n + height) * math.cos(lat) * math.cos(lon), (n + height) * math.cos(lat) * math.sin(lon),
            (n * (1 - e2) + height) * math.sin(lat)]


def test_clearances_bit_for_bit():
    """Each clearance alone, read through a witness between samples whose own clearances are far
    below it: the sampled maximum is then the witness's clearance."""
    rows = moving_rows(40, seed=1)
    deep_outside = [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, -1e12, 0.0]
    scanner = native.PenumbralClearanceScanner([0.0, 1.0, 2.0], [deep_outside] * 3)
    for site in (geodetic_site(35.0, 12.0), geodetic_site(-61.5, 170.25, 2.5), [1234.5, -5678.25, 3000.0]):
        got = [scanner.scan(site, 0.5, row).sampled_maximum for row in rows]
        assert_array_equal(np.array(got), clearances(site, rows))


@pytest.mark.parametrize("seed, witness", [(2, None), (3, 17.25), (4, 0.0), (5, 39.0), (6, 20.0)])
def test_scan_against_the_series(seed, witness):
    rows = moving_rows(40, seed)
    epochs = [2460000.5 + 0.01 * i for i in range(40)]
    site = geodetic_site(20.0 + seed, -40.0 + 10 * seed)
    witness_row = moving_rows(3, seed + 100)[1]
    witness_epoch = epochs[0] + 0.01 * (witness if witness is not None else 5)
    scan = native.PenumbralClearanceScanner(epochs, rows).scan(site, witness_epoch, witness_row)
    series = dict(zip(epochs, clearances(site, rows)))
    series.setdefault(witness_epoch, clearances(site, [witness_row])[0])
    order = sorted(series)
    maximum, brackets = expected_scan(order, [series[e] for e in order])
    assert scan.sampled_maximum == maximum
    assert scan.local_maximum_brackets == brackets
    assert len(brackets) >= 1


def axis_rows(values):
    """Rows whose clearance at the origin is exactly the given value (radius, no spread)."""
    return [[0.0, 0.0, 0.0, 1.0, 0.0, 0.0, float(c), 0.0] for c in values]


@pytest.mark.parametrize("values, witness, maximum, brackets", [
    ([1, 3, 2, 5, 4], (4.0, 100.0), 5.0, [[0, 1, 2], [2, 3, 4]]),
    ([1, 2, 3, 4, 5], (0.0, 100.0), 5.0, []),  # rising: no triple, the last is the largest
    ([2, 2, 2, 2], (1.5, 1.0), 2.0, [[0, 1, 1.5], [1.5, 2, 3]]),  # plateaus count; the witness dips
    ([1, 3, 2, 5, 4], (3.5, 7.0), 7.0, [[0, 1, 2], [3, 3.5, 4]]),  # a deeper witness between samples
    ([1, 3, 2, 5, 4], (3.0, -50.0), 5.0, [[0, 1, 2], [2, 3, 4]]),  # on a sample: its own row stands
])
def test_scan_series_rules(values, witness, maximum, brackets):
    epochs = [float(i) for i in range(len(values))]
    scanner = native.PenumbralClearanceScanner(epochs, axis_rows(values))
    scan = scanner.scan([0.0, 0.0, 0.0], witness[0], axis_rows([witness[1]])[0])
    assert scan.sampled_maximum == maximum
    assert scan.local_maximum_brackets == brackets


def test_scanner_construction_errors():
    good, bad = axis_rows([1.0])[0], [0.0, 0.0, 0.0, 2.0, 0.0, 0.0, 1.0, 0.0]
    cases = [
        ([1, 2], [good] * 2, PAIRS),
        ([1, 2, 3], [good] * 2, PAIRS),
        ([1, 1, 2], [good] * 3, "penumbral clearance epochs must be strictly increasing"),
        ([1, math.nan, 2], [good] * 3, "penumbral clearance epochs must be finite"),
        ([1, math.nan, 2], [bad, good, good], "penumbral shadow axis must be unit length"),
    ]
    for epochs, rows, message in cases:
        with pytest.raises(ValueError) as error:
            native.PenumbralClearanceScanner(epochs, rows)
        assert str(error.value) == message
    with pytest.raises(TypeError):
        native.PenumbralClearanceScanner([1, 2, 3], [good[:7]] * 3)


def test_scan_errors():
    scanner = native.PenumbralClearanceScanner([0.0, 1.0, 2.0], axis_rows([1, 2, 1]))
    good = axis_rows([1.0])[0]
    bad = [math.inf] + good[1:]
    cases = [
        ([0.0, math.nan, 0.0], 1.0, good, "penumbral clearance site must be finite"),
        ([0.0, 0.0, 0.0], math.inf, good, "penumbral clearance witness epoch must be finite"),
        ([0.0, 0.0, 0.0], math.nextafter(0.0, -1.0), good, OUTSIDE),
        ([0.0, 0.0, 0.0], math.nextafter(2.0, 3.0), good, OUTSIDE),
        ([0.0, 0.0, 0.0], 1.0, bad, "penumbral shadow plane point must be finite"),
    ]
    for site, epoch, row, message in cases:
        with pytest.raises(ValueError) as error:
            scanner.scan(site, epoch, row)
        assert str(error.value) == message
    with pytest.raises(TypeError):
        scanner.scan([0.0, 0.0], 1.0, good)


def test_scanner_and_scan_objects():
    scanner = native.PenumbralClearanceScanner(range(5), axis_rows([1, 3, 2, 5, 4]))
    assert scanner.size == 5 and type(scanner.size) is int
    scan = scanner.scan(site_xyz_itrf_km=(0, 0, 0), witness_epoch=2, witness_shadow_row=axis_rows([0])[0])
    first = scan.local_maximum_brackets
    first.append("changed")
    assert scan.local_maximum_brackets == [[0, 1, 2], [2, 3, 4]]
    for obj, name in ((scanner, "size"), (scan, "sampled_maximum"), (scan, "local_maximum_brackets")):
        with pytest.raises(AttributeError):
            setattr(obj, name, 1)
    with pytest.raises(TypeError, match="^_tovra_native.PenumbralClearanceScan: No constructor defined!$"):
        native.PenumbralClearanceScan()
