"""Lunar-limb bulk column functions: element by element against Python's math (bit for bit) or
numpy, the documented small cases, length checks, binning limits and the sort orders."""

import math
import random

import numpy as np
import pytest

import _tovra_native as native
from _tovra_native import Vec3

SAME_SIZE = "LOLA: Coordinate vectors must have the same size"
BIN_SIZE = "LOLA: bin_indices and radius_km must have the same size"
BIN_RANGE = "bin_by_position_angle: offset and bin must be finite and within the 32-bit range"
DEG, RAD = 57.29577951308232, 0.017453292519943295


def column(rng, n, scale=2000.0):
    values = [rng.uniform(-scale, scale) for _ in range(n)]
    return values + [0.0, -0.0, 1e-16, 1e300, -1e-300]


def bits(values):
    return [v.hex() for v in values]


@pytest.fixture
def xyz():
    rng = random.Random(5)
    return column(rng, 300), column(rng, 300), column(rng, 300)


def dot(a, b):
    return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]


def test_elementwise_against_math(xyz):
    """Each function, element by element, in its own operation order with Python floats: equal
    to the last bit (the libm calls are the same)."""
    x, y, z = xyz
    r, n = Vec3(0.3, -0.7, 0.648), Vec3(0.0, 0.6, 0.8)
    unit, dots, crosses, projections, spherical = [], [], [], [], []
    for p in zip(x, y, z):
        length = math.sqrt(p[2] * p[2] + (p[0] * p[0] + p[1] * p[1]))
        unit.append((0.0, 0.0, 0.0) if length < 1e-15 else tuple(c / length for c in p))
        dots.append(dot(p, (r.x, r.y, r.z)))
        crosses.append((p[1] * r.z - p[2] * r.y, p[2] * r.x - p[0] * r.z, p[0] * r.y - p[1] * r.x))
        s = dot(p, (n.x, n.y, n.z))
        projections.append((p[0] - s * n.x, p[1] - s * n.y, p[2] - s * n.z))
        t = 1.0 if length < 1e-15 else max(min(p[2] / length, 1.0), -1.0)
        spherical.append((0.0, 0.0, length) if length < 1e-15 else
                         (math.atan2(p[1], p[0]) * DEG, math.asin(t) * DEG, length))

    def columns(rows):
        return tuple(bits(c) for c in zip(*rows))

    assert tuple(bits(c) for c in native.normalize_vectors_bulk(x, y, z)) == columns(unit)
    assert bits(native.dot_product_bulk(x, y, z, r)) == bits(dots)
    assert tuple(bits(c) for c in native.cross_product_bulk(x, y, z, r)) == columns(crosses)
    assert tuple(bits(c) for c in native.project_onto_plane_bulk(x, y, z, n)) == columns(projections)
    assert tuple(bits(c) for c in native.cartesian_to_spherical_bulk(x, y, z)) == columns(spherical)

    lon, lat, radius = [u % 720 - 360 for u in x], [u % 180 - 90 for u in y], z
    back = [(math.cos(a * RAD) * (math.cos(b * RAD) * c), math.sin(a * RAD) * (math.cos(b * RAD) * c),
             math.sin(b * RAD) * c) for a, b, c in zip(lon, lat, radius)]
    assert tuple(bits(c) for c in native.spherical_to_cartesian_bulk(lon, lat, radius)) == columns(back)

    wrapped = []
    for u in x:
        b = math.fmod(u + 180.0, 360.0)
        wrapped.append((b + 360.0 if b < 0 else b) - 180.0)
    assert bits(native.normalize_longitude_bulk(x)) == bits(wrapped)


def test_round_trip_and_unit_lengths(xyz):
    x, y, z = (c[:300] for c in xyz)
    ux, uy, uz = native.normalize_vectors_bulk(x, y, z)
    np.testing.assert_allclose(np.hypot(np.hypot(ux, uy), uz), 1.0, rtol=0, atol=4e-16)
    lon, lat, radius = native.cartesian_to_spherical_bulk(x, y, z)
    np.testing.assert_allclose(native.spherical_to_cartesian_bulk(lon, lat, radius), [x, y, z], rtol=0,
                               atol=1e-10)


def test_documented_cases():
    assert native.normalize_vectors_bulk([0, 3], [0, 0], [1e-16, 4]) == ([0.0, 0.6], [0.0, 0.0], [0.0, 0.8])
    assert native.cross_product_bulk([1], [0], [0], Vec3(0, 1, 0)) == ([0.0], [0.0], [1.0])
    assert native.project_onto_plane_bulk([1], [2], [3], Vec3(0, 0, 2)) == ([1.0], [2.0], [-9.0])
    assert native.cartesian_to_spherical_bulk([0, 0], [0, 0], [0, -2]) == ([0.0, 0.0], [0.0, -90.0], [0.0, 2.0])
    # a NaN ratio counts as 1: latitude 90 for an infinite z
    lon, lat, radius = native.cartesian_to_spherical_bulk([1.0], [0.0], [math.inf])
    assert lat == [90.0] and radius == [math.inf]
    assert native.normalize_longitude_bulk([180, -180, 540, 359.5]) == [-180.0, -180.0, -180.0, -0.5]
    assert native.bin_by_position_angle([10, 350, 190, 15, -15], 0, 10) == [1, -1, -17, 2, -2]
    assert native.lexsort_by_bin_and_radius([1, 0, 1, 0], [5, 9, 2, 9]) == [1, 3, 2, 0]
    result = native.select_max_radius_per_bin([2, 2, 5], [1.0, 1.0, 3.0])
    assert sorted(zip(result.bins, result.radii_km, result.point_indices)) == [(2, 1.0, 0), (5, 3.0, 2)]


@pytest.mark.parametrize("n", [3, 1 << 20, (1 << 20) + 1])
def test_a_call_after_a_longer_one_leaves_nothing_of_it(n):
    """Each thread reuses its result columns: the items a call leaves at zero (vectors too short
    to have a direction) are zero after a longer call that filled them, also after columns too
    long to be kept."""
    tiny = [0.0, 1e-16, -0.0]
    radius = [math.sqrt(v * v + (v * v + v * v)) for v in tiny]
    filled = [3.0] * n
    native.normalize_vectors_bulk(filled, filled, filled)
    assert native.normalize_vectors_bulk(tiny, tiny, tiny) == ([0.0] * 3,) * 3
    native.cartesian_to_spherical_bulk(filled, filled, filled)
    assert [bits(c) for c in native.cartesian_to_spherical_bulk(tiny, tiny, tiny)] == [bits([0.0] * 3)] * 2 + [bits(radius)]


def test_empty_columns():
    for name in ("normalize_vectors_bulk", "cross_product_bulk", "project_onto_plane_bulk",
                 "cartesian_to_spherical_bulk", "spherical_to_cartesian_bulk"):
        args = ([], [], []) if "product" not in name and "plane" not in name else ([], [], [], Vec3(1, 0, 0))
        assert getattr(native, name)(*args) == ([], [], [])
    assert native.dot_product_bulk([], [], [], Vec3(1, 0, 0)) == []
    assert native.normalize_longitude_bulk([]) == [] and native.bin_by_position_angle([], 1.0, 0.0) == []
    assert native.lexsort_by_bin_and_radius([], []) == []
    empty = native.select_max_radius_per_bin([], [])
    assert (empty.bins, empty.radii_km, empty.point_indices) == ([], [], [])


@pytest.mark.parametrize("name, args, message", [
    ("normalize_vectors_bulk", ([1, 2], [1, 2], [1, 2, 3]), SAME_SIZE),
    ("dot_product_bulk", ([1, 2], [1], [1, 2], Vec3(1, 0, 0)), SAME_SIZE),
    ("cross_product_bulk", ([1], [1, 2], [1], Vec3(1, 0, 0)), SAME_SIZE),
    ("project_onto_plane_bulk", ([1, 2], [1, 2], [1], Vec3(1, 0, 0)), SAME_SIZE),
    ("cartesian_to_spherical_bulk", ([1, 2], [1, 2], []), SAME_SIZE),
    ("spherical_to_cartesian_bulk", ([], [1], []), SAME_SIZE),
    ("select_max_radius_per_bin", ([1, 2], [1.0]), BIN_SIZE),
    ("lexsort_by_bin_and_radius", ([1], [1.0, 2.0]), BIN_SIZE),
])
def test_length_mismatch(name, args, message):
    with pytest.raises(ValueError) as err:
        getattr(native, name)(*args)
    assert str(err.value) == message


@pytest.mark.parametrize("call", [
    lambda: native.dot_product_bulk([1], [1], [1], None),
    lambda: native.cross_product_bulk([1], [1], [1], (1, 0, 0)),
    lambda: native.project_onto_plane_bulk([1], [1], [1], None),
    lambda: native.select_max_radius_per_bin([2**31], [1.0]),
    lambda: native.lexsort_by_bin_and_radius([1.5], [1.0]),
    lambda: native.normalize_vectors_bulk(["a"], [1], [1]),
    lambda: native.bin_by_position_angle([1.0], None, 1.0),
    lambda: native.MaxPerBin(),
])
def test_incompatible_arguments(call):
    with pytest.raises(TypeError):
        call()


def expected_bins(pa, target, width):
    """The documented rounding, half away from zero (neither np.round nor floor(q + 0.5))."""
    c = np.fmod(np.asarray(pa) - target, 360.0)
    c = np.where(c > 180.0, c - 360.0, c)
    c = np.where(c <= -180.0, c + 360.0, c)
    q = c / width
    t = np.trunc(q)
    return np.where(np.abs(q - t) >= 0.5, t + np.sign(q), t).astype(int).tolist()


@pytest.mark.parametrize("target, width", [(0.0, 10.0), (123.25, 0.5), (-720.0, 3.0), (359.0, 1e-3), (10.0, -2.0)])
def test_bins_against_numpy(target, width):
    rng = np.random.default_rng(int(abs(target) * 4 + abs(width) * 1000))
    pa = np.concatenate([rng.uniform(-1000.0, 1000.0, 400), target + np.arange(-40, 41) * width / 2,
                         [target + 180.0, target - 180.0, target + 540.0, 1e15, -3.5e17]]).tolist()
    assert native.bin_by_position_angle(pa, target, width) == expected_bins(pa, target, width)


def test_bin_reduction_is_exact_for_huge_offsets():
    # 2^62 and beyond: whole turns would take forever; the exact remainder gives the bin at once
    for offset in (2.0**62, -2.0**62, 1e300, -1.7e308):
        rest = math.fmod(offset, 360.0)
        rest = rest - 360.0 if rest > 180.0 else rest + 360.0 if rest <= -180.0 else rest
        assert native.bin_by_position_angle([offset], 0.0, 1.0) == [int(math.copysign(math.floor(abs(rest) + 0.5), rest))]


@pytest.mark.parametrize("pa, target, width", [
    ([0.0, math.inf], 0.0, 1.0), ([-math.inf], 0.0, 1.0), ([math.nan], 0.0, 1.0), ([10.0], math.inf, 1.0),
    ([10.0], 0.0, 0.0), ([0.0], 0.0, 0.0), ([10.0], 0.0, math.nan), ([180.0], 0.0, 180.0 / 2**31),
    ([-179.0], 0.0, 90.0 / 2**31),
])
def test_bin_limits_are_errors(pa, target, width):
    with pytest.raises(ValueError) as err:
        native.bin_by_position_angle(pa, target, width)
    assert str(err.value) == BIN_RANGE


def test_bin_range_edges_are_accepted():
    # q = +-(2^31 - 1) and q just above -2^31 - 0.5 (rounds to -2^31) are inside
    assert native.bin_by_position_angle([180.0], 0.0, 180.0 / (2**31 - 1)) == [2**31 - 1]
    assert native.bin_by_position_angle([-90.0], 0.0, 90.0 / 2**31) == [-(2**31)]


def test_max_per_bin_ties_and_nans():
    result = native.select_max_radius_per_bin([7, 7, 7, 3, 3, 3, 9, 9], [1.0, 2.0, 2.0, math.nan, 5.0, 6.0,
                                                                          4.0, math.nan])
    rows = sorted(zip(result.bins, result.radii_km, result.point_indices))
    assert rows[1:] == [(7, 2.0, 1), (9, 4.0, 6)]
    assert rows[0][0] == 3 and math.isnan(rows[0][1]) and rows[0][2] == 3  # a first NaN stays


def test_max_per_bin_against_numpy():
    rng = np.random.default_rng(9)
    bins = rng.integers(-50, 50, 5000)
    radii = np.round(rng.uniform(1730.0, 1745.0, 5000), 1)  # many ties
    result = native.select_max_radius_per_bin(bins.tolist(), radii.tolist())
    assert len(result.bins) == len(set(result.bins)) == len(np.unique(bins))
    for b, r, i in zip(result.bins, result.radii_km, result.point_indices):
        members = np.flatnonzero(bins == b)
        assert r == radii[members].max() and i == members[np.argmax(radii[members])]


def test_max_per_bin_properties_replace_whole_vectors():
    result = native.select_max_radius_per_bin([1], [2.0])
    result.bins, result.radii_km, result.point_indices = (4, 5), [1.5], [9, 8, 7]
    assert (result.bins, result.radii_km, result.point_indices) == ([4, 5], [1.5], [9, 8, 7])
    listing = result.bins
    listing.append(6)
    assert result.bins == [4, 5]


def test_lexsort_against_numpy():
    rng = np.random.default_rng(4)
    bins = rng.integers(-5, 5, 3000)
    radii = np.round(rng.uniform(0.0, 3.0, 3000), 1)
    radii[rng.integers(0, 3000, 10)] = -0.0
    radii[rng.integers(0, 3000, 10)] = 0.0
    # np.lexsort is stable; -0 and +0 compare equal there too
    assert native.lexsort_by_bin_and_radius(bins.tolist(), radii.tolist()) == np.lexsort((radii, bins)).tolist()


def test_lexsort_with_nans_is_a_consistent_order():
    """NaN radii sort after every number of their bin, among themselves in index order."""
    nan = math.nan
    assert native.lexsort_by_bin_and_radius([0, 0, 0, 0, 0, -1], [nan, 2.0, nan, -1.0, 0.0, nan]) == \
        [5, 3, 4, 1, 0, 2]
    rng = random.Random(3)
    bins = [rng.randint(0, 3) for _ in range(2000)]
    radii = [rng.choice([nan, -0.0, 0.0, rng.uniform(-1, 1)]) for _ in range(2000)]
    order = native.lexsort_by_bin_and_radius(bins, radii)
    key = [(bins[i], math.isnan(radii[i]), 0.0 if math.isnan(radii[i]) else radii[i], i) for i in range(2000)]
    assert order == sorted(range(2000), key=lambda i: key[i])
