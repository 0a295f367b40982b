"""TopocentricEvaluator and FixedStarEvaluator against pyerfa and skyfield.

The topocentric observer is compared with erfa's WGS-84 geodetic-to-geocentric conversion turned
by erfa's IAU 2006 mean sidereal time (the epoch used as both UT1 and TT, as the evaluator does);
its own sidereal polynomial drifts from gmst06 by about 3e-9 degrees per century, hence the
tolerances that grow with |T|. Stars are compared with skyfield's Star, whose proper motion is
linear in time like ours but scaled by a Doppler factor k = 1/(1 - rv/c) that ours does not apply:
the directions part by about (|rv|/c)(1 + |f|) of the displacement, f the fractional change of the
star's distance (a few per mille for the fastest stars over a century).
"""

import math
import pathlib

import erfa
import numpy as np
import pytest
from skyfield.starlib import Star

import _tovra_native as native
import kernel_tools as kt

DE430 = str(pathlib.Path(__file__).parent / "data" / "de430-2015-03-02.bsp")

J2000 = 2451545.0
OMEGA = 6.30038736
C_KM_S = 299792.458
EPOCH_MSG = "native evaluator epoch must be finite"


def zero_source():
    """An evaluator whose state is exactly zero at every epoch."""
    star = native.FixedStarEvaluator(10.0, 20.0, 0.0, 0.0, 0.0, 0.0)
    return native.RelativeEvaluator(star, star)


def erfa_observer(lat, lon, h_m, t):
    xyz = erfa.gd2gc(1, math.radians(lon), math.radians(lat), h_m) / 1000.0
    theta = erfa.gmst06(t, 0.0, t, 0.0)
    c, s = math.cos(theta), math.sin(theta)
    o = np.array([xyz[0] * c - xyz[1] * s, xyz[0] * s + xyz[1] * c, xyz[2]])
    return o, np.array([-OMEGA * o[1], OMEGA * o[0], 0.0])


SITES = [(0.0, 0.0, 0.0), (51.4779, -0.0015, 46.0), (-33.9, 18.4, 1200.0), (89.9, 123.0, 3000.0),
         (-72.0, -170.0, -400.0), (19.82, -155.47, 4205.0)]
EPOCHS = [J2000, 2451545.37, 2460000.25, 2415020.0, 2488069.5, 2305447.5, 2816787.5]


@pytest.mark.parametrize("lat, lon, h", SITES)
def test_topocentric_observer_matches_erfa(lat, lon, h):
    topo = native.TopocentricEvaluator(zero_source(), lat, lon, h)
    for t in EPOCHS:
        centuries = abs(t - J2000) / 36525.0
        o, v = erfa_observer(lat, lon, h, t)
        state = np.array(topo.evaluate(t))
        assert np.max(np.abs(state[:3] + o)) <= 1e-6 + 4.5e-7 * centuries
        assert np.max(np.abs(state[3:] + v)) <= 1e-5 + 2.8e-6 * centuries


def test_topocentric_subtracts_observer_from_source():
    """A real source: the state is the source's minus the observer's, component by component."""
    source = native.Type13Evaluator([J2000 - 10, J2000, J2000 + 10],
                                    [1e5, 2e5, 3e5, 10.0, -20.0, 30.0] * 3, 2)
    topo = native.TopocentricEvaluator(source, 40.0, -75.0, 100.0)
    bare = native.TopocentricEvaluator(zero_source(), 40.0, -75.0, 100.0)
    t = J2000 + 3.25
    got, s, o = topo.evaluate(t), source.evaluate(t), bare.evaluate(t)
    assert got == [s[k] + o[k] for k in range(6)]


def test_topocentric_carries_source_errors():
    summary = kt.spk_summaries(DE430)[0]
    handle = native.open_spk_kernel(DE430)
    segment = handle.load_segment_evaluator(summary[6], summary[7], summary[5])
    topo = native.TopocentricEvaluator(segment, 40.0, -75.0, 100.0)
    outside = kt.jd_of_et(summary[1]) + 10
    with pytest.raises(Exception) as expected:
        segment.evaluate(outside)
    with pytest.raises(type(expected.value)) as got:
        topo.evaluate(outside)
    assert str(got.value) == str(expected.value)
    handle.close()


@pytest.mark.parametrize("lat", [90.0, -90.0])
def test_topocentric_pole(lat):
    expected = 6378.137 * math.sqrt(1 - 0.0066943799901413165)
    for lon, t in [(0.0, J2000), (77.0, 2455000.3), (-140.0, 2440000.9)]:
        s = native.TopocentricEvaluator(zero_source(), lat, lon, 0.0).evaluate(t)
        assert abs(s[0]) < 1e-9 and abs(s[1]) < 1e-9
        assert s[2] == pytest.approx(-math.copysign(expected, lat), abs=1e-9)
        assert max(abs(x) for x in s[3:]) < 1e-8


def test_topocentric_binding():
    star = native.FixedStarEvaluator(1, 2, 3, 4, 5, 6)
    assert isinstance(native.TopocentricEvaluator(star, 0.0, 0.0, 0.0), native.IEvaluator)
    with pytest.raises(TypeError):
        native.TopocentricEvaluator(None, 0.0, 0.0, 0.0)
    with pytest.raises(TypeError):
        native.TopocentricEvaluator(star, lat=0.0, lon=0.0, elevation=0.0)
    with pytest.raises(ValueError, match=EPOCH_MSG):
        native.TopocentricEvaluator(star, 0.0, 0.0, 0.0).evaluate(math.nan)


def skyfield_direction(ra, dec, pmra, pmdec, plx, rv, t):
    star = Star(ra_hours=ra / 15.0, dec_degrees=dec, ra_mas_per_year=pmra, dec_mas_per_year=pmdec,
                parallax_mas=plx, radial_km_per_s=rv)
    star._compute_vectors()
    p = star._position_au + star._velocity_au_per_d * (t - J2000)
    return p / np.linalg.norm(p)


def angle(u, v):
    u = np.asarray(u) / np.linalg.norm(u)
    v = np.asarray(v) / np.linalg.norm(v)
    return 2 * math.asin(min(1.0, np.linalg.norm(u - v) / 2))


STARS = [
    # ra, dec, pmra (mu_alpha cos dec), pmdec (mas/yr), parallax (mas), rv (km/s)
    (101.28715533, -16.71611586, -546.01, -1223.07, 379.21, 0.0),   # Sirius, rv dropped
    (269.45402305, 4.66828815, -802.803, 10362.542, 548.31, 0.0),   # Barnard's star, rv dropped
    (219.90205833, -60.83399269, -3679.25, 473.67, 754.81, -21.6),  # alpha Centauri A
    (269.45402305, 4.66828815, -802.803, 10362.542, 548.31, -110.51),
    (279.23473479, 38.78368896, 200.94, 286.23, 130.23, -13.5),     # Vega
    (0.0, 89.9, 40.0, -30.0, 2.0, 500.0),
    (10.0, -45.0, 0.0, 0.0, 0.0, 0.0),                              # no parallax
    (200.0, 30.0, 15.0, -8.0, 0.0, 0.0),
]


@pytest.mark.parametrize("ra, dec, pmra, pmdec, plx, rv", STARS)
def test_fixed_star_matches_skyfield(ra, dec, pmra, pmdec, plx, rv):
    ours = native.FixedStarEvaluator(ra, dec, pmra, pmdec, plx, rv)
    start = ours.evaluate(J2000)[:3]
    for years in (-100.0, -37.5, 0.0, 12.25, 100.0):
        t = J2000 + years * 365.25
        state = ours.evaluate(t)
        assert state[3:] == [0.0, 0.0, 0.0]
        displacement = angle(state[:3], start)
        distance_change = abs(np.linalg.norm(state[:3]) / np.linalg.norm(start) - 1)
        tol = 1e-9 + abs(rv) / C_KM_S * (1 + distance_change) * displacement
        assert angle(state[:3], skyfield_direction(ra, dec, pmra, pmdec, plx, rv, t)) <= tol


def test_fixed_star_distances():
    far = native.FixedStarEvaluator(30.0, 10.0, 100.0, 50.0, 0.0, 20.0)
    assert np.linalg.norm(far.evaluate(J2000)[:3]) == pytest.approx(9.4607e18, rel=1e-15)
    # Later the proper-motion term lengthens the vector; no radial motion without a parallax.
    assert np.linalg.norm(far.evaluate(J2000 + 36525)[:3]) > 9.4607e18 * (1 + 1e-12)
    # A NaN parallax is no parallax.
    assert native.FixedStarEvaluator(30.0, 10.0, 100.0, 50.0, math.nan, 20.0).evaluate(J2000) == far.evaluate(J2000)
    # 1000 mas: one parsec, then the radial velocity moves the star along its direction.
    near = native.FixedStarEvaluator(0.0, 0.0, 0.0, 0.0, 1000.0, 10.0)
    pc = 206264.80624709636 * 149597870.7
    assert near.evaluate(J2000)[0] == pytest.approx(pc, rel=1e-15)
    assert near.evaluate(J2000 + 365.25)[0] - pc == pytest.approx(10.0 * 3.15576e7, rel=1e-6)


def test_fixed_star_binding():
    star = native.FixedStarEvaluator(ra_deg=1.0, dec_deg=2.0, pmra_mas=3.0, pmdec_mas=4.0, parallax=5.0, rv=6.0)
    assert star.evaluate_batch([J2000, J2000]) == [star.evaluate(J2000)] * 2
    with pytest.raises(TypeError):
        native.FixedStarEvaluator(1.0, 2.0, 3.0, 4.0, 5.0)
    with pytest.raises(ValueError, match=EPOCH_MSG):
        star.evaluate(math.inf)
