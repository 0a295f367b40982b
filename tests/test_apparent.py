"""NativePlanetaryEvaluator: apparent geocentric ecliptic positions and speeds against skyfield.

The shared DE430 excerpt holds exactly the 14 public routes. The caller's matrix is ERFA's
pnm06a (bias, precession and nutation to the true equator of date) and the obliquity the true
one, obl06 + nut06a's delta epsilon, so that the result is on skyfield's true ecliptic of date.
"""

import math
import pathlib

import erfa
import numpy as np
import pytest
from skyfield.api import load
from skyfield.framelib import ecliptic_frame
from skyfield.jpllib import SpiceKernel

import _tovra_native as native

UNSUPPORTED = "admitted evaluator received unsupported body: "
MISSING = "missing admitted route specs for body: "
NEEDS_14 = "admitted planetary evaluator requires 14 public route specs"
PUBLIC_SHAPE = "public segment spec must be a 3-tuple"
BODY_SHAPE = "body segment spec must be a 3-tuple"
NO_HANDLE = "NativePlanetaryEvaluator requires a live NativeSpkKernelHandle"
CLOSED = "native SPK kernel handle is closed"
COVERAGE = "SPK evaluator epoch is outside descriptor coverage"
MAS = 1 / 3.6e6  # degrees
DATA = pathlib.Path(__file__).parent / "data"

BODIES = ["Sun", "Moon", "Mercury", "Venus", "Mars", "Jupiter", "Saturn", "Uranus", "Neptune", "Pluto"]
# (target, centre) of each public slot, and the routes of each body.
PUBLIC = [(10, 0), (3, 0), (399, 3), (301, 3), (1, 0), (199, 1), (2, 0), (299, 2), (4, 0), (5, 0), (6, 0), (7, 0),
          (8, 0), (9, 0)]
BODY_CHAINS = {"Sun": [(10, 0)], "Moon": [(3, 0), (301, 3)], "Mercury": [(1, 0), (199, 1)],
               "Venus": [(2, 0), (299, 2)], "Mars": [(4, 0)], "Jupiter": [(5, 0)], "Saturn": [(6, 0)],
               "Uranus": [(7, 0)], "Neptune": [(8, 0)], "Pluto": [(9, 0)]}
SKYFIELD_TARGET = {"Sun": 10, "Moon": 301, "Mercury": 199, "Venus": 299, "Mars": 4, "Jupiter": 5, "Saturn": 6,
                   "Uranus": 7, "Neptune": 8, "Pluto": 9}
EPOCHS = [2457080.52, 2457081.75, 2457083.3125, 2457085.0, 2457086.6, 2457088.5]


@pytest.fixture(scope="module")
def kernel_path():
    return str(DATA / "de430-2015-03-02.bsp")


@pytest.fixture(scope="module")
def routes(kernel_path):
    """(public_specs, body_specs) of the excerpt, from its catalog."""
    by_pair = {}
    for s in native.read_daf_catalog(kernel_path)["summaries"]:
        _, _, target, centre, _, data_type, start_i, end_i = s["descriptor"]
        by_pair[(target, centre)] = (start_i, end_i, data_type)
    public = [by_pair[p] for p in PUBLIC]
    bodies = {name: [by_pair[p] for p in chain] for name, chain in BODY_CHAINS.items()}
    return public, bodies


@pytest.fixture(scope="module")
def evaluator(kernel_path):
    handle = native.open_spk_kernel(kernel_path)
    yield native.NativePlanetaryEvaluator(handle)
    handle.close()


@pytest.fixture(scope="module")
def sky(kernel_path):
    eph = SpiceKernel(kernel_path)
    yield eph, load.timescale(builtin=True)
    eph.close()


def frame_of_date(jd_tt):
    """(matrix, true obliquity in degrees) from ERFA: pnm06a, and obl06 + delta epsilon."""
    matrix = erfa.pnm06a(jd_tt, 0.0)
    obliquity = math.degrees(erfa.obl06(jd_tt, 0.0) + erfa.nut06a(jd_tt, 0.0)[1])
    return matrix.tolist(), obliquity


def tt_of(ts, jd_tdb):
    t = ts.tdb_jd(jd_tdb)
    return t, t.tt


def wrap180(x):
    return (x + 180.0) % 360.0 - 180.0


def geocentric(evaluator, routes, jd_tdb, ts, bodies=BODIES, matrix=None, obliquity=None):
    _, jd_tt = tt_of(ts, jd_tdb)
    m, eps = frame_of_date(jd_tt)
    return evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(
        bodies, routes[0], routes[1], jd_tdb, eps if obliquity is None else obliquity, m if matrix is None else matrix)


def with_speed(evaluator, routes, jd_tdb, step, ts, bodies=BODIES):
    frames = [frame_of_date(tt_of(ts, jd)[1]) for jd in (jd_tdb, jd_tdb - step, jd_tdb + step)]
    return evaluator.evaluate_all_planets_apparent_with_speed(
        bodies, routes[0], routes[1], jd_tdb, frames[0][1], frames[0][0], step, jd_tdb - step, frames[1][1],
        frames[1][0], jd_tdb + step, frames[2][1], frames[2][0])


# -- oracles -----------------------------------------------------------------------------------


@pytest.mark.parametrize("jd_tdb", EPOCHS)
def test_apparent_positions_against_skyfield(evaluator, routes, sky, jd_tdb):
    eph, ts = sky
    t, _ = tt_of(ts, jd_tdb)
    earth = eph[399]
    ours = geocentric(evaluator, routes, jd_tdb, ts)
    assert [r[0] for r in ours] == BODIES
    for name, lon, lat, dist, speed, retrograde in ours:
        astrometric = earth.at(t).observe(eph[SKYFIELD_TARGET[name]])
        slat, slon, _ = astrometric.apparent().frame_latlon(ecliptic_frame)
        # The Moon's single-double retarded epoch costs it up to about 0.35 mas.
        assert abs(wrap180(lon - slon.degrees)) < 1 * MAS, name
        assert abs(lat - slat.degrees) < 1 * MAS, name
        assert abs(dist - astrometric.distance().km) < 2e-3, name
        assert retrograde == (speed < 0)


def test_identity_frame_gives_right_ascension(evaluator, routes, sky):
    """With the identity matrix and no obliquity the longitude is the right ascension of the
    apparent GCRS vector, and the latitude its declination."""
    eph, ts = sky
    jd = EPOCHS[2]
    t, _ = tt_of(ts, jd)
    identity = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]
    ours = geocentric(evaluator, routes, jd, ts, matrix=identity, obliquity=0.0)
    for name, lon, lat, *_ in ours:
        ra, dec, _ = eph[399].at(t).observe(eph[SKYFIELD_TARGET[name]]).apparent().radec()
        assert abs(wrap180(lon - ra._degrees)) < 1 * MAS and abs(lat - dec.degrees) < 1 * MAS, name


@pytest.mark.parametrize("jd_tdb, step", [(2457082.0, 0.01), (2457084.7, 0.05), (2457087.25, 0.5)])
def test_speed_against_skyfield_differences(evaluator, routes, sky, jd_tdb, step):
    eph, ts = sky
    earth = eph[399]
    ours = with_speed(evaluator, routes, jd_tdb, step, ts)
    longitudes = {}
    for jd in (jd_tdb - step, jd_tdb + step):
        t, _ = tt_of(ts, jd)
        for name in BODIES:
            longitudes.setdefault(name, []).append(
                earth.at(t).observe(eph[SKYFIELD_TARGET[name]]).apparent().frame_latlon(ecliptic_frame)[1].degrees)
    full = geocentric(evaluator, routes, jd_tdb, ts)
    for record, full_record in zip(ours, full):
        name, *position, speed, retrograde = record
        minus, plus = longitudes[name]
        expected = wrap180(plus - minus) / (2 * step)
        tolerance = 2e-7 / step if name == "Moon" else 1e-7
        assert abs(speed - expected) < tolerance, name
        assert retrograde == (speed < 0)
        assert position == list(full_record[1:4])  # the full run is the geocentric method's


@pytest.mark.parametrize("jd_tdb", EPOCHS[::2])
def test_analytic_speed_against_skyfield_geometry(evaluator, routes, sky, jd_tdb):
    eph, ts = sky
    t, jd_tt = tt_of(ts, jd_tdb)
    _, eps_deg = frame_of_date(jd_tt)
    eps = math.radians(eps_deg)
    for name, *_, speed, retrograde in geocentric(evaluator, routes, jd_tdb, ts):
        geometric = (eph[SKYFIELD_TARGET[name]] - eph[399]).at(t)
        (x, y, z), (vx, vy, vz) = geometric.position.km, geometric.velocity.km_per_s * 86400.0
        X, Y = x, y * math.cos(eps) + z * math.sin(eps)
        Xd, Yd = vx, vy * math.cos(eps) + vz * math.sin(eps)
        expected = (X * Yd - Y * Xd) / (X * X + Y * Y) * 57.29577951308232
        assert abs(speed - expected) < 1e-11, name
        assert retrograde == (expected < 0)


# -- conversions, errors and their order -------------------------------------------------------

IDENTITY = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]
JD = 2457084.0


def call(evaluator, bodies, public, body_specs, matrix=IDENTITY, jd=JD):
    return evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(bodies, public, body_specs, jd, 23.4, matrix)


def test_constructor(kernel_path):
    with pytest.raises(RuntimeError, match=NO_HANDLE):
        native.NativePlanetaryEvaluator(None)
    with pytest.raises(TypeError):
        native.NativePlanetaryEvaluator()
    with pytest.raises(TypeError):
        native.NativePlanetaryEvaluator(handle=native.open_spk_kernel(kernel_path))
    with pytest.raises(TypeError):
        native.NativePlanetaryEvaluator("not a handle")


@pytest.mark.parametrize("change, error, message", [
    (lambda p, b: (p[:13], b, IDENTITY), RuntimeError, NEEDS_14),
    (lambda p, b: (p + p[:1], b, IDENTITY), RuntimeError, NEEDS_14),
    (lambda p, b: ([p[0][:2]] + p[1:], b, IDENTITY), RuntimeError, PUBLIC_SHAPE),
    (lambda p, b: ([5] + p[1:], b, IDENTITY), TypeError, "has no len"),
    (lambda p, b: ([(1.0, 2, 3)] + p[1:], b, IDENTITY), RuntimeError, "Unable to cast"),
    (lambda p, b: (p, dict(b, Mars=[(1, 2)]), IDENTITY), RuntimeError, BODY_SHAPE),
    (lambda p, b: (p, dict(b, Mars=[7]), IDENTITY), TypeError, "not iterable"),
    (lambda p, b: (p, dict(b, Mars=[(1, 2, 2**31)]), IDENTITY), RuntimeError, "Unable to cast"),
    (lambda p, b: (p, {1: [(1, 2, 3)]}, IDENTITY), RuntimeError, "Unable to cast"),
    (lambda p, b: (p, b, IDENTITY[:2]), RuntimeError, "mat3 must have exactly 3 rows"),
    # Conversion order: public routes, body routes, matrices; the count only after all three.
    (lambda p, b: ([p[0][:2]], dict(b, Mars=[(1, 2)]), IDENTITY[:2]), RuntimeError, PUBLIC_SHAPE),
    (lambda p, b: (p[:13], dict(b, Mars=[(1, 2)]), IDENTITY[:2]), RuntimeError, BODY_SHAPE),
    (lambda p, b: (p[:13], b, IDENTITY[:2]), RuntimeError, "mat3 must have exactly 3 rows"),
])
def test_argument_errors(evaluator, routes, change, error, message):
    public, body_specs, matrix = change(list(routes[0]), dict(routes[1]))
    with pytest.raises(error, match=message):
        call(evaluator, BODIES, public, body_specs, matrix)


@pytest.mark.parametrize("args", [
    (BODIES, 5, {}, JD, 23.4, IDENTITY),        # public specs not iterable
    (BODIES, [], [("Sun", [])], JD, 23.4, IDENTITY),  # body specs not a dict
    ("Sun", [], {}, JD, 23.4, IDENTITY),        # bodies a str
    (BODIES, [], {}, JD, 23.4, 5),              # matrix not a sequence
])
def test_binding_type_mismatches(evaluator, args):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(*args)


def test_route_shapes_accepted(evaluator, routes):
    public = [list(r) for r in routes[0]]                           # lists of three
    body_specs = {name: iter([list(r) for r in chain]) for name, chain in routes[1].items()}  # any iterable of lists
    assert call(evaluator, BODIES, public, body_specs) == call(evaluator, BODIES, routes[0], routes[1])


@pytest.mark.parametrize("claim", [2**40, 2**61])
def test_lying_lengths_read_the_real_items(evaluator, routes, lying, claim):
    """The bodies and a body's route spec are collected by iteration, as tuple() collects them,
    with no room reserved for the claim; a public spec's length is its shape, so a lie fails it."""
    expected = call(evaluator, BODIES, routes[0], routes[1])
    assert call(evaluator, lying(BODIES, claim), routes[0], routes[1]) == expected
    body_specs = dict(routes[1], Mars=[lying(routes[1]["Mars"][0], claim)])
    assert call(evaluator, BODIES, routes[0], body_specs) == expected
    with pytest.raises(RuntimeError, match=PUBLIC_SHAPE):
        call(evaluator, BODIES, [lying(routes[0][0], claim)] + routes[0][1:], routes[1])


def test_the_count_is_checked_before_the_kernel(kernel_path, routes):
    handle = native.open_spk_kernel(kernel_path)
    handle.close()
    fresh = native.NativePlanetaryEvaluator(handle)
    with pytest.raises(RuntimeError, match=NEEDS_14):
        call(fresh, BODIES, routes[0][:13], routes[1])
    with pytest.raises(RuntimeError, match=CLOSED):
        call(fresh, BODIES, routes[0], routes[1])


@pytest.mark.parametrize("bodies, drop, message", [
    (["Sun", "Earth"], None, UNSUPPORTED + "Earth"),
    (["sun"], None, UNSUPPORTED + "sun"),
    # The name as it arrived, in valid UTF-8: whole characters kept, NUL and stray bytes as \xNN.
    ([b"\xffMars"], None, UNSUPPORTED + "\\xffMars"),
    ([b"Ma\xc3rs"], None, UNSUPPORTED + "Ma\\xc3rs"),
    (["Mars\x00"], None, UNSUPPORTED + "Mars\\x00"),
    (["Марс"], None, UNSUPPORTED + "Марс"),
    (["Sun", "Mars"], "Mars", MISSING + "Mars"),
    # An unsupported name is reported before any light time, so before a missing route.
    (["Mars", "Vulcan"], "Mars", UNSUPPORTED + "Vulcan"),
])
def test_body_errors(evaluator, routes, bodies, drop, message):
    body_specs = {k: v for k, v in routes[1].items() if k != drop}
    with pytest.raises(RuntimeError) as caught:
        call(evaluator, bodies, routes[0], body_specs)
    assert str(caught.value) == message


def test_coverage_errors_surface(evaluator, routes):
    # At the very start of the excerpt the retarded Mercury leaves its barycentre's coverage.
    with pytest.raises(ValueError, match=COVERAGE):
        call(evaluator, ["Mercury"], routes[0], routes[1], jd=2457080.5)
    assert call(evaluator, ["Sun"], routes[0], routes[1], jd=2457080.5)[0][0] == "Sun"
    # No bodies at all still evaluates the 14 public routes.
    assert call(evaluator, [], routes[0], routes[1]) == []
    with pytest.raises(ValueError, match=COVERAGE):
        call(evaluator, [], routes[0], routes[1], jd=2457070.0)


def test_body_orders_duplicates_and_empty_routes(evaluator, routes):
    everything = call(evaluator, BODIES, routes[0], routes[1])
    picked = call(evaluator, ["Pluto", "Sun", "Pluto"], routes[0], routes[1])
    assert picked[0][:4] == everything[-1][:4] and picked[1][:4] == everything[0][:4]
    assert picked[2][:4] == picked[0][:4]
    # An empty route list places the body at the kernel's origin: its vector is minus the Earth.
    origin = call(evaluator, ["Mars"], routes[0], dict(routes[1], Mars=[]))[0]
    handle = native.open_spk_kernel(str(DATA / "de430-2015-03-02.bsp"))
    emb = np.array(handle.segment_position(*routes[0][1], JD))
    earth = emb + np.array(handle.segment_position(*routes[0][2], JD))
    handle.close()
    assert origin[3] == pytest.approx(np.linalg.norm(earth), rel=1e-12)


def speed_call(evaluator, routes, bodies, minus_jd, plus_jd, minus_eps=23.4, minus_matrix=IDENTITY, step=0.1):
    return evaluator.evaluate_all_planets_apparent_with_speed(
        bodies, routes[0], routes[1], JD, 23.4, IDENTITY, step, minus_jd, minus_eps, minus_matrix, plus_jd, 23.4,
        IDENTITY)


def test_speed_edges(evaluator, routes):
    still = speed_call(evaluator, routes, BODIES, JD, JD)
    assert all(r[4] == 0.0 and r[5] is False for r in still)
    # A NaN obliquity or a NaN in a rate matrix makes the speed NaN, never a finite wrong value.
    nan_matrix = [[math.nan, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]
    for kwargs in ({"minus_eps": math.nan}, {"minus_matrix": nan_matrix}):
        records = speed_call(evaluator, routes, BODIES, JD - 0.1, JD + 0.1, **kwargs)
        assert all(math.isnan(r[4]) and r[5] is False for r in records)
        assert all(math.isfinite(r[1]) for r in records)  # the full run is untouched


def test_speed_across_zero_longitude(evaluator, routes):
    """A longitude crossing 0 between the rate epochs gives a small speed, not one near
    +-180 / step: the matrix turns the Sun's apparent longitude to just below 0 at the minus
    epoch and just above at the plus epoch."""
    sun = call(evaluator, ["Sun"], routes[0], routes[1])[0]
    turn = math.radians(sun[1])

    def at(angle):  # R3(angle): every longitude minus the angle
        return [[math.cos(angle), math.sin(angle), 0.0], [-math.sin(angle), math.cos(angle), 0.0], [0.0, 0.0, 1.0]]

    records = evaluator.evaluate_all_planets_apparent_with_speed(
        ["Sun"], routes[0], routes[1], JD, 23.4, IDENTITY, 0.1, JD, 0.0, at(turn + 1e-6), JD, 0.0, at(turn - 1e-6))
    assert records[0][4] == pytest.approx(math.degrees(2e-6) / 0.2, rel=1e-6)


def test_cached_routes_survive_close(kernel_path, routes):
    handle = native.open_spk_kernel(kernel_path)
    fresh = native.NativePlanetaryEvaluator(handle)
    before = call(fresh, BODIES, routes[0], routes[1])
    handle.close()
    assert call(fresh, BODIES, routes[0], routes[1]) == before
    with pytest.raises(RuntimeError, match=CLOSED):
        call(fresh, BODIES, routes[0], dict(routes[1], Mars=[(641, 688, 3)]))


def test_longitude_reduction_edges(evaluator, routes):
    """A longitude just below 0 that rounds to 360 is reported as 0; a NaN one stays NaN (it
    used to become 0, a finite wrong value)."""
    sun = call(evaluator, ["Sun"], routes[0], routes[1])[0]
    s = 1.0 if math.cos(math.radians(sun[1])) > 0 else -1.0  # the sign of the apparent vector's x
    # g = (x, -1e-30 x, 0): the longitude is -5.7e-29 degrees, 360 after the reduction.
    squeeze = [[s, 0.0, 0.0], [-1e-30 * s, 0.0, 0.0], [0.0, 0.0, 0.0]]
    records = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(["Sun"], routes[0], routes[1], JD, 0.0,
                                                                         squeeze)
    assert records[0][1] == 0.0 and math.copysign(1.0, records[0][1]) == 1.0
    nan_records = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic(BODIES, routes[0], routes[1], JD,
                                                                             math.nan, IDENTITY)
    assert all(math.isnan(r[1]) and math.isnan(r[4]) and r[5] is False for r in nan_records)


def test_a_route_whose_index_changes_its_list(evaluator, routes):
    """Converting a route item may run Python code: one that empties its own list is read
    safely (the items were taken before any was converted)."""
    class Shrinking:
        def __init__(self, value):
            self.value, self.owner = value, None

        def __index__(self):
            self.owner.clear()
            return self.value

    start_i, end_i, data_type = routes[0][0]
    item = Shrinking(start_i)
    spec = [item, end_i, data_type]
    item.owner = spec
    public = [spec] + list(routes[0][1:])
    assert call(evaluator, ["Sun"], public, routes[1]) == call(evaluator, ["Sun"], routes[0], routes[1])
