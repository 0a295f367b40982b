"""Local angles and house cusps: scalar angles, the seven house systems, errors, the Swiss
Ephemeris as oracle (cusps, ascendant, MC and vertex) and Python transcriptions for bit-exact
claims."""

import math
import os
import random
import subprocess
import sys

import pytest
import swisseph as swe

import _tovra_native as native

EMPTY_CODE = "House system code cannot be empty"
UNSUPPORTED = "Unsupported native house system: "
PLACIDUS_DOMAIN = "placidus semi-arc event out of domain"
NOT_REGISTERED = "Native IERS 2000_R06 nutation tables are not registered"
SYSTEMS = "CEKOPRW"
D2R = 0.017453292519943295
R2D = 57.29577951308232


def norm360(x):
    r = x - 360.0 * math.floor(x / 360.0)
    return 0.0 if (r < 0.0 or r >= 360.0) else r


def circle_diff(a, b):
    return abs((a - b + 180.0) % 360.0 - 180.0)


def reduce360(x):
    return x - 360.0 * math.floor(x / 360.0)


def arc(a, b):
    d = norm360(abs(a - b))
    return d if d <= 180.0 else 360.0 - d


def nearness_asc(armc, eps, lat):
    """The ascendant candidate nearer to ARMC + 90, with the same libm calls: the rule that
    still decides inside the polar circles."""
    a, e, p = armc * D2R, eps * D2R, lat * D2R
    c = norm360(math.atan2(-math.cos(a), math.sin(a) * math.cos(e) + math.sin(e) * math.tan(p)) * R2D)
    o, t = norm360(c + 180.0), norm360(armc + 90.0)
    return norm360(o if arc(o, t) < arc(c, t) else c)


def charts(count, max_lat, seed):
    """(armc, lat, eps) samples: ARMC all round, latitude up to max_lat, obliquity about the
    real range with a few wider values."""
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        eps = rng.uniform(22.0, 24.5) if rng.random() < 0.9 else rng.uniform(0.5, 40.0)
        # Inside the polar circles of that obliquity, where every system is defined.
        lat_bound = min(max_lat, 89.0 - eps)
        out.append((rng.uniform(0.0, 360.0), rng.uniform(-lat_bound, lat_bound), eps))
    return out


# -- scalar angles ------------------------------------------------------------------------


@pytest.mark.parametrize("eps", [0.0, 23.44, 45.0, 89.0])
def test_mc_at_the_equinoxes_and_solstices(eps):
    assert native.mc_from_armc(0.0, eps) == 0.0
    assert native.mc_from_armc(90.0, eps) == pytest.approx(90.0, abs=1e-12)


@pytest.mark.parametrize("fn, extra", [
    (native.mc_from_armc, ()), (native.east_point_from_armc, ()),
    (native.asc_from_armc, (51.5,)), (native.vertex_from_armc, (51.5,)),
])
@pytest.mark.parametrize("armc, same", [(-10.0, 350.0), (370.0, 10.0), (725.5, 5.5)])
def test_armc_a_turn_apart_agrees_to_rounding(fn, extra, armc, same):
    # ARMC is not reduced before the conversion to radians: equal only to rounding.
    assert circle_diff(fn(armc, 23.44, *extra), fn(same, 23.44, *extra)) < 1e-12


@pytest.mark.parametrize("armc", [0.0, 12.5, 89.9, 180.0, 270.0, 300.25, 359.5])
def test_zero_obliquity_and_latitude_reduce_to_armc_plus_90(armc):
    assert circle_diff(native.asc_from_armc(armc, 0.0, 0.0), norm360(armc + 90.0)) < 1e-12
    assert circle_diff(native.east_point_from_armc(armc, 0.0), norm360(armc + 90.0)) < 1e-12


@pytest.mark.parametrize("lat", [0.0, 5e-8, -5e-8, 1e-300])
def test_vertex_on_the_equator_is_exactly_zero(lat):
    assert native.vertex_from_armc(123.0, 23.44, lat) == 0.0
    assert native.vertex_from_armc(float("nan"), float("nan"), lat) == 0.0


@pytest.mark.parametrize("armc, equinox", [
    (90.0, 0.0), (123.0, 0.0), (0.5, 0.0), (179.5, 0.0), (450.0, 0.0),
    (270.0, 180.0), (180.5, 180.0), (359.5, 180.0), (-90.0, 180.0),
    # Both equinoxes on the meridian: neither is west of it, and 0 stands.
    (0.0, 0.0), (180.0, 0.0), (360.0, 0.0), (-180.0, 0.0),
])
def test_vertex_on_the_equator_is_the_western_equinox(armc, equinox):
    """On the equator the prime vertical is the equator: the vertex is the equinox west of the
    meridian, the point the vertex tends to just off the equator."""
    for lat in (0.0, 5e-8, -5e-8, -0.0):
        assert native.vertex_from_armc(armc, 23.44, lat) == equinox
    if armc % 180.0 != 0.0:
        for lat in (1e-7, -1e-7):
            assert circle_diff(native.vertex_from_armc(armc, 23.44, lat), equinox) < 1e-5


def test_vertex_on_the_equator_against_swiss_ephemeris():
    rng = random.Random(61)
    for _ in range(500):
        armc, eps = rng.uniform(-360.0, 720.0), rng.uniform(0.5, 40.0)
        if min(armc % 180.0, 180.0 - armc % 180.0) < 1e-3:
            continue  # on the meridian the peer gives 180, we keep 0
        vertex = native.vertex_from_armc(armc, eps, 0.0)
        assert vertex == swe.houses_armc(armc % 360.0, 0.0, eps, b"P")[1][3]
        assert circle_diff(vertex, native.vertex_from_armc(armc, eps, 1e-7)) < 1e-5


def test_non_finite_inputs_give_nan():
    nan = float("nan")
    assert math.isnan(native.vertex_from_armc(10.0, 23.44, nan))
    assert math.isnan(native.mc_from_armc(nan, 23.44))
    assert math.isnan(native.asc_from_armc(10.0, 23.44, math.inf) + native.east_point_from_armc(math.inf, 1.0))


def test_a_result_rounding_onto_360_is_zero():
    # atan2 gives -1e-15 degrees, which reduces to 360.0 after rounding.
    assert native.mc_from_armc(-1e-15, 23.44) == 0.0
    assert native.east_point_from_armc(-90.0 - 1e-15, 23.44) == 0.0


def test_scalar_angles_follow_their_formulas_bit_for_bit():
    """Transcriptions of the MC, ascendant and east-point formulas with the same libm calls."""
    for armc, lat, eps in charts(300, 89.0, seed=3) + [(-400.0, 10.0, 23.0), (1e6, -33.0, 23.5)]:
        a, e = armc * D2R, eps * D2R
        mc = norm360(math.atan2(math.sin(a), math.cos(a) * math.cos(e)) * R2D)
        th = norm360(armc + 90.0) * D2R
        east = norm360(math.atan2(math.sin(th) * math.cos(e), math.cos(th)) * R2D)
        assert native.mc_from_armc(armc, eps).hex() == mc.hex()
        assert native.east_point_from_armc(armc, eps).hex() == east.hex()
        assert native.asc_from_armc(armc, eps, lat).hex() == nearness_asc(armc, eps, lat).hex()


def test_east_point_is_the_right_ascension_of_armc_plus_90():
    for armc, _, eps in charts(200, 0.0, seed=4):
        lon = (armc + 90.0) * D2R
        e = eps * D2R
        # The ecliptic point (cos lon, sin lon, 0) turned onto the equator about x.
        x, y = math.cos(lon), math.sin(lon) * math.cos(e)
        assert circle_diff(native.east_point_from_armc(armc, eps), math.degrees(math.atan2(y, x))) < 1e-12


def test_vertex_near_the_zenith_is_the_western_intersection():
    # The nearness-to-ARMC-90 rule picks the antivertex 135.6549 here.
    assert native.vertex_from_armc(137.88, 23.18, 15.97) == pytest.approx(315.6548749296609, abs=1e-9)


@pytest.mark.parametrize("max_lat, seed", [(65.0, 11), (23.0, 12)])
def test_angles_against_swiss_ephemeris(max_lat, seed):
    west = 0
    for armc, lat, eps in charts(1500, max_lat, seed):
        _, ascmc = swe.houses_armc(armc, lat, eps, b"E")
        assert circle_diff(native.asc_from_armc(armc, eps, lat), ascmc[0]) < 1e-10
        assert circle_diff(native.mc_from_armc(armc, eps), ascmc[1]) < 1e-10
        vertex = native.vertex_from_armc(armc, eps, lat)
        # Ill-conditioned where the ecliptic touches the prime vertical at the zenith.
        assert circle_diff(vertex, ascmc[3]) < 1e-9, (armc, lat, eps)
        l = vertex * D2R
        ra = math.degrees(math.atan2(math.sin(l) * math.cos(eps * D2R), math.cos(l)))
        west += 0.0 < norm360(armc - ra) < 180.0
    assert west == 1500


def test_ascendant_at_every_latitude_against_swiss_ephemeris():
    """Beyond the polar circles the candidate nearer to ARMC + 90 is sometimes the setting
    point; the one east of the meridian is taken instead. Elsewhere the nearness rule's double
    stands."""
    rng = random.Random(71)
    polar = changed = 0
    for _ in range(2000):
        armc, lat = rng.uniform(0.0, 360.0), rng.uniform(-89.999, 89.999)
        eps = rng.uniform(22.0, 24.5) if rng.random() < 0.9 else rng.uniform(0.5, 40.0)
        ours = native.asc_from_armc(armc, eps, lat)
        assert circle_diff(ours, swe.houses_armc(armc, lat, eps, b"O")[1][0]) < 1e-9, (armc, lat, eps)
        nearness = nearness_asc(armc, eps, lat)
        if abs(lat) < 90.0 - eps:
            assert ours.hex() == nearness.hex()
        else:
            polar += 1
            if ours != nearness:
                changed += 1
                assert circle_diff(ours, nearness + 180.0) < 1e-12
    assert polar > 400 and 0 < changed < polar // 20


@pytest.mark.parametrize("system", "CR")
def test_polar_campanus_and_regiomontanus_rise_in_the_east(system):
    # Cusp 1 used to be the descendant here, against cusps 2 to 6 and the peer.
    armc, lat, eps = 147.35564317241594, -77.54074895322766, 23.44
    cusps = native.calculate_houses_cusps(armc, eps, lat, 0.0, 0.0, system)
    theirs, _ = swe_cusps(armc, lat, eps, system)
    assert cusps[0] == pytest.approx(147.1775390102449, abs=1e-12)
    assert max(circle_diff(a, b) for a, b in zip(cusps, theirs)) < 1e-10
    rng = random.Random(ord(system) + 80)
    for _ in range(300):
        eps = rng.uniform(22.0, 24.5)
        armc, lat = rng.uniform(0.0, 360.0), rng.choice([-1.0, 1.0]) * rng.uniform(90.0 - eps, 89.999)
        ours = native.calculate_houses_cusps(armc, eps, lat, 0.0, 0.0, system)
        theirs, _ = swe_cusps(armc, lat, eps, system)
        assert max(circle_diff(a, b) for a, b in zip(ours, theirs)) < 1e-8, (armc, lat, eps)


# -- house cusps --------------------------------------------------------------------------


def swe_cusps(armc, lat, eps, system):
    cusps, ascmc = swe.houses_armc(armc, lat, eps, system.encode())
    return list(cusps), ascmc


@pytest.mark.parametrize("system", SYSTEMS)
def test_cusps_against_swiss_ephemeris(system):
    # The peer iterates Placidus to its own tolerance; the condition itself is checked below.
    tol = 2e-6 if system == "P" else 1e-10
    for armc, lat, eps in charts(400, 65.0, seed=ord(system)):
        theirs, ascmc = swe_cusps(armc, lat, eps, system)
        ours = native.calculate_houses_cusps(armc, eps, lat, ascmc[0], ascmc[1], system)
        assert len(ours) == 12
        worst = max(circle_diff(a, b) for a, b in zip(ours, theirs))
        assert worst < tol, (system, armc, lat, eps, ours, theirs)


def placidus_residual_deg(cusp, fraction, above, armc, eps, lat):
    """How far a cusp's hour angle is from fraction x its own semi-arc, in degrees."""
    l, e, p = math.radians(cusp), math.radians(eps), math.radians(lat)
    ra = math.atan2(math.sin(l) * math.cos(e), math.cos(l))
    dec = math.asin(math.sin(l) * math.sin(e))
    dsa = math.acos(-math.tan(dec) * math.tan(p))
    base = math.radians(armc) + (0.0 if above else math.pi)
    w = (ra - base + math.pi) % (2 * math.pi) - math.pi
    target = fraction * dsa if above else -fraction * (math.pi - dsa)
    return math.degrees(abs(w - target))


def test_placidus_cusps_satisfy_the_semi_arc_condition():
    for armc, lat, eps in charts(400, 60.0, seed=21):
        c = native.calculate_houses_cusps(armc, eps, lat, 0.0, 0.0, "P")
        for cusp, fraction, above in [(c[10], 1 / 3, True), (c[11], 2 / 3, True),
                                      (c[2], 1 / 3, False), (c[1], 2 / 3, False)]:
            assert placidus_residual_deg(cusp, fraction, above, armc, eps, lat) < 1e-12


def test_quadrant_systems_take_their_angles_from_armc():
    armc, eps, lat = 200.0, 23.44, 40.0
    for system in "CRKP":
        a = native.calculate_houses_cusps(armc, eps, lat, 0.0, 0.0, system)
        b = native.calculate_houses_cusps(armc, eps, lat, 123.0, float("nan"), system)
        assert a == b
        assert a[0] == native.asc_from_armc(armc, eps, lat)
        assert a[9] == native.mc_from_armc(armc, eps)
        assert all(0.0 <= x < 360.0 for x in a)
        for k in range(6):
            assert circle_diff(a[k + 6], a[k] + 180.0) < 1e-12


@pytest.mark.parametrize("system, asc, mc, expected", [
    ("E", 350.0, 0.0, [(350.0 + 30 * k) % 360 for k in range(12)]),
    ("W", 47.5, 0.0, [(30.0 + 30 * k) % 360 for k in range(12)]),
    ("Equal", 10.0, 99.0, [10.0 + 30 * k for k in range(12)]),
])
def test_equal_and_whole_sign(system, asc, mc, expected):
    assert native.calculate_houses_cusps(1.0, 23.0, 50.0, asc, mc, system) == expected


def test_porphyry_keeps_cusps_1_and_10_as_given():
    cusps = native.calculate_houses_cusps(0.0, 0.0, 0.0, 370.0, -80.0, "O")
    assert cusps[0] == 370.0 and cusps[9] == -80.0
    assert cusps[6] == 190.0 and cusps[3] == 100.0
    assert all(0.0 <= x < 360.0 for i, x in enumerate(cusps) if i not in (0, 9))
    # Each quadrant trisected: (10, 100) by 30, (100, 190), (190, 280), (280, 10).
    assert cusps == pytest.approx([370.0, 40.0, 70.0, 100.0, 130.0, 160.0, 10.0 + 180.0,
                                   220.0, 250.0, -80.0, 310.0, 340.0], abs=1e-12)


@pytest.mark.parametrize("system, armc, lat, asc, mc, index", [
    ("E", 0.0, 40.0, -1e-15, 0.0, 0),
    ("O", 0.0, 40.0, -180.00000000000003, 90.0, 6),
    ("O", 0.0, 40.0, 90.0, -180.00000000000003, 3),
    ("O", 0.0, 40.0, 90.0, -180.00000000000003, 11),
    ("P", -30.0, 0.0, 0.0, 0.0, 10),
    ("P", -30.0, 10.0, 0.0, 0.0, 10),
    ("P", -30.0, -40.0, 0.0, 0.0, 10),
])
def test_a_cusp_rounding_onto_360_is_zero(system, armc, lat, asc, mc, index):
    """A tiny negative longitude reduces onto 360.0, which int(cusp // 30) reads as a
    thirteenth sign: the cusp is 0."""
    cusps = native.calculate_houses_cusps(armc, 23.44, lat, asc, mc, system)
    assert cusps[index] == 0.0
    assert all(0.0 <= c < 360.0 for k, c in enumerate(cusps) if not (system == "O" and k in (0, 9)))
    if system == "P":
        theirs, _ = swe_cusps(armc % 360.0, lat, 23.44, system)
        assert max(circle_diff(a, b) for a, b in zip(cusps, theirs)) < 2e-6


def test_equal_and_porphyry_cusps_bit_for_bit():
    """Transcriptions: each derived cusp is its reduce360 value, or 0 where that is 360."""
    def equal(a):
        return [norm360(a + 30.0 * k) for k in range(12)]

    def porphyry(a, m):
        d, i = reduce360(a + 180.0), reduce360(m + 180.0)
        c = [a, 0, 0, norm360(i), 0, 0, norm360(d), 0, 0, m, 0, 0]
        for s, e, first in [(a, i, 1), (i, d, 4), (d, m, 7), (m, a, 10)]:
            q = reduce360(e - s)
            c[first], c[first + 1] = norm360(s + q / 3.0), norm360(s + 2.0 * q / 3.0)
        return c

    rng = random.Random(41)
    edges = [-1e-15, -1e-14, -180.00000000000003, 180.0 - 1e-14, 0.0, -0.0, 359.99999999999994]
    for _ in range(500):
        a = rng.choice(edges + [rng.uniform(-720.0, 720.0), 30.0 * rng.randint(-24, 24) - 1e-14])
        m = rng.choice(edges + [rng.uniform(-720.0, 720.0)])
        e = native.calculate_houses_cusps(0.0, 23.44, 40.0, a, m, "E")
        o = native.calculate_houses_cusps(0.0, 23.44, 40.0, a, m, "O")
        assert [x.hex() for x in e] == [x.hex() for x in equal(a)]
        assert [x.hex() for x in o] == [x.hex() for x in porphyry(a, m)]


def test_zero_obliquity_gives_thirty_degree_houses_except_campanus():
    for system in "RKP":
        cusps = native.calculate_houses_cusps(0.0, 0.0, 45.0, 0.0, 0.0, system)
        assert all(circle_diff(c, 90.0 + 30.0 * k) < 1e-9 for k, c in enumerate(cusps)), system
    campanus = native.calculate_houses_cusps(0.0, 0.0, 45.0, 0.0, 0.0, "C")
    assert campanus[1] == pytest.approx(129.23, abs=0.01)


def test_campanus_and_regiomontanus_agree_on_the_equator():
    for armc, _, eps in charts(100, 0.0, seed=5):
        c = native.calculate_houses_cusps(armc, eps, 0.0, 0.0, 0.0, "C")
        r = native.calculate_houses_cusps(armc, eps, 0.0, 0.0, 0.0, "R")
        assert max(circle_diff(a, b) for a, b in zip(c, r)) < 1e-9


def test_polar_latitudes():
    eps = 23.44
    with pytest.raises(ValueError, match=f"^{PLACIDUS_DOMAIN}$"):
        native.calculate_houses_cusps(10.0, eps, 70.0, 0.0, 0.0, "P")
    koch = native.calculate_houses_cusps(10.0, eps, 70.0, 0.0, 0.0, "K")
    assert all(0.0 <= x < 360.0 for x in koch)
    # Where the MC is below the horizon, Campanus and Regiomontanus give the opposite point.
    armc, lat = 265.0, 80.0
    mc = native.mc_from_armc(armc, eps)
    for system in "CR":
        assert circle_diff(native.calculate_houses_cusps(armc, eps, lat, 0.0, 0.0, system)[9], mc + 180.0) < 1e-12
    assert native.calculate_houses_cusps(armc, eps, lat, 0.0, 0.0, "K")[9] == mc


def test_non_finite_inputs_give_nan_cusps():
    for system in "CRKP":
        cusps = native.calculate_houses_cusps(float("nan"), 23.44, 40.0, 0.0, 0.0, system)
        assert any(math.isnan(c) for c in cusps)


@pytest.mark.parametrize("code, message", [
    ("", EMPTY_CODE),
    (b"", EMPTY_CODE),
    ("p", UNSUPPORTED + "p"),
    ("X", UNSUPPORTED + "X"),
    ("é", UNSUPPORTED + "é"),
    ("\U0001F3E0P", UNSUPPORTED + "\U0001F3E0"),
    (b"\xff", UNSUPPORTED + "\\xff"),
    (b"\xc3", UNSUPPORTED + "\\xc3"),
    (b"\xc0\x80", UNSUPPORTED + "\\xc0"),
    (b"\xed\xa0\x80", UNSUPPORTED + "\\xed"),
    # NUL would end the message's C string: it is shown as the other bytes are.
    ("\x00", UNSUPPORTED + "\\x00"),
    ("\x00P", UNSUPPORTED + "\\x00"),
])
def test_code_errors(code, message):
    with pytest.raises(ValueError) as info:
        native.calculate_houses_cusps(10.0, 23.44, 40.0, 0.0, 0.0, code)
    assert type(info.value) is ValueError  # not a UnicodeDecodeError of the message
    assert str(info.value) == message


def test_only_the_first_letter_counts():
    assert (native.calculate_houses_cusps(10.0, 23.44, 40.0, 0.0, 0.0, "Placidus")
            == native.calculate_houses_cusps(10.0, 23.44, 40.0, 0.0, 0.0, "P"))
    assert (native.calculate_houses_cusps(10.0, 23.44, 40.0, 0.0, 0.0, b"K")
            == native.calculate_houses_cusps(10.0, 23.44, 40.0, 0.0, 0.0, "Koch"))


# -- reduce_local_angles -------------------------------------------------------------------


@pytest.fixture
def nutation_tables():
    import tovra_tables

    tovra_tables.register_nutation_2000a(native)


def test_local_angles_need_registered_nutation_tables():
    # The series is process-wide: a fresh interpreter is the only state without one.
    code = ("import _tovra_native as n\n"
            "try:\n    n.reduce_local_angles(2451545.0, 2451545.0, 51.5, 0.0)\n"
            "except RuntimeError as e:\n    print(e)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert out.stdout.strip() == NOT_REGISTERED


EPOCHS = [(2451545.0, 2451545.0 + 64.184 / 86400), (2460676.25, 2460676.25 + 69.184 / 86400),
          (2415020.5, 2415020.5 - 2.7 / 86400), (2488069.5, 2488069.5 + 100.0 / 86400)]
PLACES = [(51.4769, 0.0), (-33.87, 151.21), (0.0, -78.5), (64.1, -21.9), (80.0, 15.6), (-89.0, 0.0)]


@pytest.mark.parametrize("jd_ut, jd_tt", EPOCHS)
def test_local_angles_are_the_scalar_angles_at_their_own_armc(nutation_tables, jd_ut, jd_tt):
    for lat, lon in PLACES:
        armc, eps, dpsi, mc, asc, vertex, east = native.reduce_local_angles(jd_ut, jd_tt, lat, lon)
        assert mc.hex() == native.mc_from_armc(armc, eps).hex()
        assert asc.hex() == native.asc_from_armc(armc, eps, lat).hex()
        assert vertex.hex() == native.vertex_from_armc(armc, eps, lat).hex()
        assert east.hex() == native.east_point_from_armc(armc, eps).hex()
        nut_dpsi, nut_deps = native.nutation_2000a(jd_tt)
        assert dpsi == nut_dpsi
        assert eps == native.mean_obliquity_p03(jd_tt) + nut_deps
        # The stand-alone sidereal time sums the same terms in another order.
        gast = native.apparent_sidereal_time(jd_ut, dpsi, eps)
        assert circle_diff(armc, norm360(gast + lon)) < 1e-11
        assert 0.0 <= armc < 360.0


def test_local_angles_against_erfa(nutation_tables):
    import erfa

    for jd_ut, jd_tt in EPOCHS[:2]:
        armc, eps, dpsi, *_ = native.reduce_local_angles(jd_ut, jd_tt, 40.0, 10.0)
        dpsi_e, deps_e = erfa.nut06a(jd_tt, 0.0)
        # The registered IERS tables against ERFA's IAU 2006-adjusted series: tens of nanoarcseconds.
        assert eps == pytest.approx(math.degrees(erfa.obl06(jd_tt, 0.0) + deps_e), abs=1e-10)
        assert dpsi == pytest.approx(math.degrees(dpsi_e), abs=1e-10)
        # ERFA's GMST polynomial runs in TT, ours in UT: a few 1e-8 degrees apart.
        assert circle_diff(armc, norm360(math.degrees(erfa.gst06a(jd_ut, 0.0, jd_tt, 0.0)) + 10.0)) < 1e-7


# New York, 1 May at 12h UT, with Swiss Ephemeris' own ΔT (1960: the README's 33.2 s). Its
# sidereal time changes model outside 1850-2050; ours stays on ERFA's through 1600-2100.
@pytest.mark.parametrize("year, swiss_arcsec", [
    (1600, 1.6), (1700, 0.8), (1849, 0.2), (1850, 0.002), (1900, 0.002), (1960, 0.001), (2025, 0.002), (2049, 0.002),
    (2050, 2.5), (2100, 2.5),
])
def test_chart_angles_against_swiss_ephemeris_and_erfa(nutation_tables, year, swiss_arcsec):
    import erfa

    lat, lon = 40.7, -74.0
    jd_ut = native.julian_day(year, 5, 1, 12.0)
    delta_t = 33.2 / 86400.0 if year == 1960 else swe.deltat(jd_ut)
    jd_tt = jd_ut + delta_t
    armc, eps, _, mc, asc, _, _ = native.reduce_local_angles(jd_ut, jd_tt, lat, lon)
    cusps = native.calculate_houses_cusps(armc, eps, lat, asc, mc, "P")
    swe.set_delta_t_userdef(delta_t)
    try:
        their_cusps, ascmc = swe.houses_ex(jd_ut, lat, lon, b"P")
    finally:
        swe.set_delta_t_userdef(swe.DELTAT_AUTOMATIC)
    ours, theirs = [armc, asc, mc, *cusps], [ascmc[2], ascmc[0], ascmc[1], *their_cusps]
    apart = [circle_diff(a, b) * 3600.0 for a, b in zip(ours, theirs)]
    assert max(apart) < swiss_arcsec, apart
    assert circle_diff(armc, math.degrees(erfa.gst06a(jd_ut, 0.0, jd_tt, 0.0)) + lon) * 3600.0 < 0.0003


def test_local_angles_pass_nan_through(nutation_tables):
    out = native.reduce_local_angles(2451545.0, 2451545.0, float("nan"), 0.0)
    assert math.isnan(out[4]) and math.isnan(out[5])
    assert all(math.isnan(x) for x in native.reduce_local_angles(float("nan"), 2451545.0, 10.0, 0.0)[3:])
    # ARMC about 280.5 on the equator: the equinox west of the meridian.
    assert native.reduce_local_angles(2451545.0, 2451545.0, 0.0, 0.0)[5] == 180.0
    assert native.reduce_local_angles(2451545.0, 2451545.0, 0.0, 180.0)[5] == 0.0


@pytest.mark.parametrize("jd_ut, lat, lon", [
    (2441759.716676305, -79.51400999553913, -99.68008178275431),
    (2415362.924578914, 72.20231081739803, 79.48149727661314),
    (2462228.020679535, -74.40613993920033, 122.28088376833),
])
def test_polar_local_ascendant_against_swiss_ephemeris(nutation_tables, jd_ut, lat, lon):
    # Charts where the nearer-to-ARMC + 90 candidate is the setting point.
    armc, eps, _, _, asc, _, _ = native.reduce_local_angles(jd_ut, jd_ut + 0.0008, lat, lon)
    assert circle_diff(asc, swe.houses_armc(armc, lat, eps, b"O")[1][0]) < 1e-9
    assert circle_diff(asc, nearness_asc(armc, eps, lat) + 180.0) < 1e-12


def test_vertex_keeps_the_nearness_rule_wherever_that_is_western():
    """The side-of-meridian choice changes nothing where the nearness rule already picks the
    western candidate: the same double."""
    def arc(a, b):
        d = norm360(abs(a - b))
        return d if d <= 180.0 else 360.0 - d

    changed = 0
    for armc, lat, eps in charts(3000, 30.0, seed=31):
        a, e, p = armc * D2R, eps * D2R, lat * D2R
        if abs(math.sin(p)) < 1e-9:
            continue
        c = norm360(math.atan2(-math.cos(a), math.sin(a) * math.cos(e) - (math.cos(p) / math.sin(p)) * math.sin(e))
                    * R2D)
        o, t = norm360(c + 180.0), norm360(armc - 90.0)
        nearness = norm360(o if arc(o, t) < arc(c, t) else c)
        l = nearness * D2R
        ra = math.degrees(math.atan2(math.sin(l) * math.cos(e), math.cos(l)))
        ours = native.vertex_from_armc(armc, eps, lat)
        if 0.0 < norm360(armc - ra) < 180.0:
            assert ours.hex() == nearness.hex()
        else:
            changed += 1
            assert circle_diff(ours, nearness + 180.0) < 1e-12
    assert 0 < changed < 100  # the rule fails in a small share of such charts
