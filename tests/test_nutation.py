"""Nutation: registration of the IERS 2000_R06 tables, the summation, the per-thread ring.

The oracle is ERFA (pyerfa): `nut06a` for the registered IERS 2000_R06 tables and `nut00a` for
the IAU 2000A tables rebuilt from skyfield's packaged copy, plus a literal Python transcription
of the summation for the bits.
"""

import math
import os
import subprocess
import sys

import erfa
import numpy as np
import pytest

import _tovra_native as native
import tovra_tables

NOT_REGISTERED = "Native IERS 2000_R06 nutation tables are not registered"
SHORT_ROW = "Nutation term rows must contain at least 3 entries"
LONG_ROW = "Nutation term rows exceed the supported 14 arguments"
DEG = 57.29577951308232
UAS_PER_RAD = 180 / math.pi * 3600e6
J2000 = 2451545.0

TABLES = tovra_tables.load_nutation_2000a_tables()


def register_standard():
    native.set_nutation_2000a_tables(*TABLES)


@pytest.fixture(autouse=True)
def standard_series():
    """Every test starts and ends with the shipped tables registered (the state is process-wide)."""
    register_standard()
    yield
    register_standard()


def in_uas(degrees):
    return degrees / DEG * UAS_PER_RAD


def spread(low, high, count, seed):
    """Julian dates of TT spread over [low, high] centuries from J2000, with random day fractions."""
    rng = np.random.default_rng(seed)
    return [J2000 + 36525.0 * float(t) for t in np.sort(rng.uniform(low, high, count))]


# -- the shipped tables ------------------------------------------------------------------------


def test_loader_gives_the_published_layout():
    longitude, obliquity, longitude_j0, obliquity_j0 = TABLES
    assert (len(longitude), longitude_j0, len(obliquity), obliquity_j0) == (1358, 1320, 1056, 1037)
    assert all(len(row) == 16 for row in longitude + obliquity)
    assert all(type(m) is int for row in longitude + obliquity for m in row[2:])
    # First and last rows of each block, sine coefficient first (Table 5.3b's B"_i, B_i).
    assert longitude[0] == [-17206424.18, 3338.60] + [0, 0, 0, 0, 1] + [0] * 9
    assert longitude[1320][:2] == [-17418.82, 2.89]
    assert obliquity[0][:2] == [1537.70, 9205233.10]
    assert obliquity[-1] == [0.0, -0.1, 0, 2] + [0] * 12


@pytest.mark.parametrize("damage, message", [
    (lambda text: text.replace("    6       71115.90", "    7       71115.90", 1), "row index 7, expected 6"),
    (lambda text: text.replace("j = 1  Number of terms = 38", "j = 1  Number of terms = 39"), "declares 39"),
    (lambda text: text.replace("   0.30           0.00    0    0", "   0.30                  0    0", 1),
     "expected 17 fields"),
    (lambda text: text.replace("  -0.10           0.00    0    0    0", "  -0.10           0.00    0.5  0    0", 1),
     "invalid literal"),
])
def test_loader_refuses_a_damaged_copy(damage, message):
    text = tovra_tables.LONGITUDE_TABLE.read_text()
    with pytest.raises(ValueError, match=message):
        tovra_tables.parse_iers_nutation_table(damage(text))


# -- oracles -----------------------------------------------------------------------------------


@pytest.mark.parametrize("low, high, dpsi_uas, deps_uas", [
    (-1.0, 1.0, 8.0, 2.0),
    # Beyond a century the residual is a model difference: the time-dependent cosine terms of
    # Table 5.3a that nut06a lacks, and ERFA's own planetary arguments.
    (-20.0, 20.0, 150.0, 35.0),
])
def test_against_erfa_nut06a(low, high, dpsi_uas, deps_uas):
    worst = [0.0, 0.0]
    for jd in spread(low, high, 60, seed=int(high)):
        ours = native.nutation_2000a(jd)
        dpsi, deps = erfa.nut06a(jd, 0.0)
        worst[0] = max(worst[0], abs(in_uas(ours[0]) - dpsi * UAS_PER_RAD))
        worst[1] = max(worst[1], abs(in_uas(ours[1]) - deps * UAS_PER_RAD))
    assert worst[0] < dpsi_uas and worst[1] < deps_uas, worst


def test_erfa_standard_value():
    # ERFA's own test case for nut06a: 2400000.5 + 53736 (TT).
    dpsi, deps = native.nutation_2000a(2400000.5 + 53736.0)
    assert abs(in_uas(dpsi) - -0.9630912025820308797e-5 * UAS_PER_RAD) < 0.2
    assert abs(in_uas(deps) - 0.4063238496887249798e-4 * UAS_PER_RAD) < 0.2


def skyfield_iau2000a_tables():
    """IAU 2000A (no IAU 2006 adjustment) from skyfield's packaged coefficients, in units of
    0.1 microarcsecond, rearranged into the registration's row layout."""
    skyfield_data = pytest.importorskip("skyfield.data")
    path = os.path.join(os.path.dirname(skyfield_data.__file__), "nutation.npz")
    with np.load(path) as npz:
        LL, LO = npz["lunisolar_longitude_coefficients"] / 10, npz["lunisolar_obliquity_coefficients"] / 10
        PL = npz["nutation_coefficients_longitude"] / 10
        PO = npz["nutation_coefficients_obliquity"] / 10
        nals, napl = npz["nals_t"].astype(int), npz["napl_t"].astype(int)

    def rows(sin, cos, multipliers):
        return [[float(s), float(c)] + [int(m) for m in ms] for s, c, ms in zip(sin, cos, multipliers)]

    zero = np.zeros(len(LL))
    longitude = rows(LL[:, 0], LL[:, 2], nals) + rows(PL[:, 0], PL[:, 1], napl) + rows(LL[:, 1], zero, nals)
    obliquity = rows(LO[:, 2], LO[:, 0], nals) + rows(PO[:, 0], PO[:, 1], napl) + rows(zero, LO[:, 1], nals)
    j0 = len(LL) + len(PL)
    return longitude, obliquity, j0, j0


def test_summation_against_erfa_nut00a():
    """The same IAU 2000A terms as ERFA's nut00a: what is left is the summation and ERFA's own
    planetary arguments, a few hundredths of a microarcsecond."""
    tables = skyfield_iau2000a_tables()
    assert tables[2] == 1365
    native.set_nutation_2000a_tables(*tables)
    worst = 0.0
    for jd in spread(-1.0, 1.0, 40, seed=7):
        ours = native.nutation_2000a(jd)
        theirs = erfa.nut00a(jd, 0.0)
        worst = max(worst, *(abs(in_uas(a) - b * UAS_PER_RAD) for a, b in zip(ours, theirs)))
    assert worst < 0.1


def literal_nutation(tables, jd_tt):
    """A row-by-row transcription of the summation: every multiplier of every row, in order."""
    longitude, obliquity, longitude_j0, obliquity_j0 = tables
    t = (jd_tt - 2451545.0) / 36525.0
    delaunay = [
        (485868.249036, 1717915923.2178, 31.8792, 0.051635, -0.0002447),
        (1287104.793048, 129596581.0481, -0.5532, 0.000136, -0.00001149),
        (335779.526232, 1739527262.8478, -12.7512, -0.001037, 0.00000417),
        (1072260.703692, 1602961601.209, -6.3706, 0.006593, -0.00003169),
        (450160.398036, -6962890.5431, 7.4722, 0.007702, -0.00005939),
    ]
    planetary = [(4.402608842, 2608.7903141574), (3.176146697, 1021.3285546211), (1.753470314, 628.3075849991),
                 (6.203480913, 334.06124267), (0.599546497, 52.9690962641), (0.874016757, 21.329910496),
                 (5.481293872, 7.4781598567), (5.311886287, 3.8133035638)]
    two_pi = 6.283185307179586

    def reduce(x):
        r = math.fmod(x, two_pi)
        return r + two_pi if r < 0 else r

    args = [((((c4 * t + c3) * t + c2) * t + c1) * t + c0) * 4.84813681109536e-6 for c0, c1, c2, c3, c4 in delaunay]
    args += [reduce(a + b * t) for a, b in planetary]
    args.append(reduce(0.02438175 * t + 0.00000538691 * (t * t)))

    def total(rows, j0):
        s = 0.0
        for i, row in enumerate(rows):
            phi = 0.0
            for j, m in enumerate(row[2:]):
                phi += float(m) * args[j]
            term = row[0] * math.sin(phi) + row[1] * math.cos(phi)
            if i >= j0:
                term *= t
            s += term
        return s * 4.84813681109536e-12

    return total(longitude, longitude_j0) * DEG, total(obliquity, obliquity_j0) * DEG


@pytest.mark.parametrize("jd_tt", [J2000, 2453736.5, 2460310.123456789, 2415020.3, 1721424.5, 2816787.5, -1.0])
def test_bits_match_a_literal_transcription(jd_tt):
    ours = native.nutation_2000a(jd_tt)
    assert [x.hex() for x in ours] == [x.hex() for x in literal_nutation(TABLES, jd_tt)]


# -- small tables ------------------------------------------------------------------------------

L_ONLY = [[1.0e6, 0.0, 1]]          # 1 arcsecond times sin(l)
OM_COS = [[0.0, 2.0e6, 0, 0, 0, 0, 1]]  # 2 arcseconds times cos(Om)


@pytest.mark.parametrize("longitude, obliquity, counts, jd_tt", [
    (L_ONLY, OM_COS, (1, 1), 2460000.5),
    (L_ONLY, OM_COS, (0, 0), 2460000.5),  # every row multiplied by t
    (L_ONLY, OM_COS, (0, 0), J2000),      # t = 0: the j = 1 rows give nothing
    (L_ONLY + OM_COS + [[3.0, -4.0] + [1] * 14], OM_COS + L_ONLY, (2, 1), 2300000.25),  # mixed lengths
    (L_ONLY, OM_COS, (1, 1), -1.0),
])
def test_small_tables(longitude, obliquity, counts, jd_tt):
    tables = (longitude, obliquity) + counts
    native.set_nutation_2000a_tables(*tables)
    padded = tuple([row + [0] * (16 - len(row)) for row in table] for table in tables[:2]) + counts
    assert native.nutation_2000a(jd_tt) == literal_nutation(padded, jd_tt)
    if jd_tt == J2000 and counts == (0, 0):
        assert native.nutation_2000a(jd_tt) == (0.0, 0.0)


def test_non_finite_dates_give_nan():
    for jd in (math.nan, math.inf, -math.inf):
        assert all(math.isnan(x) for x in native.nutation_2000a(jd))


def test_ring_repeats_and_re_registration():
    first = native.nutation_2000a(2460000.5)
    assert native.nutation_2000a(2460000.5) == first
    # Nine other dates push the first out of the eight slots; it comes back the same.
    for k in range(9):
        native.nutation_2000a(2460001.5 + k)
    assert native.nutation_2000a(2460000.5) == first
    doubled = [[2 * row[0], 2 * row[1]] + row[2:] for row in TABLES[0]]
    native.set_nutation_2000a_tables(doubled, TABLES[1], TABLES[2], TABLES[3])
    again = native.nutation_2000a(2460000.5)
    assert again[1] == first[1] and again[0] == pytest.approx(2 * first[0], rel=1e-15)


# -- registration errors -----------------------------------------------------------------------

ROW = [1.0, 2.0, 1]


@pytest.mark.parametrize("args, error, message", [
    (([], [ROW], 0, 0), ValueError, "longitude nutation table is empty"),
    (([ROW], [], 0, 0), ValueError, "obliquity nutation table is empty"),
    (([ROW], [ROW], 2, 0), ValueError, "longitude j=0 count exceeds table size"),
    (([ROW], [ROW], 1, 2), ValueError, "obliquity j=0 count exceeds table size"),
    (([ROW, [1.0, 2.0]], [ROW], 0, 0), RuntimeError, SHORT_ROW),
    (([ROW], [[1.0, 2.0] + [0] * 15], 0, 0), RuntimeError, LONG_ROW),
    (([[math.nan, 0.0, 1]], [[0.0, 1.0, 1]], 1, 1), ValueError, "longitude nutation table has a non-finite coefficient"),
    (([ROW], [ROW, [0.0, -math.inf, 1]], 1, 1), ValueError, "obliquity nutation table has a non-finite coefficient"),
    # Rows convert before any table is validated, and the first table's rows come first.
    (([], [[1.0]], 0, 0), RuntimeError, SHORT_ROW),
    (([[1.0] * 20], [[1.0]], 0, 0), RuntimeError, LONG_ROW),
    (([ROW], [ROW], 1.0, 0), TypeError, "incompatible function arguments"),
    (([ROW], [ROW], -1, 0), TypeError, "incompatible function arguments"),
    ((5, [ROW], 0, 0), TypeError, "incompatible function arguments"),
    (([5], [ROW], 0, 0), TypeError, "has no len"),
])
def test_registration_errors(args, error, message):
    before = native.nutation_2000a(2460123.5)
    with pytest.raises(error, match=message):
        native.set_nutation_2000a_tables(*args)
    assert native.nutation_2000a(2460123.5) == before


@pytest.mark.parametrize("row", [[1.0, 2.0, 1.0], [1.0, 2.0, 2**31], [1.0, 2.0, -(2**31) - 1], ["a", 2.0, 1],
                                 [1.0, None, 1]])
def test_entries_that_do_not_convert(row):
    before = native.nutation_2000a(2460123.5)
    with pytest.raises(RuntimeError, match="Unable to cast"):
        native.set_nutation_2000a_tables([ROW], [row], 1, 1)
    assert native.nutation_2000a(2460123.5) == before


def test_rows_are_any_sequences():
    native.set_nutation_2000a_tables([(1.0e6, 0, 1)], (np.array([0.0, 2.0e6]).tolist() + [0, 0, 0, 0, 1],), 1, 1)
    assert native.nutation_2000a(2460000.5) == literal_nutation(([L_ONLY[0] + [0] * 13], [OM_COS[0] + [0] * 9], 1, 1),
                                                                2460000.5)


def test_a_lying_length_allocates_nothing_huge():
    class Liar:
        def __len__(self):
            return 2**62

        def __getitem__(self, index):
            if index == 0:
                return ROW
            raise IndexError("no more rows")

    with pytest.raises(IndexError, match="no more rows"):
        native.set_nutation_2000a_tables(Liar(), [ROW], 0, 0)


def test_not_registered_in_a_fresh_process():
    script = (
        "import _tovra_native as n\n"
        "print(n.nutation_2000r06_series_ready())\n"
        "try:\n    n.nutation_2000a(2451545.0)\n"
        "except RuntimeError as e:\n    print(e)\n"
        "n.set_nutation_2000a_tables([[1.0, 0.0, 1]], [[1.0, 0.0, 1]], 1, 1)\n"
        "print(n.nutation_2000r06_series_ready())\n"
    )
    env = dict(os.environ, PYTHONPATH=os.path.dirname(native.__file__))
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, check=True)
    assert out.stdout.splitlines() == ["False", NOT_REGISTERED, "True"]


def test_epoch_cache_from_python():
    cache = native.NutationEpochCache()
    assert cache.size == 0
    with pytest.raises(AttributeError):
        cache.size = 3
