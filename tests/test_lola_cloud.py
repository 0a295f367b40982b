"""LolaPointCloud: construction, the four filters, spherical coordinates, the sky-plane projection
and the largest perspective-equivalent radius per position-angle bin.

Oracles: element-wise transcriptions in plain Python floats (the same operation order, libm's
atan2, fmod and hypot; Python's math.hypot rounds differently from libm's in a few cases per
thousand, so the transcriptions call libm's directly), compared bit for bit; and synthetic
spheres whose limb radius is known in closed form: a point of a sphere of radius r seen from
distance D lies on the limb at depth r*r/D, where its perspective-equivalent radius is r itself.
"""

import ctypes
import ctypes.util
import math
import random
import threading
import time

import pytest

from _tovra_native import LolaPointCloud, SkyPlanePaBinMaxima, SkyPlaneProjection, SphericalCoords, Vec3

DEG = 57.29577951308232
INF = math.inf
NAN = math.nan
SIZE_MSG = "LolaPointCloud: coordinate vectors must have the same size"
SKY = "project_to_sky_plane"
BIN = "project_max_radius_per_pa_bin"
FINITE_BASIS = ": sky-basis vectors must be finite"
NONZERO_BASIS = ": sky-basis vectors must be nonzero"
ORTHONORMAL = ": sky-basis vectors must be orthonormal"
DISTANCE = ": observer distance must be positive or infinity"
PROJECTED = ": projected point coordinates must be finite"
PASSES = ": point reaches or passes the observer"
BOUNDS = ": PA bounds and bin width must be finite"
WIDTH = ": unwrapped PA interval must have width in (0, 360]"
BIN_WIDTH = ": bin width must be positive and no wider than the PA interval"
BIN_COUNT = ": PA interval must contain an integer number of bins no greater than 262144"
SHELL_BOTH = ": raw radial shell requires both minimum and maximum bounds"
SHELL_ORDER = ": raw radial shell must be finite, nonnegative, and ordered"
POINT = ": point coordinates must be finite"
OUTSIDE = ": point lies outside the admitted raw radial shell"
MOON_KM = 1737.4

_libm = ctypes.CDLL(ctypes.util.find_library("m") or "libm.so.6")
_libm.hypot.restype = ctypes.c_double
_libm.hypot.argtypes = [ctypes.c_double, ctypes.c_double]
hypot = _libm.hypot


def hexes(values):
    return [float(v).hex() for v in values]


def dot(a, p):
    return (a[0] * p[0] + a[1] * p[1]) + a[2] * p[2]


def vec(t):
    return Vec3(*t)


def cloud_of(points):
    return LolaPointCloud([p[0] for p in points], [p[1] for p in points], [p[2] for p in points])


def points_of(cloud):
    return list(zip(cloud.get_x(), cloud.get_y(), cloud.get_z()))


def basis(rng):
    """A random right-handed orthonormal (observer, east, north), unit to well within 1e-12."""
    def unit(v):
        n = math.sqrt(dot(v, v))
        return tuple(c / n for c in v)

    def cross(a, b):
        return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])

    o = unit([rng.gauss(0, 1) for _ in range(3)])
    e = unit(cross((0.0, 0.0, 1.0), o))
    n = unit(cross(o, e))
    return o, e, n


def sphere_points(rng, count, radius=MOON_KM, relief=10.0):
    out = []
    for _ in range(count):
        v = [rng.gauss(0, 1) for _ in range(3)]
        s = (radius + rng.uniform(-relief, relief)) / math.sqrt(dot(v, v))
        out.append(tuple(c * s for c in v))
    return out


# Points the filters must treat specially, added to random clouds.
SPECIAL = [(0.0, 0.0, 0.0), (1e-16, -1e-16, 0.0), (NAN, 1.0, 2.0), (INF, 0.0, 0.0), (-INF, 5.0, 1.0),
           (0.0, 0.0, 1e3), (-0.0, -0.0, -7.0), (1e300, 1e300, 0.0)]


@pytest.fixture(scope="module")
def cloud_points():
    rng = random.Random(26)
    return sphere_points(rng, 600) + SPECIAL


# -- transcriptions ---------------------------------------------------------------------------


def in_window(east, north, centre, half_width):
    a = math.atan2(east, north) * DEG
    if a < 0:
        a = a + 360.0
    d = abs(a - centre)
    d = math.fmod(d, 360.0) if math.isfinite(d) else NAN
    if d > 180.0:
        d = 360.0 - d
    return half_width >= d


def t_visibility(points, o):
    return [p for p in points if dot(o, p) > 0]


def t_position_angle(points, e, n, c, w):
    out = []
    for p in points:
        east, north = dot(e, p), dot(n, p)
        if abs(east) < 1e-15 and abs(north) < 1e-15:
            continue
        if in_window(east, north, c, w):
            out.append(p)
    return out


def t_radius(points, e, n, r_min):
    return [p for p in points if r_min <= math.sqrt(dot(e, p) * dot(e, p) + dot(n, p) * dot(n, p))]


def t_combined(points, o, e, n, c, w, r_min):
    out = []
    for p in points:
        if dot(o, p) <= 0:
            continue
        east, north = dot(e, p), dot(n, p)
        r = math.sqrt(east * east + north * north)
        if r_min > r or r < 1e-15:
            continue
        if in_window(east, north, c, w):
            out.append(p)
    return out


def t_spherical(p):
    x, y, z = p
    r = math.sqrt(z * z + (x * x + y * y))
    if r < 1e-15:
        return 0.0, 0.0, r
    t = z / r
    if not t <= 1.0:
        t = 1.0
    if t < -1.0:
        t = -1.0
    return math.atan2(y, x) * DEG, math.asin(t) * DEG, r


def t_perspective(rho, d, D):
    if math.isinf(D):
        return rho
    e = D - d
    f = hypot(e, rho)
    if math.isfinite(rho * D) and math.isfinite(e) and math.isfinite(f):
        return (rho * D) / f
    m = max(rho, abs(d), D)
    e2 = D / m - d / m if d < 0 else e / m
    return ((rho / m) / hypot(e2, rho / m)) * D


def t_reduce(deg):
    a = math.fmod(deg, 360.0)
    if a < 0:
        a = a + 360.0
    if a >= 360.0:
        a = a - 360.0
    return a


def t_sky_plane(points, o, e, n, D):
    rows = []
    for p in points:
        east, north = dot(e, p), dot(n, p)
        pa = math.atan2(east, north) * DEG
        if pa < 0:
            pa = pa + 360.0
        rows.append((east, north, t_perspective(hypot(east, north), dot(o, p), D), pa))
    return [list(col) for col in zip(*rows)] if rows else [[], [], [], []]


def t_binned(points, o, e, n, lower, upper, w, D=INF):
    """The binned method for valid arguments and finite points: (bins, centres, radii, indices,
    admitted)."""
    count = math.floor((upper - lower) / w + 0.5)
    lower0 = t_reduce(lower)
    best, admitted = {}, 0
    for i, p in enumerate(points):
        east, north = dot(e, p), dot(n, p)
        rho = hypot(east, north)
        if rho == 0:
            continue
        delta = t_reduce(math.atan2(east, north) * DEG) - lower0
        if delta < 0:
            delta = delta + 360.0
        u = lower + delta
        if u < lower or u >= upper:
            continue
        b = math.floor((u - lower) / w)
        if b >= count:
            continue
        r = t_perspective(rho, dot(o, p), D)
        admitted += 1
        if b not in best or r > best[b][0]:
            best[b] = (r, i)
    bins = sorted(best)
    return bins, [(b + 0.5) * w + lower for b in bins], [best[b][0] for b in bins], [best[b][1] for b in bins], admitted


# -- construction and records -------------------------------------------------------------------


def test_construction_copies_and_exposes_the_coordinates():
    xs, ys, zs = [1.0, 2.5, -3.0], [4, 5, 6], [7.0, 8.0, 9.0]
    c = LolaPointCloud(xs, ys, zs)
    xs.append(0.0)
    assert c.size() == 3
    assert (c.get_x(), c.get_y(), c.get_z()) == ([1.0, 2.5, -3.0], [4.0, 5.0, 6.0], [7.0, 8.0, 9.0])
    first = c.get_x()
    first.append(1.0)
    assert c.get_x() == [1.0, 2.5, -3.0] and c.get_x() is not c.get_x()
    addresses = {c.x_data(), c.y_data(), c.z_data()}
    assert len(addresses) == 3 and 0 not in addresses and c.x_data() == c.x_data()
    assert LolaPointCloud((0.5,), (1.5,), (2.5,)).get_y() == [1.5]


@pytest.mark.parametrize("cloud", [LolaPointCloud(), LolaPointCloud([], [], [])], ids=["default", "empty lists"])
def test_empty_cloud(cloud):
    o, e, n = vec((0, 0, 1)), vec((1, 0, 0)), vec((0, 1, 0))
    assert cloud.size() == 0 and (cloud.x_data(), cloud.y_data(), cloud.z_data()) == (0, 0, 0)
    for result in (cloud.filter_by_visibility(o), cloud.filter_by_position_angle(e, n, 0.0, 10.0),
                   cloud.filter_by_radius(e, n, -1.0), cloud.filter_combined(o, e, n, 0.0, 180.0, 0.0)):
        assert result.size() == 0 and result.get_x() == []
    s = cloud.to_spherical()
    assert (s.lon_deg, s.lat_deg, s.radius_km) == ([], [], [])
    p = cloud.project_to_sky_plane(o, e, n)
    assert (p.east_km, p.north_km, p.radius_km, p.pa_deg) == ([], [], [], [])
    r = cloud.project_max_radius_per_pa_bin(o, e, n, -10.0, 10.0, 5.0, 384400.0)
    assert (r.bin_indices, r.bin_centers_unwrapped_deg, r.radii_km, r.point_indices) == ([], [], [], [])
    assert (r.bin_count, r.admitted_source_point_count) == (4, 0)


@pytest.mark.parametrize("x, y, z", [([1, 2], [3, 4], [5]), ([1], [], [2]), ([], [], [0.0])])
def test_unequal_lengths_are_refused(x, y, z):
    with pytest.raises(ValueError) as info:
        LolaPointCloud(x, y, z)
    assert str(info.value) == SIZE_MSG


@pytest.mark.parametrize("call", [
    lambda c, v: c.filter_by_visibility(None),
    lambda c, v: c.filter_by_visibility((0.0, 0.0, 1.0)),
    lambda c, v: c.filter_by_radius(v, v, min_radius_km=1.0),
    lambda c, v: c.filter_by_position_angle(v, v, "0", 1.0),
    lambda c, v: c.project_to_sky_plane(None, v, v),
    lambda c, v: c.project_max_radius_per_pa_bin(v, None, v, 0.0, 360.0, 1.0),
    lambda c, v: LolaPointCloud(x=[1.0], y=[1.0], z=[1.0]),
    lambda c, v: LolaPointCloud([1.0], [1.0], 1.0),
    lambda c, v: SphericalCoords(),
    lambda c, v: SkyPlaneProjection(),
    lambda c, v: SkyPlanePaBinMaxima(),
], ids=["None", "tuple for Vec3", "keyword", "str angle", "None projected", "None binned", "keyword init",
        "number for a sequence", "SphericalCoords()", "SkyPlaneProjection()", "SkyPlanePaBinMaxima()"])
def test_incompatible_arguments_raise_type_error(call):
    with pytest.raises(TypeError):
        call(LolaPointCloud([1.0], [0.0], [0.0]), Vec3(0, 0, 1))


def test_result_records_have_independent_read_write_vectors():
    c = cloud_of([(1.0, 2.0, 3.0), (-4.0, 0.5, 0.0)])
    o, e, n = vec((0, 0, 1)), vec((1, 0, 0)), vec((0, 1, 0))
    p = c.project_to_sky_plane(o, e, n)
    first = p.east_km
    first.append(9.0)
    assert p.east_km == [1.0, -4.0] and p.east_km is not p.east_km
    p.east_km = (5.0, 6.0, 7.0)
    assert p.east_km == [5.0, 6.0, 7.0] and p.north_km == [2.0, 0.5]
    s = c.to_spherical()
    s.radius_km = [1]
    assert s.radius_km == [1.0] and len(s.lon_deg) == 2
    r = c.project_max_radius_per_pa_bin(o, e, n, 0.0, 360.0, 90.0)
    r.bin_indices = [7, 8]
    r.bin_count = 12
    r.admitted_source_point_count = 0
    assert (r.bin_indices, r.bin_count, r.admitted_source_point_count) == ([7, 8], 12, 0)
    with pytest.raises(TypeError):
        r.bin_count = -1
    with pytest.raises(AttributeError):
        r.other = 1
    assert c.get_x() == [1.0, -4.0]  # the cloud never changes


# -- filters --------------------------------------------------------------------------------


DIRECTIONS = [
    ((0.0, 0.0, 1.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0)),
    ((0.6, 0.0, 0.8), (0.8, 0.0, -0.6), (0.0, 1.0, 0.0)),
    ((1.0, 2.0, -0.5), (3.0, -1.0, 0.25), (0.1, 0.2, 5.0)),  # used as given: neither unit nor orthogonal
]


@pytest.mark.parametrize("o, e, n", DIRECTIONS)
@pytest.mark.parametrize("centre, half_width", [
    (0.0, 10.0), (350.0, 20.0), (90.0, 0.0), (180.0, 180.0), (359.9, 45.0),
    (370.0, 15.0), (-10.0, 15.0), (725.5, 30.0), (-1e6, 40.0), (INF, 180.0), (NAN, 180.0), (10.0, NAN),
])
def test_position_angle_filters_match_the_transcription(cloud_points, o, e, n, centre, half_width):
    c = cloud_of(cloud_points)
    got = points_of(c.filter_by_position_angle(vec(e), vec(n), centre, half_width))
    assert got == t_position_angle(cloud_points, e, n, centre, half_width)
    for r_min in (-1.0, 0.0, 1200.0):
        got = points_of(c.filter_combined(vec(o), vec(e), vec(n), centre, half_width, r_min))
        assert got == t_combined(cloud_points, o, e, n, centre, half_width, r_min)


@pytest.mark.parametrize("o, e, n", DIRECTIONS + [((NAN, 0.0, 1.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0))])
def test_visibility_and_radius_filters_match_the_transcription(cloud_points, o, e, n):
    c = cloud_of(cloud_points)
    assert points_of(c.filter_by_visibility(vec(o))) == t_visibility(cloud_points, o)
    for r_min in (-INF, -1.0, 0.0, 1e-15, 1700.0, INF, NAN):
        assert points_of(c.filter_by_radius(vec(e), vec(n), r_min)) == t_radius(cloud_points, e, n, r_min)


def pa_cloud(angles):
    """Points at the given position angles for east (1, 0, 0), north (0, 1, 0), observer +z."""
    return cloud_of([(math.sin(a / DEG), math.cos(a / DEG), 0.5) for a in angles])


def kept_angles(cloud):
    return [round(t_reduce(math.atan2(x, y) * DEG), 6) for x, y in zip(cloud.get_x(), cloud.get_y())]


E, N, O = Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)


@pytest.mark.parametrize("centre, half_width, kept", [
    # The window folds through north.
    (350.0, 20.0, [331.0, 345.0, 355.0, 0.0, 5.0, 9.0]),
    (0.0, 5.5, [355.0, 0.0, 5.0]),
    # A centre outside [0, 360) names the same direction as its reduction (a single fold of
    # |a - c| would put 0 at -10 from centre 370, inside every window).
    (370.0, 5.5, [5.0, 9.0, 12.0]),
    (370.0, 1.5, [9.0]),
    (-10.0, 15.5, [345.0, 355.0, 0.0, 5.0]),
    (720.0, 0.0, [0.0]),
    (INF, 180.0, []),
    (-INF, 180.0, []),
])
def test_position_angle_window(centre, half_width, kept):
    c = pa_cloud([328.0, 331.0, 345.0, 355.0, 0.0, 5.0, 9.0, 12.0, 90.0, 180.0])
    assert kept_angles(c.filter_by_position_angle(E, N, centre, half_width)) == kept
    assert kept_angles(c.filter_combined(O, E, N, centre, half_width, 0.0)) == kept


def test_filter_edges():
    c = cloud_of([(1.0, 0.0, 0.0), (0.0, -1.0, 0.0), (0.0, 0.0, 0.0), (2.0, 0.0, 1.0), (0.0, 3.0, -1.0)])
    assert points_of(c.filter_by_position_angle(E, N, 90.0, 0.0)) == [(1.0, 0.0, 0.0), (2.0, 0.0, 1.0)]
    assert points_of(c.filter_by_position_angle(E, N, 180.0, 0.0)) == [(0.0, -1.0, 0.0)]
    # The sky-plane origin has no position angle, but passes a radius test of 0.
    assert (0.0, 0.0, 0.0) not in points_of(c.filter_by_position_angle(E, N, 0.0, 180.0))
    assert (0.0, 0.0, 0.0) in points_of(c.filter_by_radius(E, N, 0.0))
    # On the terminator (o . p == 0) a point is not visible.
    assert points_of(c.filter_by_visibility(O)) == [(2.0, 0.0, 1.0)]
    assert points_of(c.filter_combined(O, E, N, 0.0, 180.0, -1.0)) == [(2.0, 0.0, 1.0)]
    # A NaN observer direction: nothing is visible, while the combined filter does not drop on it.
    bad = Vec3(NAN, 0, 1)
    assert c.filter_by_visibility(bad).size() == 0
    assert points_of(c.filter_combined(bad, E, N, 0.0, 180.0, 0.0)) == [
        (1.0, 0.0, 0.0), (0.0, -1.0, 0.0), (2.0, 0.0, 1.0), (0.0, 3.0, -1.0)]


def test_filter_results_are_independent_new_clouds():
    c = cloud_of([(1.0, 0.0, 1.0), (2.0, 0.0, 1.0)])
    kept = c.filter_by_visibility(O)
    assert kept.x_data() != c.x_data() and points_of(kept) == points_of(c)
    del c
    assert kept.get_x() == [1.0, 2.0]


# -- spherical coordinates --------------------------------------------------------------------


@pytest.mark.parametrize("point, expected", [
    ((0.0, 0.0, 5.0), (0.0, 90.0, 5.0)),
    ((0.0, 0.0, 0.0), (0.0, 0.0, 0.0)),
    ((-1.0, 0.0, 0.0), (180.0, 0.0, 1.0)),
    ((-1.0, -0.0, 0.0), (-180.0, 0.0, 1.0)),
    ((0.0, 0.0, -2.0), (0.0, -90.0, 2.0)),
    ((1e-16, 0.0, 0.0), (0.0, 0.0, 1e-16)),
])
def test_spherical_edges(point, expected):
    s = cloud_of([point]).to_spherical()
    assert (s.lon_deg[0], s.lat_deg[0], s.radius_km[0]) == expected


def test_spherical_matches_the_transcription(cloud_points):
    extra = [(1e-200, 1e-200, 1e-200), (3.0, 4.0, 1e-300), (1e300, -1e300, 1e300), (0.0, NAN, 0.0)]
    pts = cloud_points + extra
    s = cloud_of(pts).to_spherical()
    got = list(zip(s.lon_deg, s.lat_deg, s.radius_km))
    assert [hexes(g) for g in got] == [hexes(t_spherical(p)) for p in pts]
    nan_row = got[pts.index((NAN, 1.0, 2.0))]
    assert math.isnan(nan_row[0]) and nan_row[1] == 90.0 and math.isnan(nan_row[2])


# -- sky-plane projection -------------------------------------------------------------------


@pytest.mark.parametrize("distance", [INF, 384400.0, 20000.0, 1800.0])
def test_projection_matches_the_transcription(distance):
    rng = random.Random(int(distance) if distance != INF else 1)
    o, e, n = basis(rng)
    pts = sphere_points(rng, 400) + [(0.0, 0.0, 0.0)]
    if distance == 1800.0:
        pts = [p for p in pts if dot(o, p) < distance]
    got = cloud_of(pts).project_to_sky_plane(vec(o), vec(e), vec(n), distance)
    expected = t_sky_plane(pts, o, e, n, distance)
    for column, want in zip((got.east_km, got.north_km, got.radius_km, got.pa_deg), expected):
        assert hexes(column) == hexes(want)
    assert all(0.0 <= a <= 360.0 for a in got.pa_deg)
    if distance == INF:
        assert hexes(got.radius_km) == hexes([hypot(a, b) for a, b in zip(got.east_km, got.north_km)])


def test_projection_values():
    c = cloud_of([(6.0, 0.0, 0.0), (0.0, 0.0, 0.0), (-1e-300, 1.0, 0.0), (0.0, -2.0, -3.0)])
    p = c.project_to_sky_plane(O, E, N, 10.0)
    assert p.radius_km[0] == pytest.approx(10.0 * 6.0 / math.sqrt(100.0 + 36.0), rel=1e-15)
    assert (p.radius_km[1], p.pa_deg[1]) == (0.0, 0.0)  # the centre itself
    assert p.pa_deg[2] == 360.0  # a tiny negative angle plus a full turn rounds up to 360
    assert p.pa_deg[3] == 180.0
    assert c.project_to_sky_plane(O, E, N).radius_km == [6.0, 0.0, 1.0, 2.0]


@pytest.mark.parametrize("point, distance", [
    ((1e10, 0.0, 0.0), 1e300),       # rho * D overflows
    ((5.0, 0.0, -1.7e308), 1e308),   # so does the line of sight D - d
    ((1e300, 0.0, 1e300), 1.5e300),
])
def test_perspective_radius_rescales_on_overflow(point, distance):
    p = cloud_of([point]).project_to_sky_plane(O, E, N, distance)
    expected = t_perspective(abs(point[0]), point[2], distance)
    assert p.radius_km[0].hex() == expected.hex() and math.isfinite(expected)
    rho, d = abs(point[0]), point[2]
    assert p.radius_km[0] == pytest.approx(rho / math.hypot(1.0 - d / distance, rho / distance), rel=1e-14)


# (observer, east, north) that fail the basis check, with the reason.
BAD_BASES = [
    ((0, 0, NAN), (1, 0, 0), (0, 1, 0), FINITE_BASIS),
    ((0, 0, 1), (1, 0, 0), (0, INF, 0), FINITE_BASIS),
    ((0, 0, 1), (0, 0, 0), (0, 1, 0), NONZERO_BASIS),
    ((0, 0, 1), (1, 0, 0), (1e-170, 0, 0), NONZERO_BASIS),
    ((0, 0, 1), (1, 0, 1e-11), (0, 1, 0), ORTHONORMAL),
    ((0, 0, 1), (1 + 2e-12, 0, 0), (0, 1, 0), ORTHONORMAL),
    ((0, 0, 2), (1, 0, 0), (0, 1, 0), ORTHONORMAL),
    ((0, 0, 1), (1, 0, 0), (1, 0, 0), ORTHONORMAL),
    ((0, 0, 1), (1, 0, 0), (0, 1e200, 0), ORTHONORMAL),
]


@pytest.mark.parametrize("o, e, n, reason", BAD_BASES)
def test_bad_sky_basis(o, e, n, reason):
    c = LolaPointCloud()  # checked before any point is read
    for name, call in ((SKY, lambda: c.project_to_sky_plane(vec(o), vec(e), vec(n), 0.0)),
                       (BIN, lambda: c.project_max_radius_per_pa_bin(vec(o), vec(e), vec(n), NAN, 0.0, 1.0, 0.0))):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == name + reason


def test_basis_tolerance_edges():
    c = cloud_of([(1.0, 1.0, 0.0)])
    assert c.project_to_sky_plane(O, Vec3(1, 0, 1e-13), N).pa_deg == [45.0]
    assert c.project_max_radius_per_pa_bin(O, Vec3(1, 0, 1e-13), N, 0.0, 360.0, 1.0).bin_indices == [45]
    # Handedness is not checked: a mirrored east is as good.
    assert c.project_to_sky_plane(O, Vec3(-1, 0, 0), N).pa_deg == [315.0]


@pytest.mark.parametrize("distance", [0.0, -0.0, -1.0, -INF, NAN])
def test_bad_observer_distance(distance):
    for name, call in ((SKY, lambda c: c.project_to_sky_plane(O, E, N, distance)),
                       (BIN, lambda c: c.project_max_radius_per_pa_bin(O, E, N, NAN, 0.0, 1.0, distance))):
        with pytest.raises(ValueError) as info:
            call(LolaPointCloud())
        assert str(info.value) == name + DISTANCE


@pytest.mark.parametrize("point, distance, reason", [
    ((0.0, 1.0, 10.0), 10.0, PASSES),
    ((0.0, 1.0, 11.0), 10.0, PASSES),
    ((0.0, 1.0, INF), INF, PROJECTED),
    ((NAN, 1.0, 0.0), INF, PROJECTED),
    ((1.7e308, 1.7e308, 0.0), 384400.0, PROJECTED),  # rho overflows
])
def test_projection_point_errors(point, distance, reason):
    c = cloud_of([(1.0, 0.0, 0.0), point])
    with pytest.raises(ValueError) as info:
        c.project_to_sky_plane(O, E, N, distance)
    assert str(info.value) == SKY + reason


# -- position-angle bin maxima ----------------------------------------------------------------


def binned(cloud, o, e, n, *args, **kwargs):
    r = cloud.project_max_radius_per_pa_bin(vec(o), vec(e), vec(n), *args, **kwargs)
    assert len(r.bin_indices) == len(r.bin_centers_unwrapped_deg) == len(r.radii_km) == len(r.point_indices)
    return r


INTERVALS = [(0.0, 360.0, 1.0), (-10.0, 10.0, 5.0), (-180.0, 180.0, 0.1), (350.0, 370.0, 0.25),
             (200.0, 559.0, 0.5), (-725.0, -400.0, 65.0), (0.0, 360.0, 360.0 / 262144)]


@pytest.mark.parametrize("lower, upper, width", INTERVALS)
@pytest.mark.parametrize("distance", [INF, 384400.0, 3000.0])
def test_bin_maxima_match_the_transcription(lower, upper, width, distance):
    rng = random.Random(hash((lower, upper, distance)) & 0xFFFF)
    o, e, n = basis(rng)
    pts = sphere_points(rng, 3000, relief=20.0) + [tuple(c * 1e-3 for c in o), (0.0, 0.0, 0.0)]
    r = binned(cloud_of(pts), o, e, n, lower, upper, width, distance)
    bins, centres, radii, indices, admitted = t_binned(pts, o, e, n, lower, upper, width, distance)
    assert r.bin_indices == bins and r.point_indices == indices
    assert hexes(r.bin_centers_unwrapped_deg) == hexes(centres) and hexes(r.radii_km) == hexes(radii)
    assert r.admitted_source_point_count == admitted
    assert r.bin_count == math.floor((upper - lower) / width + 0.5)


@pytest.mark.parametrize("lower, upper, width", [(0.0, 360.0, 1.0), (-10.0, 10.0, 0.5), (90.0, 450.0, 0.1)])
@pytest.mark.parametrize("distance", [INF, 384400.0, 8000.0])
def test_bin_maxima_of_a_sphere_with_known_relief(lower, upper, width, distance):
    """Per occupied bin a limb point of the sphere of that bin's radius, among points of the same
    sphere off the limb (depth at least 1 km away from r*r/D) and points below it: the maximum
    is the limb radius, held by the limb point."""
    rng = random.Random(7)
    o, e, n = basis(rng)
    count = round((upper - lower) / width)
    occupied = sorted(rng.sample(range(count), min(count, 150)))
    pts, want = [], {}

    def place(radius, depth, pa):
        rho = math.sqrt(radius * radius - depth * depth)
        s, c = math.sin(pa / DEG), math.cos(pa / DEG)
        return tuple(depth * o[k] + rho * (s * e[k] + c * n[k]) for k in range(3))

    for b in occupied:
        radius = MOON_KM + 3.0 * math.sin(b * 0.37) + 2.0 * math.cos(b * 1.9)
        limb_depth = 0.0 if math.isinf(distance) else radius * radius / distance
        centre = lower + (b + 0.5) * width
        for _ in range(rng.randrange(4)):
            off = rng.choice([-1, 1]) * rng.uniform(1.0, 300.0)
            pts.append(place(radius, limb_depth + off, centre + rng.uniform(-0.4, 0.4) * width))
        want[b] = (radius, len(pts))
        pts.append(place(radius, limb_depth, centre + rng.uniform(-0.4, 0.4) * width))
        for _ in range(rng.randrange(3)):
            pts.append(place(radius - rng.uniform(0.5, 5.0), 0.0, centre + rng.uniform(-0.4, 0.4) * width))
    order = list(range(len(pts)))
    rng.shuffle(order)
    pts = [pts[k] for k in order]
    where = {old: new for new, old in enumerate(order)}
    r = binned(cloud_of(pts), o, e, n, lower, upper, width, distance)
    assert r.bin_indices == occupied and r.bin_count == count
    assert r.admitted_source_point_count == len(pts)
    assert r.point_indices == [where[want[b][1]] for b in occupied]
    for got, b, centre in zip(r.radii_km, occupied, r.bin_centers_unwrapped_deg):
        assert got == pytest.approx(want[b][0], rel=1e-12)
        assert centre == pytest.approx(lower + (b + 0.5) * width, abs=1e-12)


def test_bins_of_an_interval_around_north():
    c = pa_cloud([357.0, 6.0, 20.0])
    r = c.project_max_radius_per_pa_bin(O, E, N, -10.0, 10.0, 5.0)
    assert (r.bin_count, r.bin_indices, r.bin_centers_unwrapped_deg) == (4, [1, 3], [-2.5, 7.5])
    assert (r.point_indices, r.admitted_source_point_count) == ([0, 1], 2)


@pytest.mark.parametrize("lower, upper, width, count", [
    (0.0, 360.0, 1.0, 360),
    (0.0, 360.0, 360.0 / 262144, 262144),
    (10.0, 20.0, 10.0, 1),
    (0.0, 1.0, 1.0 / 3.0, 3),           # within 1e-10 bins of a whole number
    (-1e6, -1e6 + 360.0, 7.2, 50),
])
def test_bin_counts(lower, upper, width, count):
    r = cloud_of([(0.0, 1.0, 0.0)]).project_max_radius_per_pa_bin(O, E, N, lower, upper, width)
    assert r.bin_count == count


@pytest.mark.parametrize("args, kwargs, reason", [
    ((NAN, 10.0, 1.0), {}, BOUNDS),
    ((0.0, INF, 1.0), {}, BOUNDS),
    ((0.0, 10.0, -INF), {}, BOUNDS),
    ((0.0, 0.0, 1.0), {}, WIDTH),
    ((10.0, 0.0, 1.0), {}, WIDTH),
    ((0.0, 360.5, 0.5), {}, WIDTH),
    ((-1.7e308, 1.7e308, 1.0), {}, WIDTH),  # the width overflows
    ((0.0, 10.0, 0.0), {}, BIN_WIDTH),
    ((0.0, 10.0, -1.0), {}, BIN_WIDTH),
    ((0.0, 10.0, 10.5), {}, BIN_WIDTH),
    ((0.0, 10.0, 3.0), {}, BIN_COUNT),
    ((0.0, 360.0, 360.0 / 262145), {}, BIN_COUNT),
    ((0.0, 360.0, 5e-324), {}, BIN_COUNT),   # the count overflows
    ((0.0, 10.0, 10.0 / 3.0 * (1 + 1e-9)), {}, BIN_COUNT),
    ((0.0, 10.0, 1.0), {"raw_radius_min_km": 1.0}, SHELL_BOTH),
    ((0.0, 10.0, 1.0), {"raw_radius_max_km": 1.0, "raw_radius_min_km": None}, SHELL_BOTH),
    ((0.0, 10.0, 1.0), {"raw_radius_min_km": -1.0, "raw_radius_max_km": 1.0}, SHELL_ORDER),
    ((0.0, 10.0, 1.0), {"raw_radius_min_km": 2.0, "raw_radius_max_km": 1.0}, SHELL_ORDER),
    ((0.0, 10.0, 1.0), {"raw_radius_min_km": 0.0, "raw_radius_max_km": INF}, SHELL_ORDER),
    ((0.0, 10.0, 1.0), {"raw_radius_min_km": NAN, "raw_radius_max_km": 1.0}, SHELL_ORDER),
])
def test_bad_bin_arguments(args, kwargs, reason):
    # Argument checks come before any point is read: the cloud's bad point is never reached.
    for c in (LolaPointCloud(), cloud_of([(NAN, 0.0, 0.0)])):
        with pytest.raises(ValueError) as info:
            c.project_max_radius_per_pa_bin(O, E, N, *args, **kwargs)
        assert str(info.value) == BIN + reason


def test_validation_order():
    with pytest.raises(ValueError, match=FINITE_BASIS):
        LolaPointCloud().project_max_radius_per_pa_bin(Vec3(NAN, 0, 0), E, N, NAN, 0.0, 1.0, -1.0, 1.0)
    with pytest.raises(ValueError, match=DISTANCE):
        LolaPointCloud().project_max_radius_per_pa_bin(O, E, N, NAN, 0.0, 1.0, -1.0, 1.0)
    with pytest.raises(ValueError, match=BOUNDS):
        LolaPointCloud().project_max_radius_per_pa_bin(O, E, N, NAN, 0.0, 1.0, 1.0, 1.0)


@pytest.mark.parametrize("points, kwargs, reason", [
    # A bad point fails the call wherever it lies, here outside the interval.
    ([(0.0, 1.0, 0.0), (0.0, -1.0, NAN)], {}, POINT),
    ([(0.0, 1.0, 0.0), (-INF, 0.0, 0.0)], {}, POINT),
    ([(0.0, 1.0, 10.0)], {"observer_distance_km": 10.0}, PASSES),
    ([(0.0, 1.0, 0.0), (-1.7e308, 1e308, 0.0)], {}, PROJECTED),  # rho overflows at PA 300
    # The shell is a precondition on every point, also those outside the interval.
    ([(0.0, 1.0, 0.0), (0.0, -3.0, 0.0)], {"raw_radius_min_km": 0.5, "raw_radius_max_km": 2.0}, OUTSIDE),
    ([(0.0, 1.0, 0.0), (0.0, 0.0, 0.25)], {"raw_radius_min_km": 0.5, "raw_radius_max_km": 2.0}, OUTSIDE),
])
def test_bin_point_errors(points, kwargs, reason):
    with pytest.raises(ValueError) as info:
        cloud_of(points).project_max_radius_per_pa_bin(O, E, N, -90.0, 10.0, 5.0, **kwargs)
    assert str(info.value) == BIN + reason


def test_shell_bounds_are_inclusive():
    c = cloud_of([(0.0, 1.0, 0.0), (0.0, 2.0, 0.0), (0.0, 0.0, 0.0)])
    r = c.project_max_radius_per_pa_bin(O, E, N, -10.0, 10.0, 5.0, raw_radius_min_km=-0.0, raw_radius_max_km=2.0)
    assert (r.bin_indices, r.point_indices, r.radii_km) == ([2], [1], [2.0])
    r = c.project_max_radius_per_pa_bin(O, E, N, -10.0, 10.0, 5.0, INF, None, None)
    assert r.point_indices == [1]


def test_ties_keep_the_lower_index_and_the_centre_is_skipped():
    c = cloud_of([(0.0, 0.0, 5.0), (1.0, 2.0, 0.0), (-0.0, 0.0, 0.0), (1.0, 2.0, 0.0), (0.5, 1.0, 0.0)])
    r = c.project_max_radius_per_pa_bin(O, E, N, 0.0, 360.0, 90.0)
    assert (r.bin_indices, r.point_indices, r.admitted_source_point_count) == ([0], [1], 3)


def test_unwrapped_position_angles():
    # A point's unwrapped angle is the one congruent to its position angle in
    # [lower, lower + 360); an interval shorter than a turn drops what lies at or past its upper
    # bound.
    # Position angles 0, 90, 180, 270 (exact) and 45 (farther out).
    c = cloud_of([(0.0, 1.0, 0.5), (1.0, 0.0, 0.5), (0.0, -1.0, 0.5), (-1.0, 0.0, 0.5), (1.0, 1.0, 0.5)])
    r = c.project_max_radius_per_pa_bin(O, E, N, -270.0, 90.0, 90.0)
    assert (r.bin_indices, r.point_indices, r.admitted_source_point_count) == ([0, 1, 2, 3], [1, 2, 3, 4], 5)
    r = c.project_max_radius_per_pa_bin(O, E, N, 0.0, 90.0, 30.0)
    assert (r.bin_indices, r.point_indices, r.admitted_source_point_count) == ([0, 1], [0, 4], 2)


# -- threads --------------------------------------------------------------------------------


def test_binned_call_reads_its_basis_once_while_another_thread_changes_it():
    """One thread mirrors the shared sky_east (x = 1 or -1, both valid) while others run the binned
    method with it: every result is that of one of the two bases, never a mixture."""
    rng = random.Random(5)
    pts = sphere_points(rng, 40000)
    c = cloud_of(pts)
    east = Vec3(1, 0, 0)
    expected = []
    for sign in (1.0, -1.0):
        east.x = sign
        r = c.project_max_radius_per_pa_bin(O, east, N, 0.0, 360.0, 1.0)
        expected.append((r.bin_indices, r.point_indices, r.radii_km))
    assert expected[0] != expected[1]
    stop, failures, calls, flips = threading.Event(), [], [0], [0]

    def caller():
        while not stop.is_set():
            r = c.project_max_radius_per_pa_bin(O, east, N, 0.0, 360.0, 1.0)
            if (r.bin_indices, r.point_indices, r.radii_km) not in expected:
                failures.append("mixed result")
            calls[0] += 1

    def mirror():
        while not stop.is_set():
            east.x = -east.x
            flips[0] += 1
            time.sleep(0)

    pool = [threading.Thread(target=caller) for _ in range(3)] + [threading.Thread(target=mirror)]
    for t in pool:
        t.start()
    time.sleep(1.0)
    stop.set()
    for t in pool:
        t.join()
    assert failures == [] and calls[0] >= 3 and flips[0] >= 3
