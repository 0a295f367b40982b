"""SpkSegmentEvaluator against SPICE's readers, scipy's Krogh interpolator and transcriptions."""

import math
import pathlib
import shutil

import numpy as np
import pytest
from jplephem.daf import DAF
from scipy.interpolate import KroghInterpolator

import _tovra_native as native
import kernel_tools as kt

DATA = pathlib.Path(__file__).parent / "data"
SPK_KERNELS = ["de430-2015-03-02.bsp", "de441-1969.bsp", "jup310-2015-03-02.bsp"]
DE430 = DATA / "de430-2015-03-02.bsp"
J2000 = 2451545.0
ULP = np.spacing

# Largest differences seen, as multiples of the allowed tolerance (printed with -s).
WORST = {}


def segments(kernel):
    return [(kernel, i, s) for i, s in enumerate(kt.spk_summaries(DATA / kernel))]


ALL_SEGMENTS = [seg for kernel in SPK_KERNELS for seg in segments(kernel)]
SEGMENT_IDS = [f"{k.split('-')[0]}-{i}-{s[2]}" for k, i, s in ALL_SEGMENTS]


def load(path, summary, little_endian=True):
    _, _, _, _, _, data_type, start_i, end_i = summary
    return native.load_spk_segment_evaluator(path=str(path), start_i=start_i, end_i=end_i,
                                             little_endian=little_endian, data_type=data_type)


def note(key, value):
    WORST[key] = max(WORST.get(key, 0.0), float(value))


@pytest.fixture(scope="module", autouse=True)
def report_worst():
    yield
    for key, value in sorted(WORST.items()):
        print(f"\n{key}: {value:.3g}", end="")


# -- transcriptions of the evaluator's arithmetic (bit for bit) -----------------------------


def clenshaw(c, x, avx2):
    """Value and d/dx of sum c[k]·T_k(x), c lowest degree first, in the kernel's order."""
    b1 = b2 = d1 = d2 = 0.0
    x2 = x + x
    for k in range(len(c) - 1, 0, -1):
        d = (b1 + b1) + ((x2 * d1) - d2)
        b = ((x2 * b1) - b2) + c[k] if avx2 else ((x2 * b1) + c[k]) - b2
        b2, b1, d2, d1 = b1, b, d1, d
    if avx2:
        return ((x * b1) - b2) + c[0], b1 + ((x * d1) - d2)
    return ((x * b1) + c[0]) - b2, ((d1 * x) + b1) - d2


def locate(jd, jd2, init, intlen, count):
    a = (jd - J2000) * 86400.0 - init
    b = jd2 * 86400.0
    qa, qb = math.floor(a / intlen), math.floor(b / intlen)
    ra, rb = a - intlen * qa, b - intlen * qb
    s = rb + ra
    qs = math.floor(s / intlen)
    k = int((qb + qa) + qs)
    offset = s - qs * intlen
    if k == count:
        k, offset = count - 1, offset + intlen
    return k, 2.0 * (offset / intlen) - 1.0


def chebyshev_state(records, data_type, init, intlen, jd, jd2=0.0):
    """records[r][c] lowest degree first."""
    k, x = locate(jd, jd2, init, intlen, len(records))
    if data_type == 2:
        avx2 = native._runtime_avx2_available()
        pairs = [clenshaw(c, x, avx2) for c in records[k]]
        scale = (2.0 * 86400.0) / intlen
        return [p for p, _ in pairs], [d * scale for _, d in pairs]
    values = [clenshaw(c, x, False)[0] for c in records[k]]
    return values[:3], [v * 86400.0 for v in values[3:]]


def type13_window(epochs, jd, window):
    i0 = int(np.searchsorted(epochs, jd, side="left"))
    start = i0 - window // 2
    if max(start, 0) + window > len(epochs):
        start = len(epochs) - window
    return max(start, 0)


def hermite_state(epochs, states, window, jd):
    """The window interpolation in the kernel's order; states component-major rows."""
    start = type13_window(epochs, jd, window)
    z = [t for j in range(window) for t in [(epochs[start + j] + (-2451545.0)) * 86400.0] * 2]
    w = (jd - 2451545.0) * 86400.0
    out = [0.0] * 6
    for c in range(3):
        q = [v for j in range(window) for v in [states[c][start + j]] * 2]
        diff = [states[c + 3][start + m // 2] if m % 2 == 0 else (q[m + 1] - q[m]) / (z[m + 1] - z[m])
                for m in range(2 * window - 1)]
        a = [q[0], diff[0]]
        for r in range(2, 2 * window):
            diff = [(diff[m + 1] - diff[m]) / (z[m + r] - z[m]) for m in range(2 * window - r)]
            a.append(diff[0])
        p = (w - z[-2]) * a[-1] + a[-2]
        dp = a[-1]
        for r in range(2 * window - 3, -1, -1):
            dp, p = (w - z[r]) * dp + p, (w - z[r]) * p + a[r]
        out[c], out[c + 3] = p, dp * 86400.0
    return out[:3], out[3:]


# -- real segments against SPICE ------------------------------------------------------------


def epochs_for(ev, summary, rng, count=1000):
    start_jd, end_jd = kt.jd_of_et(summary[0]), kt.jd_of_et(summary[1])
    init, intlen, records, _, _ = ev.chebyshev_metadata()
    bounds = [kt.jd_of_et(init + k * intlen) for k in range(records + 1)]
    bounds = [jd for jd in bounds if start_jd <= jd <= end_jd]
    return [start_jd, end_jd] + bounds + list(rng.uniform(start_jd, end_jd, count))


def compare_with_spice(handle, descriptor, position, velocity_per_day, et, key, extra_p=0.0, extra_v=0.0):
    r, v = kt.spice_state(handle, descriptor, et)
    speed = np.linalg.norm(v)
    tol_p = max(1e-9, 4 * ULP(np.linalg.norm(r))) + extra_p
    tol_v = max(1e-12, 5 * ULP(speed)) + extra_v  # one ulp more for the conversion by 86400
    err_p = np.max(np.abs(np.array(position) - r))
    err_v = np.max(np.abs(np.array(velocity_per_day) / 86400.0 - v))
    note(f"{key} position / tolerance", err_p / tol_p)
    note(f"{key} velocity / tolerance", err_v / tol_v)
    note(f"{key} position km", err_p)
    note(f"{key} velocity km/s", err_v)
    note(f"{key} position, ulps of the distance", err_p / ULP(np.linalg.norm(r)))
    note(f"{key} velocity, ulps of the speed", err_v / ULP(speed) if speed else 0.0)
    return err_p <= tol_p and err_v <= tol_v


@pytest.mark.parametrize("kernel, index, summary", ALL_SEGMENTS, ids=SEGMENT_IDS)
def test_real_segment_against_spice(kernel, index, summary):
    ev = load(DATA / kernel, summary)
    rng = np.random.default_rng(index + 1000 * SPK_KERNELS.index(kernel))
    failures = []
    with kt.spice_segments(DATA / kernel) as (handle, found):
        descriptor = found[index][2]
        assert found[index][1][:4] == summary[2:6]
        for jd in epochs_for(ev, summary, rng):
            jd = float(jd)
            position, velocity = ev.position_and_velocity(jd)
            if not compare_with_spice(handle, descriptor, position, velocity, kt.et_of_jd(jd), "jd2 = 0"):
                failures.append(jd)
        # Two-part epochs: a whole or half day and the rest, so the fraction carries the detail.
        for total in rng.uniform(kt.jd_of_et(summary[0]), kt.jd_of_et(summary[1]), 200):
            jd = math.floor(total * 2.0) / 2.0
            jd2 = float(total) - jd
            try:
                position, velocity = ev.position_and_velocity(jd, jd2)
            except ValueError:
                continue  # jd + jd2 rounded outside the coverage
            et = (jd - J2000) * 86400.0 + jd2 * 86400.0
            r0, v0 = kt.spice_state(handle, descriptor, et)
            _, v1 = kt.spice_state(handle, descriptor, et + 1.0)
            accel = np.linalg.norm(v1 - v0)
            if not compare_with_spice(handle, descriptor, position, velocity, et, "jd2 != 0",
                                      extra_p=np.linalg.norm(v0) * ULP(abs(et)),
                                      extra_v=accel * ULP(abs(et))):
                failures.append((jd, jd2))
    assert not failures


@pytest.mark.parametrize("kernel, index, summary", ALL_SEGMENTS, ids=SEGMENT_IDS)
def test_real_segment_bit_for_bit(kernel, index, summary):
    ev = load(DATA / kernel, summary)
    init, intlen, count, components, _ = ev.chebyshev_metadata()
    records = ev.chebyshev_records(0, count)
    rng = np.random.default_rng(7 + index)
    start_jd, end_jd = kt.jd_of_et(summary[0]), kt.jd_of_et(summary[1])
    for total in [start_jd, end_jd] + list(rng.uniform(start_jd, end_jd, 30)):
        for jd, jd2 in [(float(total), 0.0), (math.floor(total), float(total) - math.floor(total))]:
            got_p, got_v = ev.position_and_velocity(jd, jd2)
            want_p, want_v = chebyshev_state(records, summary[5], init, intlen, jd, jd2)
            assert [v.hex() for v in got_p + got_v] == [v.hex() for v in want_p + want_v]
            assert [v.hex() for v in ev.position(jd, jd2)] == [v.hex() for v in got_p]
        assert ev.evaluate(float(total)) == list(sum(ev.position_and_velocity(float(total)), []))


@pytest.mark.parametrize("kernel", SPK_KERNELS)
def test_records_and_metadata_match_jplephem(kernel):
    with open(DATA / kernel, "rb") as f:
        daf = DAF(f)
        for summary in kt.spk_summaries(DATA / kernel):
            words = daf.map_array(summary[6], summary[7])
            init, intlen, rsize, n = (float(v) for v in words[-4:])
            components = 3 if summary[5] == 2 else 6
            ev = load(DATA / kernel, summary)
            width = (int(rsize) - 2) // components
            assert ev.chebyshev_metadata() == (init, intlen, int(n), components, width)
            got = ev.chebyshev_records(0, int(n))
            for r, record in enumerate(got):
                block = words[r * int(rsize) + 2:]
                assert record == tuple(tuple(float(v) for v in block[c * width:(c + 1) * width])
                                       for c in range(components))


@pytest.mark.parametrize("form", ["BIG-IEEE", "NAIF/DAF", "NAIF/DAF BIG-IEEE"])
@pytest.mark.parametrize("kernel", SPK_KERNELS)
def test_byte_order_and_old_format_give_identical_results(tmp_path, kernel, form):
    path = kt.variants(DATA / kernel, tmp_path)[form]
    little = native.read_daf_catalog(str(path))["little_endian"]
    rng = np.random.default_rng(3)
    for summary in kt.spk_summaries(DATA / kernel):
        ours, theirs = load(DATA / kernel, summary), load(path, summary, little)
        count = ours.chebyshev_metadata()[2]
        assert theirs.chebyshev_metadata() == ours.chebyshev_metadata()
        assert theirs.chebyshev_records(0, count) == ours.chebyshev_records(0, count)
        for jd in rng.uniform(kt.jd_of_et(summary[0]), kt.jd_of_et(summary[1]), 20):
            a, b = ours.position_and_velocity(jd), theirs.position_and_velocity(jd)
            assert [v.hex() for v in a[0] + a[1]] == [v.hex() for v in b[0] + b[1]]


def test_segments_meeting_at_an_epoch():
    # DE441's two segments of each body meet at one epoch: each evaluates there with its own
    # records and both agree with SPICE's reading of that very descriptor.
    summaries = kt.spk_summaries(DATA / "de441-1969.bsp")
    with kt.spice_segments(DATA / "de441-1969.bsp") as (handle, found):
        for i, early in enumerate(summaries):
            for j, late in enumerate(summaries):
                if early[2:4] != late[2:4] or early[1] != late[0]:
                    continue
                jd = kt.jd_of_et(early[1])
                for k, summary in ((i, early), (j, late)):
                    p, v = load(DATA / "de441-1969.bsp", summary).position_and_velocity(jd)
                    assert compare_with_spice(handle, found[k][2], p, v, kt.et_of_jd(jd), "meeting")


# -- synthetic segments: record choice, coverage, selections --------------------------------

# Four one-day records from half a day before J2000; record r holds x = r + 10·T1, y = T2, z = 5.
FOUR = [[[r, 10.0, 0.0], [0.0, 0.0, 1.0], [5.0, 0.0, 0.0]] for r in range(4)]


@pytest.fixture
def four_records(tmp_path):
    return kt.write_chebyshev(tmp_path / "four.bsp", 2, -43200.0, 86400.0, FOUR)


def widen(path, start_et=None, end_et=None):
    """Patch the coverage of the file's only summary."""
    (s,) = kt.layout(path.read_bytes())[4]
    if start_et is not None:
        kt.patch_f64(path, s["offset"], start_et)
    if end_et is not None:
        kt.patch_f64(path, s["offset"] + 8, end_et)
    return path


def only(path):
    return load(path, kt.spk_summaries(path)[0])


@pytest.mark.parametrize("jd, jd2, position, velocity", [
    (J2000 + 3.5, 0.0, [13.0, 1.0, 5.0], [20.0, 8.0, 0.0]),   # record 3 at x = 1
    (J2000 + 0.5, 0.0, [-9.0, 1.0, 5.0], [20.0, -8.0, 0.0]),  # record 1 at x = -1
    (J2000, 0.5, [-9.0, 1.0, 5.0], [20.0, -8.0, 0.0]),
    (J2000 - 0.5, 0.0, [-10.0, 1.0, 5.0], [20.0, -8.0, 0.0]),  # the start of coverage
    (J2000 + 1.0, 0.0, [1.0, -1.0, 5.0], [20.0, 0.0, 0.0]),    # record 1 at x = 0
])
def test_record_choice(four_records, jd, jd2, position, velocity):
    assert only(four_records).position_and_velocity(jd, jd2) == (position, velocity)


def test_two_part_epoch_selects_like_one_part(four_records):
    ev = only(four_records)
    for frac in np.linspace(0.0, 3.5, 57):
        a = ev.position_and_velocity(J2000 + frac)
        b = ev.position_and_velocity(J2000, float(frac))
        assert [v.hex() for v in a[0] + a[1]] == [v.hex() for v in b[0] + b[1]]


def test_coverage_wider_than_the_records(four_records):
    # The start of coverage moved one day before the first record, the end 1.5 days after the last.
    ev = only(widen(four_records, -43200.0 - 86400.0, -43200.0 + 5.5 * 86400.0))
    with pytest.raises(ValueError, match="^SPK evaluator record index is outside descriptor payload$"):
        ev.position(J2000 - 1.0)
    # Past the last record by less than one interval: the last record is extrapolated (x = 2).
    assert ev.position(J2000 + 4.0) == [3.0 + 20.0, 7.0, 5.0]
    with pytest.raises(ValueError, match="^SPK evaluator record index is outside descriptor payload$"):
        ev.position(J2000 + 4.5)


def test_record_index_from_huge_epoch_parts(four_records):
    # A coverage of ±1e305 s lets huge or cancelling parts through to the record choice.
    ev = only(widen(four_records, -1e305, 1e305))
    for jd, jd2 in [(1.7e308, -1.7e308), (2.0 ** 80, 0.0), (1e10, 0.0), (-1e10, 0.0), (J2000, 2.0 ** 70)]:
        for call in (ev.position, ev.position_and_velocity):
            with pytest.raises(ValueError) as e:
                call(jd, jd2)
            assert str(e.value) == "SPK evaluator record index is outside descriptor payload"


@pytest.mark.parametrize("jd, jd2", [
    (np.nextafter(J2000 + 3.5, math.inf), 0.0),
    (np.nextafter(J2000 - 0.5, -math.inf), 0.0),
    (J2000, math.nan),
    (math.inf, 0.0),
    (J2000, -math.inf),
    (math.inf, -math.inf),
])
def test_epoch_outside_coverage(four_records, jd, jd2):
    ev = only(four_records)
    for call in (ev.position, ev.position_and_velocity):
        with pytest.raises(ValueError) as e:
            call(float(jd), jd2)
        assert str(e.value) == "SPK evaluator epoch is outside descriptor coverage"
    assert ev.position(J2000 + 3.5) == [13.0, 1.0, 5.0]  # the end of coverage itself


def test_type3_velocity_is_per_day(tmp_path):
    records = [[[1.0], [2.0], [3.0], [1.0], [-0.5], [0.25]]] * 2
    ev = only(kt.write_chebyshev(tmp_path / "t3.bsp", 3, 0.0, 86400.0, records))
    assert ev.position_and_velocity(J2000 + 0.25) == ([1.0, 2.0, 3.0], [86400.0, -43200.0, 21600.0])
    assert ev.chebyshev_metadata() == (0.0, 86400.0, 2, 6, 1)


@pytest.fixture(scope="module")
def many_records(tmp_path_factory):
    rng = np.random.default_rng(11)
    records = rng.normal(size=(256, 3, 5))
    path = kt.write_chebyshev(tmp_path_factory.mktemp("many") / "many.bsp", 2, 0.0, 3600.0, records)
    return path, records


def test_chebyshev_records_lowest_degree_first(many_records):
    path, records = many_records
    ev = only(path)
    got = ev.chebyshev_records(0, 256)
    assert len(got) == 256
    assert got == tuple(tuple(tuple(float(v) for v in c) for c in r) for r in records)
    assert ev.chebyshev_records(first=255) == (got[255],)
    assert ev.chebyshev_records(10, count=3) == got[10:13]


@pytest.mark.parametrize("first, count", [(0, 257), (-1, 1), (0, 0), (256, 1), (250, 7), (0, -1)])
def test_chebyshev_records_refused(many_records, first, count):
    with pytest.raises(ValueError) as e:
        only(many_records[0]).chebyshev_records(first, count)
    assert str(e.value) == "invalid bounded Chebyshev record selection"


def test_python_surface(many_records):
    ev = only(many_records[0])
    assert isinstance(ev, native.IEvaluator)
    with pytest.raises(TypeError) as e:
        native.SpkSegmentEvaluator()
    assert str(e.value) == "_tovra_native.SpkSegmentEvaluator: No constructor defined!"
    p, v = ev.position_and_velocity(J2000 + 0.3)
    assert type(p) is list and type(v) is list and len(p) == len(v) == 3
    assert ev.evaluate(J2000 + 0.3) == p + v
    assert ev.evaluate_batch([J2000 + 0.3, J2000 + 0.4]) == [p + v, ev.evaluate(J2000 + 0.4)]
    assert ev.position(jd=J2000 + 0.3, jd2=0.0) == p
    with pytest.raises(ValueError, match="^native evaluator epoch must be finite$"):
        ev.evaluate(math.nan)


# -- type 13 --------------------------------------------------------------------------------

# Moon relative to the Earth-Moon barycentre from DE430, at unequal steps of 1/8 day.
STEPS = np.array([3, 4, 2, 5, 3, 6, 4, 2, 3, 5] * 4)


@pytest.fixture(scope="module")
def moon_states():
    ets = 478267200.0 + 10800.0 * np.concatenate([[0], np.cumsum(STEPS)])
    return ets, kt.sample_states(DE430, 301, ets)


@pytest.fixture(scope="module")
def type13_kernels(moon_states, tmp_path_factory):
    ets, states = moon_states
    directory = tmp_path_factory.mktemp("t13")
    return {w: kt.write_type13(directory / f"w{w}.bsp",
                               [{"epochs": ets, "states": states, "degree": 2 * w - 1, "body": 301, "center": 3}])
            for w in range(1, 9)}


def grid(ets):
    """Every multiple of 1/8 day in the coverage, as Julian days (exact round trip)."""
    return [kt.jd_of_et(et) for et in np.arange(ets[0], ets[-1] + 1.0, 10800.0)]


@pytest.mark.parametrize("window", [2, 4, 6, 8])
def test_type13_even_windows_against_spice(type13_kernels, moon_states, window):
    path = type13_kernels[window]
    (summary,) = kt.spk_summaries(path)
    ev = load(path, summary)
    failures = []
    with kt.spice_segments(path) as (handle, found):
        for jd in grid(moon_states[0]):
            position, velocity = ev.position_and_velocity(jd)
            r, v = kt.spice_state(handle, found[0][2], kt.et_of_jd(jd))
            tol_p = max(1e-9, 1e-12 * np.linalg.norm(r))
            tol_v = max(1e-12, 1e-12 * np.linalg.norm(v))
            err_p = np.max(np.abs(np.array(position) - r))
            err_v = np.max(np.abs(np.array(velocity) / 86400.0 - v))
            note("type 13 vs SPICE position / tolerance", err_p / tol_p)
            note("type 13 vs SPICE velocity / tolerance", err_v / tol_v)
            if err_p > tol_p or err_v > tol_v:
                failures.append((jd, err_p, err_v))
    assert not failures


@pytest.mark.parametrize("window", range(1, 9))
def test_type13_against_krogh_and_transcription(type13_kernels, window):
    path = type13_kernels[window]
    (summary,) = kt.spk_summaries(path)
    ev = load(path, summary)
    payload = native.read_spk_type13_segment_payload(str(path), summary[6], summary[7], True)
    epochs, states = np.array(payload["epochs_jd"]), payload["states"]
    rng = np.random.default_rng(window)
    jds = [epochs[0], epochs[-1], *epochs[5:8], *rng.uniform(epochs[0], epochs[-1], 200)]
    for jd in jds:
        jd = float(jd)
        position, velocity = ev.position_and_velocity(jd)
        want_p, want_v = hermite_state(epochs, states, window, jd)
        assert [v.hex() for v in position + velocity] == [v.hex() for v in want_p + want_v]
        assert ev.position(jd) == position
        start = type13_window(epochs, jd, window)
        nodes = np.repeat((epochs[start:start + window] + (-2451545.0)) * 86400.0, 2)
        w = (jd - 2451545.0) * 86400.0
        for c in range(3):
            values = np.empty(2 * window)
            values[0::2] = states[c][start:start + window]
            values[1::2] = states[c + 3][start:start + window]
            krogh = KroghInterpolator(nodes, values)
            p, dp = krogh.derivatives(w, 2)
            err_p = abs(position[c] - p)
            err_v = abs(velocity[c] / 86400.0 - dp)
            note("type 13 vs Krogh position km", err_p)
            note("type 13 vs Krogh velocity km/s", err_v)
            assert err_p <= max(1e-9, 1e-12 * abs(p))
            assert err_v <= max(1e-12, 1e-12 * abs(dp))


def test_type13_surface(type13_kernels):
    path = type13_kernels[3]
    (summary,) = kt.spk_summaries(path)
    ev = load(path, summary)
    with pytest.raises(ValueError) as e:
        ev.chebyshev_metadata()
    assert str(e.value) == "Chebyshev metadata requires an SPK type 2 or 3 segment"
    with pytest.raises(ValueError) as e:
        ev.chebyshev_records(0)
    assert str(e.value) == "invalid bounded Chebyshev record selection"
    end = kt.jd_of_et(summary[1])
    assert len(ev.position(end)) == 3
    with pytest.raises(ValueError) as e:
        ev.position(float(np.nextafter(end, math.inf)))
    assert str(e.value) == "SPK evaluator epoch is outside descriptor coverage"
    # jd + jd2 is interpolated as one date.
    assert ev.position_and_velocity(end - 0.3, 0.25) == ev.position_and_velocity((end - 0.3) + 0.25)
