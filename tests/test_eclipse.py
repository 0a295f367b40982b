"""Eclipses and syzygy candidates against the Swiss Ephemeris, 1900-2100, on the full DE440.

pyswisseph runs on its built-in Moshier theory (FLG_MOSEPH, no ephemeris files), ample for these
tolerances; its UT times are turned into TT with its own Delta T. Our evaluators are geocentric
(the Sun and the Moon relative to the Earth's centre from DE440's segments), so our solar search
finds only the eclipses whose geocentric disks overlap (|gamma| below about 0.55), each matched
to the nearest global eclipse.
"""

import math

import numpy as np
import pytest
import swisseph as swe

import _tovra_native as native
import search_tools as st

START, END = 2415020.5, 2488069.5  # 1900-2100
R_SUN, R_MOON, R_EARTH = 696000.0, 1737.4, 6378.137
FLAGS = swe.FLG_MOSEPH
EPOCH_MSG = "native evaluator epoch must be finite"
SPAN_MSG = r"native search span holds more than 2\^32 steps"


@pytest.fixture(scope="module")
def geo():
    eph = st.Ephemeris(st.de440_path())
    earth = eph.barycentric(399)
    sun = native.RelativeEvaluator(eph.segment(10, 0), earth)
    moon = native.RelativeEvaluator(eph.segment(301, 3), eph.segment(399, 3))
    yield sun, moon
    eph.close()


def tt(jd_ut):
    return jd_ut + swe.deltat_ex(jd_ut, FLAGS)


@pytest.fixture(scope="module")
def swiss_lunar():
    """(maximum, penumbral begin, penumbral end, penumbral magnitude) of every lunar eclipse."""
    rows, t = [], START - 1
    while True:
        _, tret = swe.lun_eclipse_when(t, FLAGS, 0)
        if tret[0] > END:
            return np.array(rows)
        _, attr = swe.lun_eclipse_how(tret[0], (0.0, 0.0, 0.0), FLAGS)
        rows.append((tt(tret[0]), tt(tret[6]), tt(tret[7]), attr[1]))
        t = tret[0] + 10


def nearest(times, t):
    k = int(np.argmin(np.abs(times - t)))
    return k, abs(times[k] - t)


def test_lunar_eclipses_against_swiss_ephemeris(geo, swiss_lunar):
    sun, moon = geo
    events = native.find_lunar_eclipses(sun, moon, START, END, R_SUN, R_MOON, R_EARTH, 1.0)
    mids = np.array([e.t_mid for e in events])
    assert all(e.type == "Lunar Eclipse" and e.description == "" for e in events)
    # Every one of our events is an eclipse there, and every eclipse of magnitude >= 0.2 is ours.
    assert all(nearest(swiss_lunar[:, 0], m)[1] < 0.002 for m in mids)
    for t_max, t_begin, t_end, magnitude in swiss_lunar[swiss_lunar[:, 3] >= 0.2]:
        k, gap = nearest(mids, t_max)
        assert gap < 0.002
        assert abs(events[k].t_start - t_begin) < 0.003 and abs(events[k].t_end - t_end) < 0.003
        assert events[k].value == pytest.approx(native.angular_separation(
            native.NegateEvaluator(sun), moon, native.RelativeEvaluator(sun, sun), events[k].t_mid), abs=1e-12)


def test_lunar_syzygy_candidates_cover_eclipses(geo, swiss_lunar):
    sun, moon = geo
    candidates = np.array(native.find_lunar_syzygy_candidates(sun, moon, START, END))
    assert np.all(np.diff(candidates) >= 2.0)
    for t_max in swiss_lunar[swiss_lunar[:, 3] >= 0.2, 0]:
        assert nearest(candidates, t_max)[1] < 0.1


def test_solar_eclipses_against_swiss_ephemeris(geo):
    sun, moon = geo
    rows, _ = swiss_greatest(swe.sol_eclipse_when_glob, START, END)
    events = native.find_solar_eclipses(sun, moon, START, END, R_SUN, R_MOON, 1.0)
    assert len(events) > 150
    for e in events:
        assert e.type == "Solar Eclipse"
        assert nearest(rows, e.t_mid)[1] < 0.005
        assert e.t_start < e.t_mid < e.t_end
    solar = native.find_solar_syzygy_candidates(sun, moon, START, START + 3653, 3.0, 2.0)
    mids = [e.t_mid for e in events if e.t_mid < START + 3600]
    assert all(nearest(np.array(solar), m)[1] < 0.1 for m in mids)


def test_greatest_eclipse_is_the_separation_minimum(geo):
    """t_mid against the vertex of a least-squares parabola through the square of the module's own
    separation (the same evaluators and arithmetic) sampled 201 times over +-0.001 day, which is
    quadratic in time while the relative motion is straight and averages the rounding away.
    The separation rounds by about 1e-12 degree near its minimum, which no minimiser sees
    through below some 6 ms; the minimiser once stopped up to 16 s off (its tolerance relative
    to the Julian date)."""
    sun, moon = geo
    zero = native.RelativeEvaluator(sun, sun)
    start, end = 2461041.5, 2464693.5  # 2026-2036
    cases = [(native.find_solar_eclipses(sun, moon, start, end, R_SUN, R_MOON, 1.0), sun),
             (native.find_lunar_eclipses(sun, moon, start, end, R_SUN, R_MOON, R_EARTH, 1.0),
              native.NegateEvaluator(sun))]
    offsets = np.linspace(-0.001, 0.001, 201)
    gaps = []
    for events, towards in cases:
        assert len(events) > 10
        for e in events:
            squared = np.array([native.angular_separation(towards, moon, zero, e.t_mid + u) for u in offsets]) ** 2
            a, b, _ = np.polyfit(offsets, squared, 2)
            gaps.append(abs(b / (2.0 * a)) * 86400.0)
    assert max(gaps) < 0.017, max(gaps)


def swiss_greatest(when, start, end):
    """(TT dates, kinds) of the greatest eclipses Swiss Ephemeris' search finds from start to end."""
    rows, kinds, t = [], [], start - 1
    while True:
        kind, tret = when(t, FLAGS, 0)
        if tret[0] > end:
            return np.array(rows), kinds
        rows.append(tt(tret[0]))
        kinds.append(kind)
        t = tret[0] + 10


def test_greatest_times_trail_swiss_ephemeris_2025_to_2040(geo):
    """Our greatest is the geometric minimum, Swiss's the apparent one: ours comes 28-47 s later for
    every lunar eclipse, and 32-44 s for the 14 of the 36 solar eclipses whose disks overlap from
    the Earth's centre: no partial one, and all but eight of the total and annular ones."""
    sun, moon = geo
    start, end = 2460676.5, 2466520.5  # 2025-2040
    lunar = native.find_lunar_eclipses(sun, moon, start, end, R_SUN, R_MOON, R_EARTH, 1.0)
    solar = native.find_solar_eclipses(sun, moon, start, end, R_SUN, R_MOON, 1.0)
    lunar_theirs, _ = swiss_greatest(swe.lun_eclipse_when, start, end)
    solar_theirs, kinds = swiss_greatest(swe.sol_eclipse_when_glob, start, end)
    for events, theirs, found, lag in ((lunar, lunar_theirs, (37, 37), (28.0, 47.0)),
                                       (solar, solar_theirs, (14, 36), (32.0, 44.0))):
        assert (len(events), len(theirs)) == found
        lags = [(e.t_mid - theirs[nearest(theirs, e.t_mid)[0]]) * 86400.0 for e in events]
        assert lag[0] < min(lags) and max(lags) < lag[1], (min(lags), max(lags))
    central = swe.ECL_TOTAL | swe.ECL_ANNULAR | swe.ECL_ANNULAR_TOTAL
    ours = [nearest(solar_theirs, e.t_mid)[0] for e in solar]
    assert all(kinds[k] & central for k in ours)
    missed = ["%d-%02d-%02d" % swe.revjul(t)[:3] for k, t in enumerate(solar_theirs)
              if kinds[k] & central and k not in ours]
    assert missed == ["2026-02-17", "2026-08-12", "2028-07-22", "2032-05-09", "2033-03-30", "2037-07-13",
                      "2039-06-21", "2039-12-15"]


# -- the greatest time at the edges of its window and of the evaluators' coverage --------------
# Straight-line bodies in memory around T0, one Chebyshev record over [T0 - 10, T0 + 10] (each
# component's coefficients highest first, in km over the normalised time s = (t - T0) / 10): the
# Sun fixed on the x axis, -x for the lunar search, so the Moon's separation from the Sun (or from
# the anti-Sun) is the same curve, and the longitude difference has one root at T0.

T0 = 2460000.0
_INIT = (T0 - 10.0 - 2451545.0) * 86400.0
SEARCHES = {
    "solar": (1.0, lambda sun, moon, a, b: native.find_solar_eclipses(sun, moon, a, b, R_SUN, 1e9, 1.0)),
    "lunar": (-1.0, lambda sun, moon, a, b: native.find_lunar_eclipses(sun, moon, a, b, R_SUN, 1e9, R_EARTH, 1.0)),
}


def _body(coefficients, start=T0 - 10.0, end=T0 + 10.0):
    """The body of the coefficients, its coverage cut to [start, end] by adding a zero body."""
    body = native.ChebyshevEvaluator(_INIT, 20 * 86400.0, 1, 3, 2, coefficients)
    cut = native.ChebyshevEvaluator((start - 2451545.0) * 86400.0, (end - start) * 86400.0, 1, 3, 2, [0.0] * 6)
    return native.SumEvaluator(body, cut)


def _sun(sign):
    return _body([0.0, sign * 1.5e8, 0.0, 0.0, 0.0, 0.0])


@pytest.mark.parametrize("kind", list(SEARCHES))
@pytest.mark.parametrize("direction", [1.0, -1.0], ids=["falls past r+1", "falls before r-1"])
@pytest.mark.parametrize("reach", [None, 0.0005], ids=["covered", "coverage ends 0.0005 day past the window"])
def test_greatest_time_keeps_to_its_window(kind, direction, reach):
    """The Moon's separation keeps falling beyond the day after (or before) the root r: the least
    separation within [r - 1, r + 1] is at that edge, and t_mid stops there, also where the Moon's
    coverage ends just beyond it. The second pass once went on to r + 1.001 (or, meeting the end
    of the coverage there, gave up and returned r itself, 8.87 degrees where 6.64 was found)."""
    sign, search = SEARCHES[kind]
    moon = [0.0, 384400.0, direction * 200000.0, 0.0, direction * 200000.0, -60000.0]
    edge = T0 + direction
    full = _body(moon)
    if reach is None:
        body = full
    elif direction > 0:
        body = _body(moon, end=edge + reach)
    else:
        body = _body(moon, start=edge - reach)
    a, b = (T0 - 4.5, T0 + 0.5) if direction > 0 else (T0 - 0.5, T0 + 4.5)
    [event] = search(_sun(sign), body, a, b)
    assert 0.0 <= direction * (edge - event.t_mid) < 1e-8
    towards = _sun(sign) if kind == "solar" else native.NegateEvaluator(_sun(sign))
    zero = native.RelativeEvaluator(full, full)
    assert event.value == native.angular_separation(towards, full, zero, event.t_mid)
    assert event.value == pytest.approx(6.636, abs=1e-3)
    assert event.value < native.angular_separation(towards, full, zero, edge - direction * 1e-4)


@pytest.mark.parametrize("kind", list(SEARCHES))
@pytest.mark.parametrize("reach", [0.0001, 0.0003, 0.0005])
def test_greatest_time_where_the_coverage_ends_just_past_it(kind, reach):
    """A slow Moon least separated from the Sun (or anti-Sun) 0.6 day after the root, whose coverage
    ends under a minute after the first pass's answer: the second pass meets the end, and the first
    answer stands (the root itself was returned, 5.9407 degrees against 5.9406)."""
    sign, search = SEARCHES[kind]
    moon = [0.0, 384400.0, 4000.0, 0.0, -0.06 * 4000.0**2 / 40000.0, 40000.0]  # y = 4000 s, z = 40000 - 24 s
    [covered] = search(_sun(sign), _body(moon), T0 - 0.5, T0 + 0.05)
    [event] = search(_sun(sign), _body(moon, end=covered.t_mid + reach), T0 - 0.5, T0 + 0.05)
    assert abs(covered.t_mid - (T0 + 0.6)) < 1e-4
    assert abs(event.t_mid - covered.t_mid) < 1e-6
    assert event.value == pytest.approx(covered.value, abs=1e-9)


def test_eclipse_edges(geo):
    sun, moon = geo
    t = 2457087.25  # about the full moon of 2015-03-05, no eclipse
    assert native.find_lunar_eclipses(sun, moon, t - 2, t + 2, R_SUN, R_MOON, R_EARTH, 1.0) == []
    total = native.find_lunar_eclipses(sun, moon, 2457112.0, 2457122.0, R_SUN, R_MOON, R_EARTH, 1.0)
    assert len(total) == 1 and total[0].t_start < total[0].t_mid < total[0].t_end  # 2015-04-04
    # Radii larger than the distance: 90-degree disks, so every root is an eclipse, the jump
    # root at full moon too, and the overlap outlasts the contact window: no contacts.
    wide = native.find_solar_eclipses(sun, moon, t - 20, t + 20, 1e12, 1e12, 1.0)
    assert len(wide) == 3
    assert all(e.t_start == e.t_mid == e.t_end for e in wide)
    event = wide[0]
    event.description = "changed"
    event.t_mid = 1.5
    assert (event.description, event.t_mid) == ("changed", 1.5)
    with pytest.raises(TypeError, match="_tovra_native.Event: No constructor defined!"):
        native.Event()
    for search in (lambda a, b: native.find_solar_eclipses(sun, moon, a, b, R_SUN, R_MOON, 1.0),
                   lambda a, b: native.find_lunar_eclipses(sun, moon, a, b, R_SUN, R_MOON, R_EARTH, 1.0)):
        with pytest.raises(ValueError, match=EPOCH_MSG):
            search(START, math.inf)
        with pytest.raises(ValueError, match=SPAN_MSG):
            search(0.0, 1e10)
    with pytest.raises(TypeError):
        native.find_solar_eclipses(None, moon, START, END, R_SUN, R_MOON, 1.0)


SYZYGY_ERRORS = [
    ((None, "m", 0.0, 10.0), {}, "eclipse syzygy candidates require Sun and Moon evaluators"),
    (("s", None, 0.0, 10.0), {}, "eclipse syzygy candidates require Sun and Moon evaluators"),
    ((None, None, math.nan, 10.0), {"step_days": 9.0}, "eclipse syzygy candidates require Sun and Moon evaluators"),
    (("s", "m", math.nan, 10.0), {"max_separation_deg": 0.0}, "eclipse syzygy candidate bounds must be finite"),
    (("s", "m", 0.0, math.inf), {}, "eclipse syzygy candidate bounds must be finite"),
    (("s", "m", 0.0, 10.0), {"max_separation_deg": 0.0, "step_days": 9.0},
     r"eclipse syzygy candidate separation must be in \(0, 10\] degrees"),
    (("s", "m", 0.0, 10.0), {"max_separation_deg": math.nan}, r"separation must be in \(0, 10\] degrees"),
    (("s", "m", 0.0, 10.0), {"max_separation_deg": 10.5}, r"separation must be in \(0, 10\] degrees"),
    (("s", "m", 0.0, 10.0), {"step_days": 5.5}, r"eclipse syzygy candidate step must be in \(0, 5\] days"),
    (("s", "m", 0.0, 10.0), {"step_days": -1.0}, r"step must be in \(0, 5\] days"),
    (("s", "m", 0.0, 1e11), {"step_days": 5.0}, SPAN_MSG),
]


@pytest.mark.parametrize("args, kwargs, message", SYZYGY_ERRORS)
@pytest.mark.parametrize("name", ["find_solar_syzygy_candidates", "find_lunar_syzygy_candidates"])
def test_syzygy_checks(geo, name, args, kwargs, message):
    sun, moon = geo
    args = [sun if a == "s" else moon if a == "m" else a for a in args]
    with pytest.raises(ValueError, match=message):
        getattr(native, name)(*args, **kwargs)


def test_syzygy_edges(geo):
    sun, moon = geo
    # Shorter than two steps: nothing, and nothing evaluated (the span lies outside DE440).
    assert native.find_solar_syzygy_candidates(sun, moon, 1e9, 1e9 + 3.9) == []
    assert native.find_lunar_syzygy_candidates(sun, moon, 1e9 + 4, 1e9) == []
    # A star 'Moon' moving at a degree a day passes 0.5 degrees from the anti-Sun about ten days
    # after J2000: one lunar candidate there, no solar one (the solar angle has no inner minimum).
    fixed_sun = native.FixedStarEvaluator(10.0, 0.0, 0.0, 0.0, 0.0, 0.0)
    mover = native.FixedStarEvaluator(180.0, 0.5, 365.25 * 3.6e6, 0.0, 0.0, 0.0)
    lunar = native.find_lunar_syzygy_candidates(fixed_sun, mover, 2451545.0, 2451565.0, 1.0, 0.5)
    assert len(lunar) == 1 and abs(lunar[0] - 2451555.0) < 0.2
    assert native.find_solar_syzygy_candidates(fixed_sun, mover, 2451545.0, 2451565.0, 1.0, 0.5) == []
    assert native.find_lunar_syzygy_candidates(fixed_sun, mover, 2451545.0, 2451565.0, 0.4, 0.5) == []
