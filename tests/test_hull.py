"""convex_hull_2d and ray_hull_intersection: against scipy's Qhull on random sets, the small and
degenerate cases Qhull refuses, and the ray distance against the hull's facet equations."""

import math
import random
import struct

import numpy as np
import pytest
from scipy.spatial import ConvexHull

from _tovra_native import Point2D, Vec3, convex_hull_2d, ray_hull_intersection


def pts(*coords):
    return [Point2D(x, y) for x, y in coords]


def xy(points):
    return [(p.x, p.y) for p in points]


def qhull_sequence(coords):
    """Qhull's 2-D vertices (counter-clockwise), rotated to start at the lexicographic minimum."""
    vertices = [tuple(coords[i]) for i in ConvexHull(coords).vertices]
    start = vertices.index(min(vertices))
    return vertices[start:] + vertices[:start]


@pytest.mark.parametrize("seed, count, shape", [
    (1, 12, "square"), (2, 200, "square"), (3, 60, "disc"), (4, 500, "disc"), (5, 40, "limb"),
])
def test_hull_matches_qhull(seed, count, shape):
    rng = np.random.default_rng(seed)
    if shape == "square":
        coords = rng.uniform(-1.0, 1.0, (count, 2))
    else:
        angle = rng.uniform(0.0, 2 * math.pi, count)
        radius = rng.uniform(0.0, 1.0, count) if shape == "disc" else 1737.4 + rng.normal(0.0, 1.5, count)
        coords = np.column_stack([radius * np.sin(angle), radius * np.cos(angle)])
    ours = xy(convex_hull_2d(pts(*coords.tolist())))
    assert ours == qhull_sequence(coords)


@pytest.mark.parametrize("given, hull", [
    ([], []),
    ([(3.0, -2.0)], [(3.0, -2.0)]),
    ([(1.0, 1.0), (1.0, 1.0)], [(1.0, 1.0)]),
    ([(2.0, 0.0), (1.0, 5.0)], [(1.0, 5.0), (2.0, 0.0)]),
    ([(1.0, 5.0), (1.0, -5.0)], [(1.0, -5.0), (1.0, 5.0)]),
    ([(0, 0), (1, 0), (1, 1), (0, 1), (0.5, 0.5), (0.5, 0)], [(0, 0), (1, 0), (1, 1), (0, 1)]),
    ([(0, 0), (1, 1), (2, 2)], [(0, 0), (2, 2)]),
    ([(2, 2), (0, 0), (1, 1), (0, 0), (2, 2)], [(0, 0), (2, 2)]),
    ([(0, 3), (0, 1), (0, 2)], [(0, 1), (0, 3)]),
    ([(1, 0), (0, 1), (-1, 0), (0, -1), (1, 0)], [(-1, 0), (0, -1), (1, 0), (0, 1)]),
], ids=["empty", "one", "two equal", "two", "two vertical", "square", "collinear", "collinear repeated",
        "vertical line", "diamond with repeat"])
def test_small_and_degenerate_sets(given, hull):
    assert xy(convex_hull_2d(pts(*given))) == [(float(x), float(y)) for x, y in hull]


def test_hull_returns_new_points_and_keeps_the_first_of_equal_ones():
    single = Point2D(-0.0, 1.0)
    out, = convex_hull_2d([single])
    assert out is not single and math.copysign(1.0, out.x) == -1.0
    # -0 and +0 are equal: the earlier of the two stays
    hull = convex_hull_2d(pts((-0.0, 0.0), (0.0, 0.0), (1.0, 0.0), (0.0, 1.0)))
    assert xy(hull) == [(0.0, 0.0), (1.0, 0.0), (0.0, 1.0)] and math.copysign(1.0, hull[0].x) == -1.0


def test_nan_points_give_a_result_without_failing():
    rng = random.Random(7)
    for _ in range(200):
        coords = [(rng.choice([math.nan, rng.uniform(-1, 1)]), rng.choice([math.nan, rng.uniform(-1, 1)]))
                  for _ in range(rng.randint(3, 30))]
        hull = convex_hull_2d(pts(*coords))
        assert len(hull) <= 2 * len(coords)  # each chain holds each point at most once
        given = {(repr(x), repr(y)) for x, y in coords}
        assert all((repr(p.x), repr(p.y)) in given for p in hull)


def transcribed_hull(coords):
    """The hull as the comparison sort built it: a stable sort by x, then y, with -0 equal to +0 and
    every NaN after every number and equal to every other NaN; of equal points the first stays;
    then the monotone chain with the cross product formed in the same order."""
    def key(v):
        return (1, 0.0) if v != v else (0, v)

    ordered = sorted(coords, key=lambda p: (key(p[0]), key(p[1])))
    if len(ordered) <= 1:
        return ordered
    kept = [ordered[0]]
    for p in ordered[1:]:
        if not (p[0] == kept[-1][0] and p[1] == kept[-1][1]):
            kept.append(p)
    if len(kept) <= 2:
        return kept

    def chain(sequence):
        out = []
        for p in sequence:
            while len(out) >= 2:
                (ax, ay), (bx, by) = out[-2], out[-1]
                if not (p[1] - ay) * (bx - ax) - (p[0] - ax) * (by - ay) <= 0.0:  # a NaN turn stays
                    break
                out.pop()
            out.append(p)
        return out

    return chain(kept)[:-1] + chain(kept[::-1])[:-1]


def quiet_nan(payload, negative):
    bits = (0xFFF8 if negative else 0x7FF8) << 48 | payload & (2**51 - 1)
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def cloud(kind, n, rng):
    """n points of one kind of set, as (x, y) floats."""
    if kind == "normal":
        c = rng.normal(0.0, 1.0, (n, 2))
    elif kind == "uniform":
        c = rng.uniform(-1.0, 1.0, (n, 2))
    elif kind == "grid":  # duplicates and collinear points in every row and column
        c = rng.integers(-5, 6, (n, 2)).astype(float)
    elif kind == "signed zeros":
        c = rng.choice([0.0, -0.0, 0.0, -0.0, 1.0, -1.0], (n, 2))
    elif kind == "circle":
        a = rng.uniform(0.0, 2 * math.pi, n)
        c = np.column_stack([1737.4 * np.sin(a), 1737.4 * np.cos(a)])
    elif kind == "specials":
        c = rng.choice([0.0, -0.0, 1.0, math.inf, -math.inf, 5e-324, -1.7976931348623157e308], (n, 2))
    coords = c.tolist()
    if kind in ("normal", "grid", "specials"):  # 5 % of the coordinates NaN, of either sign, any payload
        for i, j in zip(*np.nonzero(rng.uniform(size=(n, 2)) < 0.05)):
            coords[i][j] = quiet_nan(int(rng.integers(0, 2**51)), bool(rng.integers(0, 2)))
    return [tuple(p) for p in coords]


def bits(points):
    return [struct.pack("<dd", *p) for p in points]


KINDS = ["normal", "uniform", "grid", "signed zeros", "circle", "specials"]


@pytest.mark.parametrize("seed, kind", list(enumerate(KINDS)))
def test_hull_keeps_the_bits_of_the_comparison_sort(seed, kind):
    """Each vertex, NaN payloads and the sign of zero included, as the stable comparison sort gave
    it, over 50 seeded sets of each kind (2 to 10,000 points: small sets are sorted by comparison,
    large ones by radix)."""
    rng = np.random.default_rng(seed)
    for size in [2, 3, 4, 5, 8, 13, 40, 100, 5000, 10000] + rng.integers(2, 600, 40).tolist():
        coords = cloud(kind, size, rng)
        assert bits(xy(convex_hull_2d(pts(*coords)))) == bits(transcribed_hull(coords)), (kind, size)


def test_non_points_do_not_match():
    for bad in ([(0.0, 0.0)], [Point2D(0, 0), None], [Vec3(0, 0, 0)], None):
        with pytest.raises(TypeError):
            convex_hull_2d(bad)
    with pytest.raises(TypeError):
        ray_hull_intersection([None], 0.0, 1.0)
    with pytest.raises(TypeError):
        Point2D(x=1.0, y=2.0)
    with pytest.raises(TypeError):
        Point2D()


class SubPoint(Point2D):
    pass


def raising(points, error):
    yield from points
    raise error


SEVEN = [(0.0, 0.0), (2.0, 0.0), (1.0, 0.5), (2.0, 2.0), (0.0, 2.0), (1.0, 1.0), (2.0, 0.0)]
SIGNATURE = "(points: collections.abc.Sequence[_tovra_native.Point2D]) -> list[_tovra_native.Point2D]"


def test_point_sequences_convert_as_every_vector_argument():
    """The points read from any spelling the vector arguments take, subclasses of Point2D included,
    and the same refusals: a mismatch lists the same signature, an error raised while iterating
    reaches the caller."""
    given = pts(*SEVEN)
    expected = xy(convex_hull_2d(given))
    keys = dict.fromkeys(given)
    for spelling in (tuple(given), (p for p in given), set(given), keys.keys(), map(lambda p: p, given),
                     given[:3] + [SubPoint(2.0, 2.0)] + given[4:], np.array(given, dtype=object)):
        assert xy(convex_hull_2d(spelling)) == expected
    assert ray_hull_intersection(tuple(pts(*expected)), 30.0, 1.0) == ray_hull_intersection(
        pts(*expected), 30.0, 1.0)
    for bad in ("ab", b"ab", 3, dict(keys), given[:3] + [(2.0, 2.0)], (p for p in given[:3] + [None]),
                zip(given, given)):
        with pytest.raises(TypeError) as refused:
            convex_hull_2d(bad)
        assert str(refused.value).startswith("convex_hull_2d(): incompatible function arguments. The following "
                                             f"argument types are supported:\n    1. {SIGNATURE}\n\nInvoked with: ")
    assert convex_hull_2d.__doc__.startswith(f"convex_hull_2d{SIGNATURE}")
    with pytest.raises(ValueError, match="^stop here$"):
        convex_hull_2d(raising(given, ValueError("stop here")))


def test_point_properties_read_write():
    p = Point2D(1, 2)
    p.x, p.y = -3.5, 4
    assert (p.x, p.y) == (-3.5, 4.0)
    with pytest.raises(AttributeError):
        p.z = 1.0


SQUARE = pts((-1, -1), (1, -1), (1, 1), (-1, 1))


@pytest.mark.parametrize("hull, pa, expected", [
    (SQUARE, 0.0, 1.0), (SQUARE, 90.0, 1.0), (SQUARE, 45.0, math.sqrt(2.0)), (SQUARE, 180.0, 1.0),
    (SQUARE, -90.0, 1.0),
    ([], 30.0, 7.5),
    (pts((2.0, 3.0)), 33.69, 7.5),  # a single vertex: one edge of zero length, always parallel
    (pts((1, 1), (1, 2)), 180.0, 7.5),  # the edge lies behind the ray
    (pts((0, 1), (0, 2)), 0.0, 7.5),  # the edge runs along the ray
    (pts((-1, 2), (1, 2), (1, 3), (-1, 3)), 0.0, 3.0),  # origin outside: the far edge wins
    # origin outside, the ray grazing the corner (2, 1) alone, then turned a millionth of a degree
    (pts((1, 1), (2, 1), (2, 2), (1, 2)), math.degrees(math.atan2(2, 1)), math.sqrt(5.0)),
    (pts((1, 1), (2, 1), (2, 2), (1, 2)), math.degrees(math.atan2(2, 1)) + 1e-6, 7.5),
], ids=["north", "east", "corner", "south", "west", "empty", "one vertex", "behind", "parallel",
        "outside", "grazing corner", "past corner"])
def test_ray_cases(hull, pa, expected):
    assert ray_hull_intersection(hull, pa, 7.5) == pytest.approx(expected, rel=1e-15)


def test_ray_distance_matches_facet_equations():
    """For an origin inside the hull the distance along (sin pa, cos pa) is the smallest
    -offset / (normal . direction) over the facets the ray leaves through."""
    rng = np.random.default_rng(11)
    angle = rng.uniform(0.0, 2 * math.pi, 300)
    radius = 1737.4 + rng.normal(0.0, 2.0, 300)
    coords = np.column_stack([radius * np.sin(angle), radius * np.cos(angle)])
    hull = convex_hull_2d(pts(*coords.tolist()))
    equations = ConvexHull(coords).equations
    for pa in np.linspace(-180.0, 540.0, 181):
        direction = np.array([math.sin(math.radians(pa)), math.cos(math.radians(pa))])
        along = equations[:, :2] @ direction
        expected = np.min(-equations[along > 0, 2] / along[along > 0])
        assert ray_hull_intersection(hull, float(pa), -1.0) == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize("seed", range(6))
def test_rays_through_vertices(seed):
    """A ray aimed at a vertex of Qhull's hull leaves there, at the vertex's own radius, even when
    rounding puts it a hair outside both edges that meet there (about 1 % of such rays)."""
    rng = np.random.default_rng(seed)
    angle = rng.uniform(0.0, 2 * math.pi, 2000)
    radius = 1737.4 + rng.normal(0.0, 2.0, 2000)
    coords = np.column_stack([radius * np.sin(angle), radius * np.cos(angle)])
    vertices = coords[ConvexHull(coords).vertices]
    hull = pts(*vertices.tolist())
    for x, y in vertices.tolist():
        got = ray_hull_intersection(hull, math.degrees(math.atan2(x, y)), -1.0)
        assert got == pytest.approx(math.hypot(x, y), rel=1e-14)
