"""Precession, sidereal time, aberration, frame bias and coordinate conversions against ERFA
(pyerfa). The matrices, the long-term model and the ecliptic of date are checked in
tests/cpp/test_frames.cpp; here are the functions that Python reaches."""

import math
import random

import erfa
import numpy as np
import pytest

import _tovra_native as native
from _tovra_native import (
    Vec3,
    apparent_sidereal_time,
    apply_aberration_velocity,
    apply_frame_bias,
    brent_minimize,
    earth_rotation_angle,
    ecliptic_to_equatorial,
    equatorial_to_ecliptic,
    geodetic_to_cartesian_wgs84,
    greenwich_mean_sidereal_time,
    lonlat_to_vec3,
    mean_obliquity_p03,
    radec_to_vec3,
    rotation_matrix_apply,
    rotation_matrix_multiply,
    vec3_to_lonlat,
    vec3_to_lonlat_signed,
    vec3_to_radec,
)

C_KM_PER_DAY = 25902068371.199997
NAN = float("nan")


def dates(n, span_centuries, seed):
    rng = random.Random(seed)
    fixed = [2451545.0, 2451545.5, 2460676.5, 2415020.0, 2488069.5, 2305447.5]
    return fixed + [2451545.0 + rng.uniform(-span_centuries, span_centuries) * 36525.0 for _ in range(n)]


def angle_diff_deg(a, b):
    return abs((a - b + 180.0) % 360.0 - 180.0)


def test_mean_obliquity_matches_obl06():
    for jd in dates(60, 200, 1):
        t = (jd - 2451545.0) / 36525.0
        if abs(t) > 200:
            continue
        assert abs(math.radians(mean_obliquity_p03(jd)) - erfa.obl06(jd, 0.0)) <= 1e-15, jd
    assert mean_obliquity_p03(2451545.0) == 84381.406 / 3600.0 == 23.439279444444445


@pytest.mark.parametrize("span", [1.0, 20.0])
def test_sidereal_times_match_erfa(span):
    """ERFA gets UT passed as TT and an undivided date, as the system computes them. The
    fraction of the whole rotation count is rounded at the ulp of |T|·36526 turns, which the
    tolerance's 4e-9 deg per century only just covers; the apparent time's eight complementary
    terms leave out ERFA's smaller ones (up to 1.41 uas each, about 6 uas together), hence its
    extra 2e-9 deg."""
    rng = random.Random(int(span))
    for jd in dates(300, span, int(span)):
        t = abs(jd - 2451545.0) / 36525.0
        tol = 1e-9 + 4e-9 * t
        assert angle_diff_deg(earth_rotation_angle(jd), math.degrees(erfa.era00(jd, 0.0))) <= tol
        gmst = greenwich_mean_sidereal_time(jd)
        assert angle_diff_deg(gmst, math.degrees(erfa.gmst06(jd, 0.0, jd, 0.0))) <= tol
        dpsi, eps = rng.uniform(-9e-5, 9e-5), erfa.obl06(jd, 0.0) + rng.uniform(-5e-5, 5e-5)
        gast = apparent_sidereal_time(jd, math.degrees(dpsi), math.degrees(eps))
        reference = math.degrees(erfa.gmst06(jd, 0.0, jd, 0.0) + erfa.ee00(jd, 0.0, eps, dpsi))
        assert angle_diff_deg(gast, reference) <= tol + 2e-9, jd
        for value in (earth_rotation_angle(jd), gmst, gast):
            assert 0.0 <= value <= 360.0


def test_sidereal_edge_values():
    assert abs(earth_rotation_angle(2451545.0) - 280.46061837504) < 1e-10
    assert greenwich_mean_sidereal_time(2451545.0) == earth_rotation_angle(2451545.0) + 0.014506 / 3600.0
    # With no nutation the apparent time still carries the complementary terms.
    gap = apparent_sidereal_time(2451545.0, 0.0, 23.4) - greenwich_mean_sidereal_time(2451545.0)
    assert 1e-8 < abs(gap) < 1e-5
    for f in (earth_rotation_angle, greenwich_mean_sidereal_time):
        assert math.isnan(f(NAN))
    assert math.isnan(apparent_sidereal_time(2451545.0, NAN, 23.4))


@pytest.mark.parametrize("function, a, b", [(earth_rotation_angle, 2451545.0, 2451545.9),
                                            (greenwich_mean_sidereal_time, 2451545.0, 2451545.9),
                                            (mean_obliquity_p03, 2451545.0, 2451545.0 + 36525.0)])
def test_plain_functions_feed_a_solver(function, a, b):
    # Passed as such, the registered double(double) functions run natively inside the solver;
    # the result is the one of the same function called back through the interpreter.
    found = brent_minimize(function, a, b, 1e-9, 100)
    assert found.hex() == brent_minimize(lambda x: function(x), a, b, 1e-9, 100).hex()
    assert a <= found <= b


def ab_reference(p, v_km_day):
    """ERFA's ab with the gravitational term switched off (the Sun infinitely far)."""
    r = np.linalg.norm(p)
    beta = np.asarray(v_km_day) / C_KM_PER_DAY
    bm1 = math.sqrt(1.0 - beta @ beta)
    return erfa.ab(np.asarray(p) / r, beta, 1e300, bm1) * r


@pytest.mark.parametrize("speed_km_s, seed", [(0.0, 0), (0.5, 1), (30.0, 2), (50.0, 3), (3000.0, 4), (60000.0, 5)])
def test_aberration_matches_erfa_ab(speed_km_s, seed):
    rng = np.random.default_rng(seed)
    for _ in range(40):
        p = rng.normal(size=3) * 10 ** rng.uniform(-3, 9)
        direction = rng.normal(size=3)
        v = direction / np.linalg.norm(direction) * speed_km_s * 86400.0
        ours = np.array(apply_aberration_velocity(list(p), list(v)))
        beta = speed_km_s / 299792.458
        # The formula is not ERFA's exact Lorentz form: they part at order beta^3.
        tol = 1e-11 if speed_km_s <= 50 else 1e-12 + beta**3
        theirs = ab_reference(p, v)
        angle = np.linalg.norm(np.cross(ours, theirs)) / (np.linalg.norm(ours) * np.linalg.norm(theirs))
        assert angle <= tol
        assert abs(np.linalg.norm(ours) / np.linalg.norm(p) - 1.0) <= 4e-16


def test_aberration_edges():
    p = [1.5e8, -2.0e7, 3.0e6]
    assert np.allclose(apply_aberration_velocity(p, [0.0, 0.0, 0.0]), p, rtol=4e-16, atol=0)
    tiny = [5e-11, 0.0, -2e-11]
    assert apply_aberration_velocity(tiny, [1e9, 2e9, 3e9]) == tuple(tiny)
    shifted = apply_aberration_velocity([1.0, 0.0, 0.0], [0.0, 30.0 * 86400.0, 0.0])
    assert abs(math.atan2(shifted[1], shifted[0]) - 1.0006e-4) < 1e-7  # 20.6" towards the apex
    assert all(math.isnan(x) for x in apply_aberration_velocity(p, [C_KM_PER_DAY * 2, 0.0, 0.0]))


def test_frame_bias_literals_and_bp06():
    assert apply_frame_bias((1, 0, 0)) == (1.0, 7.078279744199226e-08, -8.056148938997159e-08)
    columns = [apply_frame_bias(axis) for axis in ((1, 0, 0), (0, 1, 0), (0, 0, 1))]
    ours = np.array(columns).T
    expected = [[1.0, -7.078279744199226e-08, 8.056148938997159e-08],
                [7.078279744199226e-08, 1.0, 3.3060414542221477e-08],
                [-8.056148938997159e-08, -3.3060414542221477e-08, 1.0]]
    assert ours.tolist() == expected
    assert np.abs(ours - erfa.bp06(2451545.0, 0.0)[0]).max() <= 2e-12


def test_matrix_helpers():
    rng = random.Random(3)
    a = [[rng.uniform(-2, 2) for _ in range(3)] for _ in range(3)]
    b = [[rng.uniform(-2, 2) for _ in range(3)] for _ in range(3)]
    v = [rng.uniform(-2, 2) for _ in range(3)]
    product = rotation_matrix_multiply(a, b)
    assert isinstance(product, tuple) and all(isinstance(row, tuple) and len(row) == 3 for row in product)
    assert np.allclose(product, np.array(a) @ np.array(b), rtol=0, atol=1e-15)
    identity = ((1, 0, 0), (0, 1, 0), (0, 0, 1))
    assert rotation_matrix_multiply(identity, a) == tuple(tuple(row) for row in a)
    applied = rotation_matrix_apply(a, v)
    assert isinstance(applied, tuple) and np.allclose(applied, np.array(a) @ np.array(v), rtol=0, atol=1e-15)
    assert rotation_matrix_apply(np.array(a).tolist(), tuple(v)) == applied


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: rotation_matrix_multiply([[1, 0, 0], [0, 1, 0]], [[1, 0, 0]] * 3), RuntimeError,
         "mat3 must have exactly 3 rows"),
        (lambda: rotation_matrix_apply([[1, 0, 0], [0, 1], [0, 0, 1]], [1, 2, 3]), RuntimeError,
         "mat3 rows must have exactly 3 columns"),
        (lambda: rotation_matrix_apply([[1, 0, 0]] * 3, [1, 2]), RuntimeError, "vec3 must have exactly 3 components"),
        (lambda: apply_aberration_velocity([1, 2, 3], [1, 2, 3, 4]), RuntimeError,
         "vec3 must have exactly 3 components"),
        (lambda: apply_frame_bias([1, 2]), RuntimeError, "vec3 must have exactly 3 components"),
        (lambda: apply_frame_bias({1, 2, 3}), TypeError, None),
        (lambda: apply_frame_bias(Vec3(1, 2, 3)), TypeError, None),
        (lambda: apply_frame_bias(None), TypeError, None),
        (lambda: rotation_matrix_multiply(iter([]), [[1, 0, 0]] * 3), TypeError, None),
        (lambda: vec3_to_radec([1, 0, 0]), TypeError, None),
        (lambda: vec3_to_lonlat(None), TypeError, None),
        (lambda: earth_rotation_angle("2451545"), TypeError, None),
    ],
)
def test_bad_arguments(call, error, message):
    with pytest.raises(error) as info:
        call()
    if message is not None:
        assert str(info.value) == message


def test_spherical_conversions_match_s2c_c2s():
    rng = random.Random(11)
    for _ in range(200):
        a, b, d = rng.uniform(-720, 720), rng.uniform(-90, 90), rng.uniform(0.1, 1e9)
        for to_vec in (radec_to_vec3, lonlat_to_vec3):
            v = to_vec(a, b, d)
            assert np.allclose([v.x, v.y, v.z], erfa.s2p(math.radians(a), math.radians(b), d), rtol=1e-15, atol=0)
        v = radec_to_vec3(a, b, d)
        theirs_lon, theirs_lat = erfa.c2s([v.x, v.y, v.z])
        for to_angles in (vec3_to_radec, vec3_to_lonlat, vec3_to_lonlat_signed):
            lon, lat, r = to_angles(v)
            assert angle_diff_deg(lon, math.degrees(theirs_lon)) <= 1e-12 * max(1.0, abs(lon))
            # asin near the poles turns the last bit of z/r into 1/cos(lat) of latitude.
            lat_tol = 1e-12 + math.degrees(1e-15 / math.cos(math.radians(lat)))
            assert abs(lat - math.degrees(theirs_lat)) <= lat_tol and abs(r - d) <= 1e-15 * d
        assert 0.0 <= vec3_to_radec(v)[0] < 360.0 and -180.0 < vec3_to_lonlat_signed(v)[0] <= 180.0
    assert radec_to_vec3(10.0, 20.0).norm() == pytest.approx(1.0, abs=1e-15)


def test_spherical_edges():
    zero = Vec3(0, 0, 0)
    assert vec3_to_radec(zero) == vec3_to_lonlat(zero) == vec3_to_lonlat_signed(zero) == (0.0, 0.0, 0.0)
    assert vec3_to_lonlat(Vec3(-1, 0, 0))[0] == 180.0
    assert vec3_to_lonlat_signed(Vec3(-1, 0, 0))[0] == 180.0
    assert vec3_to_lonlat_signed(Vec3(-1, -0.0, 0))[0] == -180.0
    assert vec3_to_lonlat(Vec3(1, -1e-300, 0))[0] == 0.0  # rounds to 360, reported as 0
    assert vec3_to_radec(Vec3(0, 0, 2))[1:] == (90.0, 2.0)
    lon, lat, r = vec3_to_lonlat(Vec3(NAN, 1, 0))
    assert math.isnan(lon) and math.isnan(lat) and math.isnan(r)


def test_geodetic_matches_gd2gc():
    rng = random.Random(5)
    assert geodetic_to_cartesian_wgs84(0, 0).x == 6378.137
    origin = geodetic_to_cartesian_wgs84(0, 0)
    assert (origin.y, origin.z) == (0.0, 0.0)
    for _ in range(200):
        lon, lat, h = rng.uniform(-180, 180), rng.uniform(-90, 90), rng.uniform(-500, 9000)
        v = geodetic_to_cartesian_wgs84(lon, lat, h)
        theirs = erfa.gd2gc(1, math.radians(lon), math.radians(lat), h) / 1000.0
        assert np.abs(np.array([v.x, v.y, v.z]) - theirs).max() <= 1e-9
    pole = geodetic_to_cartesian_wgs84(123.0, 90.0)
    assert abs(pole.z - 6378.137 * math.sqrt(1 - 0.0066943799901413165)) < 1e-9


def test_ecliptic_equatorial_match_rx():
    rng = random.Random(9)
    for _ in range(300):
        lon, lat, eps = rng.uniform(0, 360), rng.uniform(-89.9, 89.9), rng.uniform(-30, 30)
        ra, dec = ecliptic_to_equatorial(lon, lat, eps)
        u = erfa.rx(-math.radians(eps), np.eye(3)) @ erfa.s2c(math.radians(lon), math.radians(lat))
        theirs_ra, theirs_dec = erfa.c2s(u)
        tol = 1e-11 / math.cos(math.radians(dec)) if abs(dec) < 89.999 else 1e-6
        assert angle_diff_deg(ra, math.degrees(theirs_ra)) <= tol
        assert abs(dec - math.degrees(theirs_dec)) <= 1e-11
        assert 0.0 <= ra < 360.0
        back = equatorial_to_ecliptic(ra, dec, eps)
        u = erfa.rx(math.radians(eps), np.eye(3)) @ erfa.s2c(math.radians(ra), math.radians(dec))
        theirs_lon, theirs_lat = erfa.c2s(u)
        assert angle_diff_deg(back[0], math.degrees(theirs_lon)) <= 1e-11 / math.cos(math.radians(lat))
        assert abs(back[1] - math.degrees(theirs_lat)) <= 1e-11 and 0.0 <= back[0] < 360.0
    ra, dec = ecliptic_to_equatorial(90, 0, 23.4)
    assert ra == pytest.approx(90.0, abs=1e-12) and dec == pytest.approx(23.4, abs=1e-12)
    lon, lat = equatorial_to_ecliptic(90, 23.4, 23.4)
    assert lon == pytest.approx(90.0, abs=1e-12) and lat == pytest.approx(0.0, abs=1e-12)
    assert all(math.isnan(x) for x in ecliptic_to_equatorial(NAN, 0.0, 23.4))
