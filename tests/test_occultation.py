"""Occultations and the search pool.

Occultations of stars by the real Moon (DE430 excerpt), against skyfield's find_minima of the
same separation (skyfield's geometric Moon - Earth vector against the star's fixed direction),
and its find_discrete on the separation minus the angular radii held at their t_mid values,
as our contact search holds them. The pool is checked against the single calls it runs.
"""

import math
import threading

import numpy as np
import pytest
from skyfield.searchlib import find_discrete, find_minima

import _tovra_native as native
import search_tools as st

R_MOON = 1737.4
EPOCH_MSG = "native evaluator epoch must be finite"
SPAN_MSG = r"native search span holds more than 2\^32 steps"
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")


@pytest.fixture(scope="module")
def de430():
    eph = st.Ephemeris(st.DE430)
    ts, sky = st.skyfield_kernel(st.DE430)
    yield eph, ts, sky
    eph.close()


def moon_system(eph):
    emb = eph.segment(3, 0)
    return native.SumEvaluator(eph.segment(301, 3), emb), native.SumEvaluator(eph.segment(399, 3), emb)


def star_near_moon(ts, sky, t0, offset_deg):
    """A parallax-free star offset_deg north of the Moon's geocentric direction at t0."""
    p = (sky[301] - sky[399]).at(ts.tdb_jd(t0)).position.km
    ra = math.degrees(math.atan2(p[1], p[0]))
    dec = math.degrees(math.asin(p[2] / np.linalg.norm(p)))
    return native.FixedStarEvaluator(ra, dec + offset_deg, 0.0, 0.0, 0.0, 0.0), ra, dec + offset_deg


def unit(ra, dec):
    ra, dec = math.radians(ra), math.radians(dec)
    return np.array([math.cos(dec) * math.cos(ra), math.cos(dec) * math.sin(ra), math.sin(dec)])


@pytest.mark.parametrize("t0, offset", [(2457083.3, 0.1), (2457085.7, -0.2), (2457082.1, 0.0), (2457086.2, 0.4)])
def test_star_occultations_against_skyfield(de430, t0, offset):
    eph, ts, sky = de430
    moon, earth = moon_system(eph)
    star, ra, dec = star_near_moon(ts, sky, t0, offset)
    start, end = t0 - 1.0, t0 + 1.0
    events = native.find_occultations(moon, R_MOON, star, 0.0, earth, start, end, 0.05)
    direction = unit(ra, dec)
    geo = sky[301] - sky[399]

    def sep(t):
        p = geo.at(t).position.km
        c = np.einsum("i...,i->...", p, direction) / np.linalg.norm(p, axis=0)
        return np.degrees(np.arccos(np.clip(c, -1, 1)))

    sep.step_days = 0.05
    minima, _ = find_minima(ts.tdb_jd(start), ts.tdb_jd(end), sep, epsilon=1e-3 / 86400)
    if offset == 0.4:
        assert events == []  # the Moon's disk (about 0.26 degrees) misses the star
        return
    # skyfield may report one minimum several times over.
    assert len(events) == 1 and np.ptp(minima.tdb) < 1e-6
    e = events[0]
    assert abs(e.t_mid - minima.tdb[0]) < 5e-6
    # arccos near 1 is good to a few 1e-7 degrees only.
    assert e.separation_min == pytest.approx(sep(ts.tdb_jd(e.t_mid)), abs=1e-6)
    assert e.is_total  # the point star lies wholly inside the Moon's disk
    rho = math.degrees(math.asin(R_MOON / np.linalg.norm(geo.at(ts.tdb_jd(e.t_mid)).position.km)))

    def outside(t):
        return sep(t) - rho > 0

    outside.step_days = 0.004
    contacts, _ = find_discrete(ts.tdb_jd(e.t_mid - 0.1), ts.tdb_jd(e.t_mid + 0.1), outside)
    assert len(contacts) == 2
    assert abs(e.t_start - contacts.tdb[0]) < 1e-6 and abs(e.t_end - contacts.tdb[1]) < 1e-6


def test_occultation_edges(de430):
    eph, ts, sky = de430
    moon, earth = moon_system(eph)
    star, _, _ = star_near_moon(ts, sky, 2457083.3, 0.05)
    # The Moon holds a whole disk of 0.1 degrees centred 0.05 degrees away: total.
    total = native.find_occultations(moon, R_MOON, star, 0.1 / 57.29577951308232 * 9.4607e18, earth,
                                     2457082.3, 2457084.3, 0.05)
    assert len(total) == 1 and total[0].is_total
    # An overlap longer than the refinement step: the contacts lie outside it.
    long = native.find_occultations(moon, 1e6, star, 0.0, earth, 2457082.3, 2457084.3, 0.05)
    assert long[0].t_start == long[0].t_mid == long[0].t_end
    # A candidate within one step of the end of the Moon's coverage: no contacts, no error.
    start, end = eph.coverage[(301, 3)]
    near_end, _, _ = star_near_moon(ts, sky, end - 0.075, 0.0)
    edge = native.find_occultations(moon, R_MOON, near_end, 0.0, earth, end - 1.0, end, 0.125)
    assert len(edge) == 1 and edge[0].t_start == edge[0].t_mid == edge[0].t_end
    # A negative radius has no angular size, a radius beyond the distance fills 90 degrees.
    assert native.find_occultations(moon, -R_MOON, star, 0.0, earth, 2457082.3, 2457084.3, 0.05) == []
    assert len(native.find_occultations(moon, 1e30, star, 0.0, earth, 2457082.3, 2457084.3, 0.05)) == 1
    with pytest.raises(AttributeError):
        total[0].t_mid = 1.0
    with pytest.raises(ValueError, match=EPOCH_MSG):
        native.find_occultations(moon, R_MOON, star, 0.0, earth, 2457082.3, math.nan, 0.05)
    with pytest.raises(ValueError, match=SPAN_MSG):
        native.find_occultations(moon, R_MOON, star, 0.0, earth, 0.0, 1e9, 0.01)
    with pytest.raises(TypeError):
        native.find_occultations(moon, R_MOON, None, 0.0, earth, 2457082.3, 2457084.3, 0.05)


def test_event_type():
    assert (int(native.STATION), int(native.INGRESS), int(native.OCCULTATION)) == (0, 1, 2)
    assert native.STATION is native.EventType.STATION and native.OCCULTATION is native.EventType.OCCULTATION
    seven = native.EventType(7)
    assert seven.value == 7 and seven not in (native.STATION, native.INGRESS, native.OCCULTATION)
    assert native.EventType(1) == native.INGRESS and native.INGRESS != 1
    with pytest.raises(TypeError):
        native.EventType(2**31)
    assert native.EventType.__members__["INGRESS"] is native.INGRESS


def pool_of(eph, ts, sky, *kinds):
    moon, earth = moon_system(eph)
    star, _, _ = star_near_moon(ts, sky, 2457083.3, 0.1)
    pool = native.SearchPool()
    for kind in kinds:
        if kind == "station":
            pool.add_station_task(moon, earth)
        elif kind == "ingress":
            pool.add_ingress_task(moon, earth)
        else:
            pool.add_occultation_task(moon, R_MOON, star, 0.0, earth)
    return pool, moon, earth, star


def key(results):
    return sorted((r.jd, int(r.type), r.description, r.value) for r in results)


def test_pool_matches_single_calls(de430):
    eph, ts, sky = de430
    pool, moon, earth, star = pool_of(eph, ts, sky, "ingress", "occultation", "station", "ingress")
    start, end = eph.coverage[(301, 3)]
    a, b = start + 0.01, end - 0.01
    results = pool.run(a, b)
    assert [r.jd for r in results] == sorted(r.jd for r in results)
    expected = [(t, 1, "INGRESS", 0.0) for t in native.find_ingresses(moon, earth, a, b, 0.5)] * 2
    expected += [(e.t_mid, 2, "OCCULTATION", e.separation_min)
                 for e in native.find_occultations(moon, R_MOON, star, 0.0, earth, a, b, 0.5)]
    expected += [(t, 0, "STATION", 0.0) for t in native.find_stations(moon, earth, a, b, 0.5)]
    assert key(results) == sorted(expected)
    assert any(r.type == native.OCCULTATION for r in results)
    assert isinstance(results[0].type, native.EventType)
    # Every run runs every task again, with its own step.
    assert key(pool.run(a, b, dt=0.25)) == key(pool_of(eph, ts, sky, "ingress", "occultation", "station",
                                                         "ingress")[0].run(a, b, 0.25))
    assert native.SearchPool().run(a, b) == []
    with pytest.raises(ValueError, match=EPOCH_MSG):
        pool.run(a, math.inf)
    with pytest.raises(ValueError, match=SPAN_MSG):
        native.SearchPool().run(0.0, 1e10, 1e-3)
    with pytest.raises(TypeError):
        pool.add_station_task(None, earth)
    with pytest.raises(TypeError):
        pool.add_occultation_task(moon, R_MOON, star, 0.0, None)
    with pytest.raises(TypeError):
        native.SearchResult()
    # An evaluation outside the kernel ends the run with that error.
    with pytest.raises(Exception, match="."):
        pool.run(a, end + 5)


def test_pool_accepts_tasks_during_run(de430):
    """Tasks appended from another thread while runs work: each run keeps to its own copy of the
    list (once a use-after-free when the list moved under a run without the lock)."""
    eph, ts, sky = de430
    pool, moon, earth, _ = pool_of(eph, ts, sky, *(["ingress", "station"] * 10))
    start, end = eph.coverage[(301, 3)]
    a, b = start + 0.01, end - 0.01
    single = key(pool.run(a, b, 0.05))
    one_ingress = sorted((t, 1, "INGRESS", 0.0) for t in native.find_ingresses(moon, earth, a, b, 0.05))
    outcome, running = [], threading.Event()

    def runner():
        running.set()
        for _ in range(4):
            outcome.append(pool.run(a, b, 0.05))

    def adder():
        running.wait()
        for _ in range(120):
            pool.add_ingress_task(moon, earth)

    threads = [threading.Thread(target=runner), threading.Thread(target=adder)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for got in outcome:
        extra = (len(got) - len(single)) // len(one_ingress)
        assert key(got) == sorted(single + one_ingress * extra)
