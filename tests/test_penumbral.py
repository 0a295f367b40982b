"""Penumbral geometry: the lawful azimuth interval against an independent numpy transcription of the
signed half chord S(theta) with brentq roots, the row checks, clearance scans bit for bit against an
element-wise numpy transcription, and envelope candidates against brentq roots of a numpy
transcription of the objective, with erfa's geodetic conversion for each candidate's point."""

import functools
import math

import erfa
import numpy as np
import pytest
from mpmath import mp
from numpy.testing import assert_array_equal
from scipy.optimize import brentq, minimize_scalar

import _tovra_native as native

A2, B2 = 40680631.59076899, 40408299.98466144  # WGS-84 squared semi-axes, km^2
TWO_PI = 6.283185307179586
NO_INTERSECTION = "penumbral cone has no strict WGS-84 intersection"
NO_DIRECTION = "ellipsoid-intersection line has no finite direction"
NOT_FINITE = "penumbral azimuth objective must remain finite"
ESCAPED = "penumbral envelope root escaped its cone arc"
NO_PHYSICAL = "penumbral generator has no physical Earth intersection beyond the Moon"
WIDTH_FLOOR = 1.7453292519943296e-06  # 1e-4 degree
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


# The cone near internal contact with the limb, its outermost generator missing the ellipsoid by
# about 1, 10 and 30 m: miss arcs of about 0.13, 0.41 and 0.71 degree, which whole-degree steps
# from the maximum stride over.
LIMB_CONTACT = {
    1: ((40, 20, 2873.479666, 30, 3500, 0.0047), 0.13),
    10: ((40, 20, 2873.488666, 30, 3500, 0.0047), 0.41),
    30: ((40, 20, 2873.508667, 30, 3500, 0.0047), 0.71),
}


def half_chord_sq_mp(row, theta):
    """S(theta) at 40 digits, for the exact double theta and the row's exact values."""
    with mp.workdps(40):
        p, a, m, k, u, v = row[0:3], row[3:6], row[7], row[8], row[9:12], row[12:15]
        c, s = mp.cos(mp.mpf(theta)), mp.sin(mp.mpf(theta))
        q = [p[i] + m * (c * u[i] + s * v[i]) for i in range(3)]
        g = [a[i] + k * (c * u[i] + s * v[i]) for i in range(3)]
        w = [1 / mp.mpf(A2), 1 / mp.mpf(A2), 1 / mp.mpf(B2)]
        ll = mp.fsum(g[i] * g[i] * w[i] for i in range(3))
        oo = mp.fsum(g[i] * q[i] * w[i] for i in range(3))
        qq = mp.fsum(q[i] * q[i] * w[i] for i in range(3))
        return +(mp.fsum(x * x for x in g) * (oo * oo - ll * (qq - 1)) / ll**2)


def miss_distance_km(row, theta):
    """How far the generator of theta passes outside the ellipsoid: the least geodetic height
    (erfa) along the line, near its closest approach to the Earth's centre."""
    row = np.asarray(row, dtype=float)
    r = math.cos(theta) * row[9:12] + math.sin(theta) * row[12:15]
    q, g = row[0:3] + row[7] * r, row[3:6] + row[8] * r
    closest = -(q @ g) / (g @ g)
    height = lambda lam: erfa.gc2gd(1, 1000.0 * (q + lam * g))[2] / 1000.0  # noqa: E731
    return minimize_scalar(height, bracket=(closest - 100.0, closest, closest + 100.0), tol=1e-12).fun


@pytest.mark.parametrize("metres", sorted(LIMB_CONTACT))
def test_miss_arc_narrower_than_a_degree(metres):
    config, miss_arc_deg = LIMB_CONTACT[metres]
    row = basis_row(*config)
    start, end, full = native.penumbral_lawful_azimuth_interval(row)
    assert full == 0.0
    assert abs(math.degrees(TWO_PI - (end - start)) - miss_arc_deg) < 0.005
    assert miss_distance_km(row, 0.5 * (start + end) + math.pi) == pytest.approx(metres / 1000.0, abs=2e-6)
    # Every generator the arc spans pierces, every other misses.
    theta, s = dense(row)
    inside = np.mod(theta - start, TWO_PI) < end - start
    assert np.all(s[inside] > 0.0) and np.all(s[~inside] < 0.0)
    # Each end is where S changes sign: positive 1e-11 rad inside the arc, negative as far outside.
    for end_point, outward in ((start, -1.0), (end, 1.0)):
        assert half_chord_sq_mp(row, end_point - outward * 1e-11) > 0
        assert half_chord_sq_mp(row, end_point + outward * 1e-11) < 0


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


# -- envelope candidates ------------------------------------------------------------------------


def generator_points(row, theta):
    """The first intersection at or beyond t of each generator with the ellipsoid (numpy)."""
    row = np.asarray(row, dtype=float)
    p, a, t, (m, k), u, v = row[0:3], row[3:6], row[6], row[7:9], row[9:12], row[12:15]
    theta = np.atleast_1d(np.asarray(theta, dtype=float))[:, None]
    r = np.cos(theta) * u + np.sin(theta) * v
    q, g = p + m * r, a + k * r
    w = np.array([1 / A2, 1 / A2, 1 / B2])
    ll, oo, qq = (g * g * w).sum(1), (g * q * w).sum(1), (q * q * w).sum(1)
    root = np.sqrt(np.maximum((oo * oo - ll * (qq - 1)) / ll**2, 0.0))
    near, far = -oo / ll - root, -oo / ll + root
    return q + np.where(near >= t, near, far)[:, None] * g


def clearance_of_points(points, row):
    p, a, m, k = np.asarray(row[0:3]), np.asarray(row[3:6]), row[6], row[7]
    d = points - p
    s = d @ a
    e = d - s[:, None] * a
    return (k * s + m) - np.sqrt((e * e).sum(1))


def envelope_objective(row, before, after, theta):
    points = generator_points(row, theta)
    return clearance_of_points(points, after) - clearance_of_points(points, before)


def plane_rows(row, theta1, theta2, w=1000.0, m=500.0):
    """(before, after): two parallel cylinders of one radius, mirror images in the plane through
    the generators' points at theta1 and theta2 that holds the chord between them. The objective
    then has the sign of the distance to that plane (positive on the side of the arc between the
    two azimuths) and vanishes exactly where the cone's footprint crosses it."""
    x1, x2, xm = generator_points(row, [theta1, theta2, 0.5 * (theta1 + theta2)])
    chord = unit(x2 - x1)
    normal = unit((xm - x1) - ((xm - x1) @ chord) * chord)
    along = unit(np.cross(normal, chord))
    return ([*map(float, x1 - w * normal), *map(float, along), m, 0.0],
            [*map(float, x1 + w * normal), *map(float, along), m, 0.0])


def wrap(x):
    y = math.fmod(x, TWO_PI)
    return y + TWO_PI if y < 0 else y


def merged(angles, tol):
    kept = []
    for x in sorted(wrap(a) for a in angles):
        if not kept or abs(x - kept[-1]) > tol:
            kept.append(x)
    if len(kept) >= 2 and min(kept[-1] - kept[0], TWO_PI + kept[0] - kept[-1]) <= tol:
        kept.pop()
    return kept


def oracle_roots(row, before, after, start, end, count=40001):
    theta = np.linspace(start, end, count)
    f = envelope_objective(row, before, after, theta)
    roots = [float(x) for x in theta[f == 0]]
    objective = lambda x: float(envelope_objective(row, before, after, x)[0])  # noqa: E731
    for i in np.nonzero(f[:-1] * f[1:] < 0)[0]:
        roots.append(brentq(objective, theta[i], theta[i + 1], xtol=1e-15, rtol=1e-15))
    return merged(merged(roots, WIDTH_FLOOR), 1e-9)


def sample_grid(start, end):
    """The objective's samples: at most a degree apart over the arc."""
    count = max(math.ceil((end - start) / 0.017453292519943295), 1)
    h = (end - start) / count
    return [j * h + start for j in range(count + 1)], h


def fraction_rows(config, first, second):
    row = basis_row(*config)
    start, end, _ = native.penumbral_lawful_azimuth_interval(row)
    width = end - start
    return (row, *plane_rows(row, start + first * width, start + second * width))


def hidden_pair_rows():
    """A pair of roots 0.1 sample apart, centred 0.15 sample after a sample that they make a
    sampled maximum: neither neighbouring sample interval looks suspect to the bracketing."""
    row = basis_row(*PARTIAL["around_pi"])
    grid, h = sample_grid(*native.penumbral_lawful_azimuth_interval(row)[:2])
    centre = grid[len(grid) // 2] + 0.15 * h
    return (row, *plane_rows(row, centre - 0.05 * h, centre + 0.05 * h))


def full_circle_rows():
    """Roots 0.05 rad either side of 0/2 pi, on an interval that starts near pi."""
    row = basis_row(40, 20, 1500, 30, 3500, 0.0047, -384000, 180)
    return (row, *plane_rows(row, TWO_PI - 0.05, TWO_PI + 0.05))


def shifted_cone_rows():
    """The cone 200 km either way along its track across the axis: the instant's own cone at
    the neighbouring instants."""
    row = basis_row(*PARTIAL["around_pi"])
    track = np.asarray(row[9:12]) * math.cos(0.4) + np.asarray(row[12:15]) * math.sin(0.4)
    shifted = [[*map(float, np.asarray(row[0:3]) + sign * 200.0 * track), *row[3:6], row[7], row[8]]
               for sign in (-1.0, 1.0)]
    return (row, *shifted)


NARROW = (10, 60, 9878.05, 0, 3500, 0.0047)  # a lawful arc of about 0.87 degree
ENVELOPES = {
    "several_degrees": lambda: fraction_rows(PARTIAL["around_pi"], 0.3, 0.6),
    "straddling_zero": lambda: fraction_rows(PARTIAL["straddles_zero"], 0.3, 0.6),
    "polar_moon": lambda: fraction_rows(PARTIAL["polar_moon"], 0.15, 0.8),
    "hidden_pair": hidden_pair_rows,
    "full_circle": full_circle_rows,
    "under_one_degree": lambda: fraction_rows(NARROW, 0.3, 0.7),
    "shifted_cones": shifted_cone_rows,
    **{f"limb_contact_{metres}m": functools.partial(fraction_rows, config, 0.3, 0.6)
       for metres, (config, _) in LIMB_CONTACT.items()},
}


@functools.cache
def envelope_case(name):
    row, before, after = ENVELOPES[name]()
    start, end, full = native.penumbral_lawful_azimuth_interval(row)
    candidates = native.penumbral_envelope_candidates(row, before, after)
    return row, before, after, (start, end, full), candidates


@pytest.mark.parametrize("name", sorted(ENVELOPES))
def test_envelope_roots_against_brentq(name):
    row, before, after, (start, end, _), candidates = envelope_case(name)
    expected = oracle_roots(row, before, after, start, end)
    got = [c.azimuth_rad for c in candidates]
    assert len(expected) >= 1
    assert len(got) == len(expected)
    assert got == sorted(got) and all(0.0 <= a < TWO_PI for a in got)
    assert np.max(np.abs(np.array(got) - np.array(expected))) <= 1e-9
    # The fixture's roots are simple, so that matching them is meaningful.
    for a in expected:
        slope = (envelope_objective(row, before, after, a + 1e-7) - envelope_objective(row, before, after, a - 1e-7)) / 2e-7
        assert abs(slope[0]) >= 1e-3


@pytest.mark.parametrize("name", sorted(ENVELOPES))
def test_envelope_candidates_against_erfa(name):
    row, before, after, _, candidates = envelope_case(name)
    for c in candidates:
        xyz = c.xyz_itrf_km
        elong, phi, height = erfa.gc2gd(1, 1000.0 * np.array(xyz))
        longitude = math.degrees(elong)
        if longitude >= 180.0:
            longitude -= 360.0
        assert -180.0 <= c.longitude_deg < 180.0
        assert abs(c.longitude_deg - longitude) <= 1e-10
        assert abs(c.latitude_deg - math.degrees(phi)) <= 1e-10
        assert abs(height) < 1e-6
        s = half_chord_sq(row, c.azimuth_rad)[0]
        assert abs(c.signed_half_chord_sq_km2 - s) <= 1e-9 * abs(s)
        assert abs(envelope_objective(row, before, after, c.azimuth_rad)[0]) <= 1e-9
        assert generator_points(row, c.azimuth_rad)[0] == pytest.approx(xyz, abs=1e-9)


def test_envelope_fixture_shapes():
    """What each fixture is there for: sample counts, the hidden pair, the wrap."""
    _, _, _, (start, end, _), candidates = envelope_case("under_one_degree")
    assert end - start < 0.017453292519943295 and len(sample_grid(start, end)[0]) == 2
    assert len(sample_grid(*envelope_case("several_degrees")[3][:2])[0]) > 3

    row, before, after, (start, end, _), candidates = envelope_case("hidden_pair")
    grid, _ = sample_grid(start, end)
    f = envelope_objective(row, before, after, grid)
    j = len(grid) // 2
    inside = [c.azimuth_rad for c in candidates if grid[j] < c.azimuth_rad < grid[j + 1]]
    assert len(inside) == 2 and f[j] < 0 and f[j] >= max(f[j - 1], f[j + 1])
    for a, b in ((grid[j - 1], grid[j]), (grid[j], grid[j + 1])):
        fa, fm, fb = envelope_objective(row, before, after, [a, 0.5 * (a + b), b])
        suspect = (fa * fm < 0 or fb * fm < 0 or (fm - fa) * (fb - fm) <= 0
                   or 0.8 * min(abs(fa), abs(fb)) >= abs(fm))
        assert not suspect

    _, _, _, (start, end, full), candidates = envelope_case("full_circle")
    assert full == 1.0 and start < TWO_PI < end
    azimuths = [c.azimuth_rad for c in candidates]
    assert azimuths[0] < 0.1 and azimuths[-1] > TWO_PI - 0.1


def test_identical_rows_give_a_candidate_every_width_floor():
    """f vanishes everywhere: every leaf of the bracketing appends its ends and middle, and the
    merge leaves azimuths just over 1e-4 degree apart across the arc (kept under a degree here)."""
    row = basis_row(*NARROW)
    start, end, _ = native.penumbral_lawful_azimuth_interval(row)
    same = row[0:6] + row[7:9]
    candidates = native.penumbral_envelope_candidates(row, same, same)
    # Positions along the arc from its start (the arc straddles 0, the azimuths are reduced).
    along = np.sort(np.mod(np.array([c.azimuth_rad for c in candidates]) - start + 1.0, TWO_PI) - 1.0)
    gaps = np.diff(along)
    assert -1e-15 < along[0] and along[-1] < end - start + 1e-15
    assert len(candidates) > 0.6 * (end - start) / WIDTH_FLOOR
    assert np.all(gaps > WIDTH_FLOOR) and np.all(gaps < 2 * WIDTH_FLOOR)


def test_no_roots_give_an_empty_list():
    # Deeper everywhere afterwards, by 10 km give or take 0.07 km (a constant difference would
    # count as not monotone everywhere and be bisected down to the width floor).
    row = basis_row(*PARTIAL["around_pi"])
    before = row[0:6] + [row[7], row[8]]
    after = row[0:6] + [row[7] + 10.0, row[8] + 1e-5]
    assert native.penumbral_envelope_candidates(row, before, after) == []


def test_envelope_row_errors_in_order():
    row = basis_row(*PARTIAL["around_pi"])
    good = row[0:6] + row[7:9]
    bad_axis = good[:3] + [2.0, 0.0, 0.0] + good[6:]
    bad_point = [math.nan] + good[1:]
    bad_row = list(row)
    bad_row[6] = math.inf
    cases = [
        (bad_row, bad_axis, bad_point, "penumbral shadow axis projection must be finite"),
        (row, bad_axis, bad_point, "penumbral shadow axis must be unit length"),
        (row, good, bad_point, "penumbral shadow plane point must be finite"),
    ]
    for row15, before, after, message in cases:
        with pytest.raises(ValueError) as error:
            native.penumbral_envelope_candidates(row15, before, after)
        assert str(error.value) == message
    with pytest.raises(TypeError):
        native.penumbral_envelope_candidates(row, good[:7], good)


def test_envelope_arithmetic_errors():
    row = basis_row(*FULL["offset_axis"])
    good = row[0:6] + row[7:9]
    moon_beyond = list(row)
    moon_beyond[6] = 1e4  # every intersection lies before t
    moon_close = list(row)
    moon_close[6] = -6500.0  # some near intersections lie within 1737.4 km of t
    huge = good[:6] + [1e308, 0.0]
    cases = [
        (basis_row(40, 20, 12000, 0, 3500, 0.0047), good, good, NO_INTERSECTION),
        (moon_beyond, good, good, ESCAPED),
        (moon_close, good, good, NO_PHYSICAL),
        (row, huge, good[:6] + [-1e308, 0.0], "azimuth root objective must remain finite"),
    ]
    for row15, before, after, message in cases:
        with pytest.raises(ArithmeticError) as error:
            native.penumbral_envelope_candidates(row15, before, after)
        assert type(error.value) is ArithmeticError
        assert str(error.value) == message


def test_envelope_candidate_objects():
    candidate = envelope_case("several_degrees")[4][0]
    first = candidate.xyz_itrf_km
    assert first == candidate.xyz_itrf_km and first is not candidate.xyz_itrf_km
    first[0] = 0.0
    assert candidate.xyz_itrf_km != first
    for name in ("azimuth_rad", "xyz_itrf_km", "latitude_deg", "longitude_deg", "signed_half_chord_sq_km2"):
        assert isinstance(getattr(candidate, name), list if name == "xyz_itrf_km" else float)
        with pytest.raises(AttributeError):
            setattr(candidate, name, 1.0)
    with pytest.raises(TypeError, match="^_tovra_native.PenumbralEnvelopeCandidate: No constructor defined!$"):
        native.PenumbralEnvelopeCandidate()
