"""Primary directions: pole heights, W, under-pole and Placidian arcs, speculum points, pair
functions and matrices. Oracle: the Swiss Ephemeris' house_pos measures, independently, that
turning the sphere by a direct arc brings the promissor onto the significator's circle of
position (and the converse arc the significator onto the promissor's)."""

import math
import random
import re
import types

import pytest
import swisseph as swe

import _tovra_native as native

LAT_RANGE = "Campanus-Regiomontanus geometry requires geographic latitude in (-90, 90)"
CR_FINITE = "Campanus-Regiomontanus geometry requires finite equatorial coordinates"
SINGULAR = "Campanus-Regiomontanus house circle is singular at the horizon axis"
TOPO_LAT = "Topocentric pole requires geographic latitude in (-90, 90)"
TOPO_FINITE = "Topocentric pole requires finite equatorial coordinates"
TOPO_ARC = "Topocentric pole requires a non-zero semi-arc"
W_FINITE = "Oblique ascension under pole requires finite coordinates"
W_NO_SOLUTION = "Oblique ascension under pole has no real spherical solution"
W_NOT_FINITE_ARG = "Oblique ascension under pole requires a finite spherical argument"
POLE_NO_SOLUTION = "Campanus-Regiomontanus pole has no real spherical solution"
EMPTY_METHOD = "Primary direction method code cannot be empty"
UNKNOWN_METHOD = "Unknown under-pole method code: "
NAN = float("nan")
INF = float("inf")


def wrap180(x):
    """Into (-180, 180]."""
    r = math.fmod(x, 360.0)
    if r > 180.0:
        r -= 360.0
    elif r <= -180.0:
        r += 360.0
    return r


def speculum_point(name, ra, dec, armc, geo_lat):
    """A point's speculum, built consistently from its equatorial coordinates."""
    ha = wrap180(armc - ra)
    dsa = 90.0 + math.degrees(math.asin(math.tan(math.radians(geo_lat)) * math.tan(math.radians(dec))))
    nsa = 180.0 - dsa
    if abs(ha) <= dsa:
        f = ha / dsa
    elif ha > 0:
        f = 1.0 + (ha - dsa) / nsa
    else:
        f = -1.0 + (ha + dsa) / nsa
    return native.NativeSpeculumPoint(name=name, ra=ra, dec=dec, ha=ha, dsa=dsa, nsa=nsa, upper=abs(ha) < dsa,
                                      f=f, is_eastern=ha < 0)


def random_points(rng, count, armc, geo_lat):
    limit = 90.0 - abs(geo_lat) - 2.0
    return [speculum_point(f"p{k}", rng.uniform(0.0, 360.0), rng.uniform(-limit, limit), armc, geo_lat)
            for k in range(count)]


def ecliptic(ra, dec, eps):
    """Ecliptic (lon, lat) of an equatorial direction, degrees."""
    a, d, e = math.radians(ra), math.radians(dec), math.radians(eps)
    x, y, z = math.cos(d) * math.cos(a), math.cos(d) * math.sin(a), math.sin(d)
    ye, ze = y * math.cos(e) + z * math.sin(e), -y * math.sin(e) + z * math.cos(e)
    return math.degrees(math.atan2(ye, x)) % 360.0, math.degrees(math.asin(max(-1.0, min(1.0, ze))))


def house_units_apart(a, b):
    d = (a - b) % 12.0
    return min(d, 12.0 - d)


# -- scalar geometry ----------------------------------------------------------------------


@pytest.mark.parametrize("call, error, message", [
    (lambda: native.campanus_regio_sin_zenith_distance(10.0, 20.0, 90.0), ValueError, LAT_RANGE),
    (lambda: native.campanus_regio_sin_zenith_distance(10.0, 20.0, -90.0), ValueError, LAT_RANGE),
    (lambda: native.regiomontanus_pole_height(10.0, 20.0, NAN), ValueError, LAT_RANGE),
    (lambda: native.campanus_regio_sin_zenith_distance(INF, 20.0, 10.0), ValueError, CR_FINITE),
    (lambda: native.regiomontanus_pole_height(10.0, NAN, 10.0), ValueError, CR_FINITE),
    (lambda: native.campanus_regio_sin_zenith_distance(-80.0, 0.0, 10.0), ValueError, SINGULAR),
    (lambda: native.regiomontanus_under_pole_arc(0.0, -80.0, 0.0, True, 5.0, 5.0, 10.0), ValueError, SINGULAR),
    (lambda: native.topocentric_pole_height(10.0, 90.0, 90.0, True, 90.0), ValueError, TOPO_LAT),
    (lambda: native.topocentric_pole_height(INF, 90.0, 90.0, True, 10.0), ValueError, TOPO_FINITE),
    (lambda: native.topocentric_pole_height(10.0, 1e-9, 90.0, True, 10.0), ValueError, TOPO_ARC),
    (lambda: native.topocentric_pole_height(10.0, 90.0, 0.0, False, 10.0), ValueError, TOPO_ARC),
    (lambda: native.topocentric_under_pole_arc(0, 0, 10, 0, 90, True, True, 0, 0, 10), ValueError, TOPO_ARC),
    (lambda: native.under_pole_w(NAN, 10.0, 10.0, True), ValueError, W_FINITE),
    (lambda: native.under_pole_w(10.0, 10.0, INF, True), ValueError, W_FINITE),
    (lambda: native.under_pole_w(10.0, 45.0, 45.001, True), ValueError, W_NO_SOLUTION),
    (lambda: native.under_pole_w(10.0, 90.0, 10.0, True), ValueError, W_NO_SOLUTION),
    (lambda: native.under_pole_arc_native(10.0, 10.0, True, 10.0, INF, 10.0), ValueError, W_FINITE),
    (lambda: native.under_pole_arc_native(10.0, 89.0, True, 10.0, 10.0, 45.0), ValueError, W_NO_SOLUTION),
])
def test_geometry_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == message


def test_significator_is_checked_before_promissor():
    with pytest.raises(ValueError, match=f"^{W_NO_SOLUTION}$"):
        native.under_pole_arc_native(10.0, 89.0, True, NAN, 10.0, 45.0)
    with pytest.raises(ValueError, match=f"^{W_FINITE}$"):
        native.under_pole_arc_native(NAN, 10.0, True, 10.0, 89.0, 45.0)


def test_celestial_pole_from_the_equator_lies_on_every_circle():
    assert native.campanus_regio_sin_zenith_distance(90.0, 0.0, 0.0) == 1.0
    assert native.regiomontanus_pole_height(90.0, 0.0, 0.0) == 0.0


def test_pole_height_beyond_the_solution_is_clamped_or_refused():
    # tan 45 * tan(45 + hair) within 1.000000000001 of 1: clamped to AD = 90.
    assert native.under_pole_w(10.0, 45.0, 45.0 + 1e-12, True) == pytest.approx(280.0, abs=1e-9)
    assert native.under_pole_w(10.0, 45.0, 45.0 + 1e-12, False) == pytest.approx(100.0, abs=1e-9)


def test_regiomontanus_pole_against_its_definition():
    rng = random.Random(1)
    for _ in range(200):
        dec, ha, lat = rng.uniform(-60, 60), rng.uniform(-180, 180), rng.uniform(-60, 60)
        h, d, p = map(math.radians, (ha, dec, lat))
        a = math.sin(h) * math.cos(d)
        b = math.cos(p) * math.cos(d) * math.cos(h) + math.sin(d) * math.sin(p)
        expected = math.degrees(math.asin(math.sin(p) * abs(a) / math.hypot(a, b)))
        assert native.regiomontanus_pole_height(dec, ha, lat) == pytest.approx(expected, abs=1e-12)


@pytest.mark.parametrize("ha, dsa, nsa, upper, lat", [
    (30.0, 100.0, 80.0, True, 40.0), (-30.0, 100.0, 80.0, True, -40.0), (150.0, 100.0, 80.0, False, 40.0),
    (0.0, 90.0, 90.0, True, 50.0), (-170.0, 60.0, 120.0, False, 10.0),
])
def test_topocentric_pole_is_proportional_to_the_semi_arc(ha, dsa, nsa, upper, lat):
    k, s = (abs(ha), dsa) if upper else (180.0 - abs(ha), nsa)
    expected = math.degrees(math.atan(math.tan(math.radians(lat)) * k / s))
    assert native.topocentric_pole_height(ha, dsa, nsa, upper, lat) == pytest.approx(expected, abs=1e-12)
    if upper and dsa != 0:
        # tan p = tan(lat) |ha| / dsa
        got = math.tan(math.radians(native.topocentric_pole_height(ha, dsa, nsa, True, lat)))
        assert got == pytest.approx(math.tan(math.radians(lat)) * abs(ha) / dsa, rel=1e-12, abs=1e-15)


def test_topocentric_nan_semi_arc_passes():
    assert math.isnan(native.topocentric_pole_height(10.0, NAN, 90.0, True, 10.0))


def test_under_pole_arc_uses_the_significator_side_for_both():
    assert native.under_pole_arc_native(30.0, 10.0, True, 30.0, 10.0, 40.0) == 0.0
    east = native.under_pole_arc_native(30.0, 10.0, True, 50.0, 20.0, 40.0)
    expected = (native.under_pole_w(50.0, 20.0, 40.0, True) - native.under_pole_w(30.0, 10.0, 40.0, True)) % 360
    assert east == pytest.approx(expected, abs=1e-12)
    assert native.under_pole_arc_native(30.0, 10.0, False, 50.0, 20.0, 40.0) != east


@pytest.mark.parametrize("f, dsa, nsa, expected", [
    (0.5, 100.0, 80.0, 50.0), (-1.0, 100.0, 80.0, -100.0), (2.0, 100.0, 80.0, 180.0),
    (-1.5, 100.0, 80.0, -140.0), (1.25, 100.0, 80.0, 120.0),
])
def test_placidian_required_ha(f, dsa, nsa, expected):
    assert native.placidian_required_ha(f, dsa, nsa) == expected


def test_placidian_mundane_arc():
    assert native.placidian_mundane_arc(0.5, 50.0, 100.0, 80.0) == 0.0
    assert native.placidian_mundane_arc(0.5, 60.0, 100.0, 80.0) == 350.0
    assert math.isnan(native.placidian_mundane_arc(NAN, 60.0, 100.0, 80.0))
    assert math.isnan(native.placidian_required_ha(NAN, 60.0, 100.0))


# -- speculum points ----------------------------------------------------------------------


def test_speculum_point_defaults_and_properties():
    p = native.NativeSpeculumPoint()
    assert (p.name, p.lon, p.lat, p.ra, p.dec, p.ha, p.dsa, p.nsa, p.upper, p.f, p.is_eastern) == (
        "", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, True, 0.0, False)
    q = native.NativeSpeculumPoint("Sun", 1, 2, 3, 4, 5, 6, 7, False, 0.5, True)
    assert (q.name, q.lon, q.ra, q.nsa, q.upper, q.f, q.is_eastern) == ("Sun", 1.0, 3.0, 7.0, False, 0.5, True)
    q.ra = 99
    q.name = "Moon"
    assert q.ra == 99.0 and q.name == "Moon"
    with pytest.raises(AttributeError):
        q.other = 1


def test_plain_objects_as_speculum_points():
    sig = types.SimpleNamespace(ra=10.0, dec=5.0, ha=-20.0, dsa=95.0, nsa=85.0, f=-0.2)
    # f carried to its own semi-arcs: -0.2 * 95 = -19, one degree from its hour angle.
    assert native.compute_placidian_pair_arcs(sig, sig) == pytest.approx((1.0, 1.0), abs=1e-12)
    lat = 30.0
    missing_side = types.SimpleNamespace(ra=10.0, dec=5.0, ha=-20.0)
    none_side = types.SimpleNamespace(ra=10.0, dec=5.0, ha=-20.0, is_eastern=None)
    eastern = native.NativeSpeculumPoint(ra=10.0, dec=5.0, ha=-20.0, is_eastern=True)
    western = native.NativeSpeculumPoint(ra=10.0, dec=5.0, ha=-20.0, is_eastern=False)
    prom = native.NativeSpeculumPoint(ra=40.0, dec=-5.0, ha=-50.0, is_eastern=True)
    pair = lambda s: native.compute_under_pole_pair_arcs(s, prom, lat, "R")  # noqa: E731
    assert pair(missing_side) == pair(eastern)
    assert pair(none_side) == pair(western)
    assert pair(eastern) != pair(western)


def test_speculum_point_conversion_errors():
    with pytest.raises(AttributeError):
        native.compute_placidian_pair_arcs(types.SimpleNamespace(dec=1.0, ha=1.0), native.NativeSpeculumPoint())
    with pytest.raises(RuntimeError):  # the binding library's cast error
        native.compute_placidian_pair_arcs(types.SimpleNamespace(ra=1.0, dec=1.0, ha=1.0, name=None),
                                           native.NativeSpeculumPoint())
    with pytest.raises(RuntimeError):
        native.compute_placidian_pair_arcs(types.SimpleNamespace(ra="x", dec=1.0, ha=1.0),
                                           native.NativeSpeculumPoint())
    # None skips dsa, nsa, upper and f.
    p = types.SimpleNamespace(ra=1.0, dec=1.0, ha=30.0, dsa=None, nsa=None, upper=None, f=None)
    assert native.compute_placidian_pair_arcs(p, p, "T") == (330.0, 330.0)


# -- pair functions and matrices ------------------------------------------------------------


@pytest.mark.parametrize("method, message", [
    ("", EMPTY_METHOD), ("r", UNKNOWN_METHOD + "r"), ("X", UNKNOWN_METHOD + "X"),
    ("é", UNKNOWN_METHOD + "é"), (b"\xff", UNKNOWN_METHOD + "\\xff"), (b"\xe2\x82", UNKNOWN_METHOD + "\\xe2"),
    ("\x00R", UNKNOWN_METHOD + "\\x00"), ("\U0001F3E0", UNKNOWN_METHOD + "\U0001F3E0"),
])
def test_method_code_errors(method, message):
    a, b = native.NativeSpeculumPoint(ra=1.0, ha=1.0), native.NativeSpeculumPoint(ra=5.0, ha=-3.0)
    with pytest.raises(ValueError) as info:
        native.compute_under_pole_pair_arcs(a, b, 10.0, method)
    assert type(info.value) is ValueError and str(info.value) == message
    with pytest.raises(ValueError) as info:
        native.compute_under_pole_arcs_matrix([a, b], 10.0, method)
    assert type(info.value) is ValueError and str(info.value) == message


def test_error_order_of_the_pair_and_matrix():
    # An empty code is refused before any point is converted.
    with pytest.raises(ValueError, match=f"^{EMPTY_METHOD}$"):
        native.compute_under_pole_pair_arcs(object(), object(), 10.0, "")
    with pytest.raises(ValueError, match=f"^{EMPTY_METHOD}$"):
        native.compute_under_pole_arcs_matrix([object()], 10.0, "")
    # An unknown code surfaces only at the first off-diagonal cell.
    one = [native.NativeSpeculumPoint(ra=1.0)]
    assert native.compute_under_pole_arcs_matrix(one, 10.0, "?") == [[(0.0, 0.0)]]
    assert native.compute_under_pole_arcs_matrix([], 10.0, "?") == []
    # Conversion failures come before any computation.
    with pytest.raises(AttributeError):
        native.compute_under_pole_arcs_matrix(one + [object()], 10.0, "?")
    # A singular significator in row 0 fails before the bad latitude would matter elsewhere.
    bad = native.NativeSpeculumPoint(ra=0.0, dec=-80.0, ha=0.0)
    with pytest.raises(ValueError, match=f"^{SINGULAR}$"):
        native.compute_under_pole_arcs_matrix([bad] + one, 10.0, "R")
    with pytest.raises(ValueError, match=f"^{re.escape(LAT_RANGE)}$"):
        native.compute_under_pole_arcs_matrix(one + one, 95.0, "R")


def test_matrix_input_must_be_a_sequence():
    with pytest.raises(TypeError):
        native.compute_placidian_arcs_matrix(iter([native.NativeSpeculumPoint()]))
    with pytest.raises(TypeError):
        native.compute_under_pole_arcs_matrix(None, 10.0, "R")


def test_sequence_length_protocol_errors_propagate():
    class Liar(list):
        def __len__(self):
            raise KeyError("len")

    with pytest.raises(KeyError):
        native.compute_placidian_arcs_matrix(Liar([native.NativeSpeculumPoint()]))

    class Short(list):
        def __len__(self):
            return 10 ** 12

    with pytest.raises(IndexError):
        native.compute_placidian_arcs_matrix(Short([native.NativeSpeculumPoint()]))


@pytest.mark.parametrize("geo_lat, armc, seed", [(45.0, 123.4, 1), (-33.9, 271.0, 2), (5.0, 10.0, 3)])
@pytest.mark.parametrize("method", ["R", "T"])
def test_matrix_cells_equal_the_pair_function(geo_lat, armc, seed, method):
    points = random_points(random.Random(seed), 9, armc, geo_lat)
    matrix = native.compute_under_pole_arcs_matrix(points, geo_lat, method)
    assert len(matrix) == 9 and all(len(row) == 9 for row in matrix)
    for i, sig in enumerate(points):
        assert matrix[i][i] == (0.0, 0.0)
        for j, prom in enumerate(points):
            if i != j:
                assert matrix[i][j] == native.compute_under_pole_pair_arcs(sig, prom, geo_lat, method)
                assert all(0.0 <= x < 360.0 for x in matrix[i][j])
    for mode in ("T", "N"):
        placidian = native.compute_placidian_arcs_matrix(points, mode)
        for i, sig in enumerate(points):
            for j, prom in enumerate(points):
                expected = (0.0, 0.0) if i == j else native.compute_placidian_pair_arcs(sig, prom, mode)
                assert placidian[i][j] == expected


def test_methods_c_m_r_agree_and_whole_words_count():
    points = random_points(random.Random(7), 5, 80.0, 50.0)
    r = native.compute_under_pole_arcs_matrix(points, 50.0, "R")
    assert native.compute_under_pole_arcs_matrix(points, 50.0, "C") == r
    assert native.compute_under_pole_arcs_matrix(points, 50.0, "Meridian") == r
    assert native.compute_under_pole_arcs_matrix(points, 50.0, "Regiomontanus") == r
    assert native.compute_under_pole_arcs_matrix(points, 50.0, "T") != r


def test_placidian_converse_modes():
    sig = native.NativeSpeculumPoint(ra=10.0, ha=30.0, dsa=100.0, nsa=80.0, f=0.3)
    prom = native.NativeSpeculumPoint(ra=50.0, ha=-10.0, dsa=110.0, nsa=70.0, f=-0.1)
    direct, converse = native.compute_placidian_pair_arcs(sig, prom)
    assert direct == pytest.approx((0.3 * 110.0 + 10.0) % 360.0, abs=1e-12)
    assert converse == pytest.approx((-0.1 * 100.0 - 30.0) % 360.0, abs=1e-12)
    for mode in ("T", "", "x", "Traditional"):
        assert native.compute_placidian_pair_arcs(sig, prom, mode) == (direct, converse)
    for mode in ("N", "n", "negated"):
        assert native.compute_placidian_pair_arcs(sig, prom, mode) == (direct, (360.0 - direct) % 360.0)
    assert native.compute_placidian_pair_arcs(sig, sig, "N") == (0.0, 0.0)


@pytest.mark.parametrize("geo_lat, armc, eps, seed", [
    (51.5, 100.0, 23.44, 11), (-37.8, 300.0, 23.44, 12), (10.0, 45.0, 23.0, 13), (62.0, 200.0, 24.0, 14),
])
def test_arcs_move_points_onto_circles_of_position(geo_lat, armc, eps, seed):
    """house_pos(ARMC + direct, prom) == house_pos(ARMC, sig); converse with the roles swapped."""
    points = random_points(random.Random(seed), 12, armc, geo_lat)
    ecl = [ecliptic(p.ra, p.dec, eps) for p in points]
    regio = native.compute_under_pole_arcs_matrix(points, geo_lat, "R")
    placidian = native.compute_placidian_arcs_matrix(points)
    worst = {b"R": 0.0, b"P": 0.0}
    for system, matrix in ((b"R", regio), (b"P", placidian)):
        here = [swe.house_pos(armc, geo_lat, eps, e, system) for e in ecl]
        for i in range(len(points)):
            for j in range(len(points)):
                if i == j:
                    continue
                direct, converse = matrix[i][j]
                moved = swe.house_pos(armc + direct, geo_lat, eps, ecl[j], system)
                worst[system] = max(worst[system], house_units_apart(moved, here[i]))
                moved = swe.house_pos(armc + converse, geo_lat, eps, ecl[i], system)
                worst[system] = max(worst[system], house_units_apart(moved, here[j]))
    assert worst[b"R"] < 1e-12 and worst[b"P"] < 1e-12, worst
