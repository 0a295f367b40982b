"""Longitude and separation searches and batches, against skyfield on the same kernels.

Roots are compared with skyfield's find_discrete over the same geometric vectors (position of
one segment chain minus another, no light time), on the DE430 excerpt for the Moon and on the
full DE440 for long spans. Our searches report the wrap jumps of their objectives as roots too
(the opposition of a conjunction search, the mid-sign passages of an ingress search), so the
discrete functions below change value at those points as well.
"""

import math
import time

import numpy as np
import pytest
from skyfield.framelib import ecliptic_frame

import _tovra_native as native
import search_tools as st
import tovra_tables

J2000 = 2451545.0
EPOCH_MSG = "native evaluator epoch must be finite"
SPAN_MSG = "native search span holds more than 2^32 steps"
# skyfield's find_discrete sets an array's dtype, which numpy now deprecates.
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")


@pytest.fixture(scope="module", autouse=True)
def nutation_tables():
    tovra_tables.register_nutation_2000a(native)


@pytest.fixture(scope="module")
def de430():
    eph = st.Ephemeris(st.DE430)
    ts, sky = st.skyfield_kernel(st.DE430)
    yield eph, ts, sky
    eph.close()


@pytest.fixture(scope="module")
def de440():
    path = st.de440_path()
    eph = st.Ephemeris(path)
    ts, sky = st.skyfield_kernel(path)
    yield eph, ts, sky
    eph.close()


def star(ra, dec):
    return native.FixedStarEvaluator(ra, dec, 0.0, 0.0, 0.0, 0.0)


def origin():
    s = star(0.0, 0.0)
    return native.RelativeEvaluator(s, s)


def sky_vectors(ts, sky, body, observer):
    def at(jd):
        t = ts.tdb_jd(jd)
        return (sky[body] - sky[observer]).at(t)
    return at


# --- The short span: the Moon on the DE430 excerpt, 1e-7 day ---------------------------------

def test_moon_ingresses_and_opposition_de430(de430):
    eph, ts, sky = de430
    moon, earth = eph.segment(301, 3), eph.segment(399, 3)
    sun = eph.segment(10, 0)
    earth_ssb = native.SumEvaluator(eph.segment(3, 0), earth)
    start, end = eph.coverage[(301, 3)]
    start, end = start + 0.01, end - 0.01
    moon_at = sky_vectors(ts, sky, 301, 399)

    ours = native.find_ingresses(moon, earth, start, end, 0.25)
    theirs = st.discrete_times(ts, start, end, lambda t: np.floor(st.lon_deg(moon_at(t.tdb).position.km) / 15.0),
                               0.25)
    assert len(ours) >= 6
    assert st.nearest_gaps(ours, theirs) < 1e-7

    # Sun over Moon: the full moon of 2015-03-05 is the wrap jump of the conjunction objective.
    emb = eph.segment(3, 0)
    moon_ssb, earth_ssb = native.SumEvaluator(moon, emb), native.SumEvaluator(earth, emb)
    sun_at = sky_vectors(ts, sky, 10, 399)

    def sign(t):
        d = st.lon_deg(sun_at(t.tdb).position.km) - st.lon_deg(moon_at(t.tdb).position.km)
        return st.wrap180(d) > 0

    ours = native.find_conjunctions(sun, moon_ssb, earth_ssb, start, end, 0.25)
    theirs = st.discrete_times(ts, start, end, sign, 0.25)
    assert len(ours) == 1 and abs(ours[0] - 2457087.25) < 0.1
    assert st.nearest_gaps(ours, theirs) < 1e-7
    assert native.longitude_difference(sun, moon_ssb, earth_ssb, ours[0]) == pytest.approx(180.0, abs=1e-5) or \
        native.longitude_difference(sun, moon_ssb, earth_ssb, ours[0]) == pytest.approx(-180.0, abs=1e-5)


# --- Long spans on the full DE440 -------------------------------------------------------------

def geocentric(eph, body):
    return eph.barycentric(body), eph.barycentric(399)


LONG_SPANS = [(2451545.0, 2451545.0 + 3653), (2305447.5, 2305447.5 + 3653), (2634166.5, 2634166.5 + 3653)]


@pytest.mark.parametrize("start, end", LONG_SPANS)
def test_ingresses_conjunctions_stations_de440(de440, start, end):
    eph, ts, sky = de440
    mars, earth = geocentric(eph, 4)
    sun = eph.segment(10, 0)
    mars_at, sun_at, venus_at = (sky_vectors(ts, sky, b, 399) for b in (4, 10, 2))

    ours = native.find_ingresses(mars, earth, start, end, 1.0)
    theirs = st.discrete_times(ts, start, end, lambda t: np.floor(st.lon_deg(mars_at(t.tdb).position.km) / 15.0),
                               1.0)
    assert st.nearest_gaps(ours, theirs) < 1e-5

    venus = eph.barycentric(2)
    ours = native.find_conjunctions(sun, venus, earth, start, end, 1.0)
    theirs = st.discrete_times(ts, start, end, lambda t: st.wrap180(
        st.lon_deg(sun_at(t.tdb).position.km) - st.lon_deg(venus_at(t.tdb).position.km)) > 0, 1.0)
    assert len(ours) >= 10
    assert st.nearest_gaps(ours, theirs) < 1e-5

    mercury, _ = geocentric(eph, 1)
    mercury_at = sky_vectors(ts, sky, 1, 399)

    def rate_sign(t):
        p = mercury_at(t.tdb)
        x, y = p.position.km[:2]
        vx, vy = p.velocity.km_per_s[:2]
        return x * vy - y * vx > 0

    ours = native.find_stations(mercury, earth, start, end, 1.0)
    theirs = st.discrete_times(ts, start, end, rate_sign, 1.0)
    assert len(ours) >= 60
    assert st.nearest_gaps(ours, theirs) < 1e-4


def ecliptic_lon_skyfield(at, jd):
    _, lon, _ = at(jd).frame_latlon(ecliptic_frame)
    return lon.degrees


@pytest.mark.parametrize("body", [301, 4, 10])
def test_ecliptic_longitude_batch_de440(de440, body):
    eph, ts, sky = de440
    target = eph.barycentric(body) if body != 301 else native.SumEvaluator(eph.segment(301, 3), eph.segment(3, 0))
    earth = eph.barycentric(399)
    epochs = np.linspace(2287200.0, 2688960.0, 57) + 0.123
    ours = np.array(native.ecliptic_longitude_batch(target, earth, list(epochs)))
    theirs = ecliptic_lon_skyfield(sky_vectors(ts, sky, body, 399), epochs)
    centuries = np.abs(epochs - J2000) / 36525.0
    assert np.all((ours >= 0) & (ours <= 360))
    assert np.all(np.abs(st.wrap180(ours - theirs)) <= 2e-8 + 2e-8 * centuries)
    # Repeated epochs share one nutation computation and give the same values.
    again = native.ecliptic_longitude_batch(target, earth, [epochs[3], epochs[3], epochs[0]])
    assert again == [ours[3], ours[3], ours[0]]


@pytest.mark.parametrize("body, angle1, angle2, start, days, step", [
    (10, 100.0, 20.0, 2451545.0, 1500, 2.0),  # the Sun through 120 degrees, and 300 as the jump
    (4, 300.0, 45.0, 2305447.5, 1500, 1.0),   # Mars, a retrograde loop included, in 1600
    (6, 0.0, 77.5, 2634166.5, 3653, 4.0),     # Saturn, slow, in 2500
])
def test_find_aspects_to_longitude_de440(de440, body, angle1, angle2, start, days, step):
    eph, ts, sky = de440
    target, earth = eph.barycentric(body), eph.barycentric(399)
    end = start + days
    at = sky_vectors(ts, sky, body, 399)
    ours = native.find_aspects_to_longitude(target, earth, angle1, angle2, start, end, step)
    theirs = st.discrete_times(ts, start, end,
                               lambda t: st.wrap180(ecliptic_lon_skyfield(at, t.tdb) - (angle1 + angle2)) > 0, step)
    assert len(ours) >= 1
    centuries = abs(start - J2000) / 36525.0
    bound = 2e-8 + 2e-8 * centuries
    # The root bound is the longitude bound over the body's rate at each root; the jump roots
    # (opposite longitude) are sharp and meet at once.
    ours, theirs = np.sort(ours), np.sort(theirs)
    assert len(ours) == len(theirs)
    jd = list(ours)
    lons = np.array(native.ecliptic_longitude_batch(target, earth, jd))
    rates = np.abs(np.array(native.ecliptic_longitude_batch(target, earth, list(ours + 0.01))) - lons) / 0.01
    rates = np.minimum(rates, 360.0 - rates)
    assert np.all(np.abs(ours - theirs) <= np.maximum(bound / np.maximum(rates, 1e-6), 1e-6))
    target_lon = (angle1 + angle2) % 360.0
    hits = np.abs(st.wrap180(lons - target_lon))
    assert np.all((hits < 1e-6) | (np.abs(hits - 180.0) < 1e-6))


@pytest.fixture
def exact_tables():
    """A switch between the padded tables (every search on its exact path) and the shipped ones;
    the shipped ones stay registered afterwards."""
    def use(padded):
        tables = st.padded_nutation_tables() if padded else tovra_tables.load_nutation_2000a_tables()
        native.set_nutation_2000a_tables(*tables)
    yield use
    use(False)


def test_padded_tables_keep_every_nutation(exact_tables):
    epochs = list(np.random.default_rng(5).uniform(2287200.0, 2688960.0, 300))
    exact_tables(False)
    shipped = [native.nutation_2000a(t) for t in epochs]
    exact_tables(True)
    assert [native.nutation_2000a(t) for t in epochs] == shipped


@pytest.mark.parametrize("body, observer, angle1, angle2, start, years, step", [
    (10, 399, 0.0, 0.0, 2305447.5, 20, 2.0),      # the Sun's equinoxes (and the jumps at 180) from 1600
    (301, 399, 123.4, 0.0, 2451545.0, 6, 0.5),    # the Moon, fast, 2000
    (4, 399, 300.0, 45.0, 2488070.0, 15, 1.0),    # Mars with its loops, 2100
    (5, 399, -40.0, 370.0, 2634166.5 - 4383.0, 12, 4.0),  # Jupiter to 2500, an angle beyond a turn
    (1, 10, 90.0, 0.0, 2415020.5, 10, 1.0),       # Mercury seen from the Sun, heliocentric
    (2, 399, 15.0, 0.0, 2378496.5, 12, 1.0),      # Venus in 1800
])
def test_find_aspects_to_longitude_signs_without_nutation_keep_every_root(de440, exact_tables, body, observer,
                                                                          angle1, angle2, start, years, step):
    """The grid's signs decided without the nutation against the exact scan (the padded tables
    make every grid value exact): the same roots, bit for bit."""
    eph, _, _ = de440
    target = eph.barycentric(body) if body != 301 else native.SumEvaluator(eph.segment(301, 3), eph.segment(3, 0))
    origin_body = eph.barycentric(observer)
    end = start + years * 365.25
    exact_tables(True)
    exact = native.find_aspects_to_longitude(target, origin_body, angle1, angle2, start, end, step)
    exact_tables(False)
    fast = native.find_aspects_to_longitude(target, origin_body, angle1, angle2, start, end, step)
    assert len(exact) >= 1
    assert [t.hex() for t in fast] == [t.hex() for t in exact]


# --- Batches and the small helpers -------------------------------------------------------------

def test_batches_match_single_calls(de430):
    eph, ts, sky = de430
    moon, earth, sun = eph.segment(301, 3), eph.segment(399, 3), eph.segment(10, 0)
    start, end = eph.coverage[(301, 3)]
    epochs = list(np.linspace(start + 0.1, end - 0.1, 11))
    emb = eph.segment(3, 0)
    moon_ssb, earth_ssb = native.SumEvaluator(moon, emb), native.SumEvaluator(earth, emb)
    assert native.longitude_difference_batch(sun, moon_ssb, earth_ssb, epochs) == [
        native.longitude_difference(sun, moon_ssb, earth_ssb, t) for t in epochs]
    decl = native.declination_batch(moon, earth, epochs)
    xyz = sky_vectors(ts, sky, 301, 399)(np.array(epochs)).position.km
    assert np.max(np.abs(np.array(decl) - np.degrees(np.arcsin(xyz[2] / np.linalg.norm(xyz, axis=0))))) < 1e-9
    assert native.longitude_difference_batch(sun, moon_ssb, earth_ssb, []) == []
    with pytest.raises(ValueError, match=EPOCH_MSG):
        native.declination_batch(moon, earth, [epochs[0], math.nan])
    # An epoch outside a segment: the segment's own error, and no partial list.
    with pytest.raises(Exception) as outside:
        moon.evaluate(end + 5)
    with pytest.raises(type(outside.value), match=str(outside.value)):
        native.longitude_difference_batch(sun, moon_ssb, earth_ssb, [epochs[0], end + 5])


def test_angular_separation_overloads():
    v = native.Vec3
    assert native.angular_separation(v(1, 2, 3), v(2, 4, 6)) == 0.0
    assert native.angular_separation(v(1, 2, 3), v(-1, -2, -3)) == 180.0
    assert native.angular_separation(v(0, 0, 0), v(1, 0, 0)) == 0.0
    assert native.angular_separation(v(1, 0, 0), v(0, 1, 0)) == pytest.approx(90.0, abs=1e-14)
    assert native.angular_separation(v(0.1, 0.2, 0.3), v(0.1, 0.2, 0.3)) == 0.0  # cosine rounds above 1
    a, b = star(10.0, 20.0), star(40.0, -10.0)
    expected = native.angular_separation(native.Vec3(*a.evaluate(J2000)[:3]), native.Vec3(*b.evaluate(J2000)[:3]))
    assert native.angular_separation(a, b, origin(), J2000) == expected
    with pytest.raises(TypeError, match=r"angular_separation.*\n.*1\. .*\n.*2\. "):
        native.angular_separation(1, 2)


def test_frame_longitude_and_wrap_edges():
    o = origin()
    east, west = star(0.0, 0.0), star(180.0, 0.0)
    # -180 is returned as +180; a coinciding body has longitude 0, rate 0 and separation 0.
    assert native.longitude_difference(east, west, o, J2000) == 180.0
    assert native.longitude_difference(west, east, o, J2000) == 180.0
    assert native.longitude_difference(o, east, o, J2000) == 0.0
    assert native.angular_separation(o, east, o, J2000) == 0.0
    assert math.isnan(native.declination_batch(o, o, [J2000])[0])
    # A relative position on the z axis has no longitude rate: every step is a root.
    assert len(native.find_stations(star(0.0, 90.0), o, J2000, J2000 + 3, 1.0)) == 3


@pytest.mark.parametrize("angle", [math.inf, -math.inf, math.nan, 1e300, -1e17, 3.6e18])
def test_aspects_with_any_angle_return(angle):
    """Huge or infinite angles reduce at once (they once looped for ever with the lock released)."""
    a, b, o = star(10.0, 0.0), star(100.0, 0.0), origin()
    began = time.monotonic()
    roots = native.find_aspects(a, b, o, angle, J2000, J2000 + 4, 1.0)
    roots2 = native.find_aspects_to_longitude(a, o, angle, 0.0, J2000, J2000 + 4, 1.0)
    assert time.monotonic() - began < 5
    if not math.isfinite(angle):
        assert roots == [] and roots2 == []


def test_aspect_angles_reduce_like_small_ones():
    a, b, o = star(10.0, 0.0), native.FixedStarEvaluator(0.0, 0.0, 2e7, 0.0, 0.0, 0.0), origin()
    base = native.find_aspects(a, b, o, 30.0, J2000 - 3000, J2000 + 3000, 50.0)
    assert base and native.find_aspects(a, b, o, 30.0 + 360.0 * 7, J2000 - 3000, J2000 + 3000, 50.0) == base
    assert native.find_aspects(a, b, o, 30.0 - 360.0 * 3, J2000 - 3000, J2000 + 3000, 50.0) == base


@pytest.mark.parametrize("angle1, angle2", [(1e300, 0.0), (-1e300, 10.0), (1e17, 0.0), (-1e17, 0.0),
                                            (3.6e18, 0.0), (0.0, 1e17), (1e17, -1e17), (-7e200, 2e19)])
def test_huge_aspect_angles_find_the_roots_of_their_reduced_value(de440, angle1, angle2):
    """A huge angle once swallowed the longitude: a constant objective, a root at every step when
    that constant was 0 (120 over this month for 1e300), 8 for 1e17. Reduced exactly by fmod it
    finds the aspect and its opposite, as its reduced value does."""
    eph, _, _ = de440
    moon, sun, earth = eph.barycentric(301), eph.barycentric(10), eph.barycentric(399)
    start, end = 2460676.5, 2460706.5
    ours = native.find_aspects(moon, sun, earth, angle1 + angle2, start, end, 0.25)
    reduced = native.find_aspects(moon, sun, earth, math.fmod(angle1 + angle2, 360.0), start, end, 0.25)
    assert len(reduced) == 2 and ours == reduced
    ours = native.find_aspects_to_longitude(moon, earth, angle1, angle2, start, end, 0.25)
    reduced = native.find_aspects_to_longitude(moon, earth, math.fmod(angle1, 360.0), math.fmod(angle2, 360.0),
                                               start, end, 0.25)
    assert len(reduced) == 2 and ours == reduced


SEARCHES = {
    "find_conjunctions": lambda a, b, o, s, e, d: native.find_conjunctions(a, b, o, s, e, d),
    "find_aspects": lambda a, b, o, s, e, d: native.find_aspects(a, b, o, 60.0, s, e, d),
    "find_stations": lambda a, b, o, s, e, d: native.find_stations(a, o, s, e, d),
    "find_ingresses": lambda a, b, o, s, e, d: native.find_ingresses(a, o, s, e, d),
    "find_aspects_to_longitude": lambda a, b, o, s, e, d: native.find_aspects_to_longitude(a, o, 1.0, 2.0, s, e, d),
}


@pytest.mark.parametrize("name", sorted(SEARCHES))
def test_search_bounds(name):
    search = SEARCHES[name]
    a, b, o = star(10.0, 20.0), star(0.0, 0.0), origin()
    for start, end in [(J2000, math.inf), (-math.inf, J2000), (math.nan, J2000), (J2000, math.nan),
                       (math.inf, math.inf)]:
        with pytest.raises(ValueError, match=EPOCH_MSG):
            search(a, b, o, start, end, 1.0)
    # The case that once scanned for hours, a root at every step of 10^14.
    with pytest.raises(ValueError, match=SPAN_MSG.replace("^", "\\^")):
        search(a, b, o, 2451545.0, 1e12, 0.01)
    with pytest.raises(ValueError, match=SPAN_MSG.replace("^", "\\^")):
        search(a, b, o, 0.0, 2.0**32 + 2.0, 1.0)
    # Under the bound nothing changes: an empty or reversed span evaluates once and finds nothing.
    assert search(a, b, o, J2000, J2000, 1.0) == []
    assert search(a, b, o, J2000 + 10, J2000, 1.0) == []
    with pytest.raises(ValueError, match="step must be greater than 0"):
        search(a, b, o, J2000, J2000 + 1, 0.0)
    with pytest.raises(TypeError):
        search(None, b, o, J2000, J2000 + 1, 1.0)


def test_positional_only():
    a, o = star(1.0, 2.0), origin()
    with pytest.raises(TypeError):
        native.find_stations(a, o, start=J2000, end=J2000 + 1, step=1.0)
    with pytest.raises(TypeError):
        native.longitude_difference(a, a, o, t=J2000)
