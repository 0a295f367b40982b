"""NativeSpkKernelHandle: cache bound, LRU cache, lifecycle, batches, real kernels, threads."""

import random
import sys
import textwrap
import threading
import time

import numpy as np
import pytest
import spiceypy

import _tovra_native as native
import kernel_tools as kt

ENV = "TOVRA_NATIVE_SEGMENT_CACHE_MAX"
CLOSED = "native SPK kernel handle is closed"
NOT_SPK = "native SPK handle requires a DAF/SPK ND=2 NI=6 kernel"
REQUEST_MSG = ("segment request must be a 4-tuple of (start_i, end_i, data_type, jd) or 5-tuple of "
               "(start_i, end_i, data_type, jd, jd2)")
SPEC_MSG = "segment spec must be a 3-tuple of (start_i, end_i, data_type)"
KERNELS = ["de430-2015-03-02.bsp", "de441-1969.bsp", "jup310-2015-03-02.bsp"]
U64_MAX = 2**64 - 1


def routes_of(path):
    """(route, start_jd, end_jd) of every segment, in file order."""
    return [((s[6], s[7], s[5]), kt.jd_of_et(s[0]), kt.jd_of_et(s[1])) for s in kt.spk_summaries(path)]


def open_with_bound(monkeypatch, path, bound):
    monkeypatch.setenv(ENV, str(bound))
    return native.open_spk_kernel(str(path))


def dyadic_epochs(start_jd, end_jd, count=7):
    """(jd, jd2) pairs spread over a coverage: jd a whole Julian day, jd2 a multiple of 1/64 day, so
    that (jd - 2451545) * 86400 and jd2 * 86400 are exact and the ET given to SPICE is the same."""
    out = []
    for q in np.linspace(0.0, 1.0, count):
        days = np.floor((start_jd + (end_jd - start_jd) * q) * 64.0) / 64.0
        days = min(max(days, np.ceil(start_jd * 64.0) / 64.0), end_jd)
        whole = float(np.floor(days))
        out.append((whole, float(days - whole)))
    return out


@pytest.fixture(autouse=True)
def default_bound(monkeypatch):
    monkeypatch.delenv(ENV, raising=False)


@pytest.fixture
def de430(data_path):
    return data_path("de430-2015-03-02.bsp")


# -- cache bound ----------------------------------------------------------------------------


@pytest.mark.parametrize("text, bound", [
    (None, 16), ("", 16), ("0", 0), ("16", 16), (" +7", 7), ("  8", 8), ("+8", 8), ("\t\n9", 9),
    ("8 ", 16), ("-1", U64_MAX), ("-0", 0), ("-18446744073709551615", 1), ("0x10", 16),
    ("12abc", 16), ("abc", 16), ("+", 16), (" ", 16), ("- 5", 16), ("18446744073709551615", U64_MAX),
    ("18446744073709551616", U64_MAX), ("99999999999999999999999", U64_MAX),
    ("-99999999999999999999999", U64_MAX),
])
def test_cache_bound_from_environment(monkeypatch, de430, text, bound):
    """The texts as the C library's strtoull reads them in base 10, whole text only (the C++
    tests compare the parser with strtoull itself)."""
    if text is not None:
        monkeypatch.setenv(ENV, text)
    handle = native.open_spk_kernel(str(de430))
    assert handle.segment_cache_limit() == bound


def test_bound_is_read_at_open(monkeypatch, de430):
    handle = open_with_bound(monkeypatch, de430, 3)
    monkeypatch.setenv(ENV, "5")
    assert handle.segment_cache_limit() == 3
    assert native.open_spk_kernel(str(de430)).segment_cache_limit() == 5


# -- the LRU cache --------------------------------------------------------------------------


@pytest.mark.parametrize("bound", [1, 2, 3, 5])
def test_cache_follows_lru_model(monkeypatch, de430, bound):
    """Hits return the very Python object handed out before; misses read a new evaluator; the
    sizes and the hit pattern follow a reference LRU list."""
    handle = open_with_bound(monkeypatch, de430, bound)
    routes = [r for r, _, _ in routes_of(de430)][:6]
    rng = random.Random(bound)
    model = []  # most recently used first
    held = {}
    for step in range(60):
        route = rng.choice(routes)
        expect_hit = route in model
        got = handle.load_segment_evaluator(*route)
        assert (got is held.get(route)) == expect_hit, step
        held[route] = got
        if expect_hit:
            model.remove(route)
        model.insert(0, route)
        del model[bound:]
        assert handle.segment_cache_size() == len(model)


def test_eviction_a_b_a_c(monkeypatch, de430):
    handle = open_with_bound(monkeypatch, de430, 2)
    a, b, c = [r for r, _, _ in routes_of(de430)][:3]
    first_a, first_b = handle.load_segment_evaluator(*a), handle.load_segment_evaluator(*b)
    assert handle.load_segment_evaluator(*a) is first_a
    first_c = handle.load_segment_evaluator(*c)
    assert handle.segment_cache_size() == 2
    assert handle.load_segment_evaluator(*c) is first_c
    assert handle.load_segment_evaluator(*a) is first_a
    again_b = handle.load_segment_evaluator(*b)  # evicted: read from the file again
    assert again_b is not first_b
    assert again_b.position(2457080.5) == first_b.position(2457080.5)


def test_bound_zero_disables_caching(monkeypatch, de430):
    handle = open_with_bound(monkeypatch, de430, 0)
    route = routes_of(de430)[0][0]
    first = handle.load_segment_evaluator(*route)
    second = handle.load_segment_evaluator(*route)
    assert first is not second
    assert handle.segment_cache_size() == 0
    assert handle.segment_position(*route, 2457080.5) == first.position(2457080.5)
    assert handle.segment_cache_size() == 0


def test_evaluator_outlives_eviction_close_and_handle(monkeypatch, de430):
    handle = open_with_bound(monkeypatch, de430, 1)
    (a, _, _), (b, _, _) = routes_of(de430)[:2]
    evaluator = handle.load_segment_evaluator(*a)
    expected = evaluator.position_and_velocity(2457080.5, 0.125)
    handle.load_segment_evaluator(*b)  # evicts a
    assert handle.load_segment_evaluator(*a) is not evaluator
    assert evaluator.position_and_velocity(2457080.5, 0.125) == expected
    handle.close()
    assert evaluator.position_and_velocity(2457080.5, 0.125) == expected
    del handle
    assert evaluator.evaluate(2457080.625)[:3] == list(expected[0])


# -- lifecycle ------------------------------------------------------------------------------


def test_close(de430):
    handle = native.open_spk_kernel(str(de430))
    route = routes_of(de430)[0][0]
    catalog = handle.catalog()
    handle.segment_position(*route, 2457080.5)
    assert handle.segment_cache_size() == 1
    assert handle.close() is None
    assert handle.close() is None
    assert handle.segment_cache_size() == 0
    assert handle.segment_cache_limit() == 16
    assert handle.catalog() == catalog == native.read_daf_catalog(str(de430))
    assert handle.batch_segment_position_requests([]) == []
    assert handle.batch_segment_position_and_velocity([], 2457080.5) == []
    calls = [
        lambda: handle.load_segment_evaluator(*route),
        lambda: handle.segment_position(*route, 2457080.5),
        lambda: handle.segment_position_and_velocity(*route, 2457080.5),
        lambda: handle.batch_segment_position_requests([route + (2457080.5,)]),
        lambda: handle.batch_segment_position_and_velocity([route], 2457080.5),
    ]
    for call in calls:
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == CLOSED


def patched_copy(tmp_copy, edit):
    path = tmp_copy("de430-2015-03-02.bsp")
    edit(path)
    return path


@pytest.mark.parametrize("name, edit", [
    ("DAF/PCK", lambda p: kt.patch_bytes(p, 0, b"DAF/PCK ")),
    ("DAF/SPKX", lambda p: kt.patch_bytes(p, 0, b"DAF/SPKX")),
    ("NI=5", lambda p: kt.patch_u32(p, 12, 5)),
    ("ND=3", lambda p: kt.patch_u32(p, 8, 3)),
])
def test_open_refuses_other_kernels(tmp_copy, name, edit):
    path = patched_copy(tmp_copy, edit)
    with pytest.raises(RuntimeError) as info:
        native.open_spk_kernel(str(path))
    assert str(info.value) == NOT_SPK


def test_open_refuses_pck_and_missing_file(data_path, tmp_path):
    with pytest.raises(RuntimeError, match=f"^{NOT_SPK}$"):
        native.open_spk_kernel(str(data_path("moon_pa_de421_1900-2050.bpc")))
    with pytest.raises(RuntimeError, match="^unable to open DAF file$"):
        native.open_spk_kernel(str(tmp_path / "missing.bsp"))
    with pytest.raises(TypeError, match=r"^_tovra_native\.NativeSpkKernelHandle: No constructor defined!$"):
        native.NativeSpkKernelHandle()


@pytest.mark.parametrize("variant", ["BIG-IEEE", "NAIF/DAF", "NAIF/DAF BIG-IEEE"])
def test_other_formats_read_alike(de430, tmp_path, variant):
    path = kt.variants(de430, tmp_path)[variant]
    ours, theirs = native.open_spk_kernel(str(de430)), native.open_spk_kernel(str(path))
    for route, start, end in routes_of(de430):
        for jd, jd2 in dyadic_epochs(start, end, 3):
            assert theirs.segment_position_and_velocity(*route, jd, jd2) == \
                ours.segment_position_and_velocity(*route, jd, jd2)


def cut_inside_trailer(path, last):
    kt.truncate(path, (last[0] - 1) * 8)  # the last segment's data and trailer now lie past the end


def records_past_end(path, last):
    kt.patch_word(path, last[1], 1e9)  # N: the records would run far past the end of the file


@pytest.mark.parametrize("damage, message", [
    (cut_inside_trailer, "failed to read SPK segment metadata"),
    (records_past_end, "failed to read SPK coefficient payload"),
], ids=["short trailer read", "records past the end"])
def test_failed_read_spoils_only_its_own_segment(tmp_copy, data_path, damage, message):
    """A damaged segment fails with its own error every time it is asked for; the shared stream
    is cleared before each miss, so intact segments stay readable and read as from the intact
    file, and cached evaluators are untouched."""
    path = tmp_copy("de430-2015-03-02.bsp")
    segments = routes_of(path)
    routes = sorted((r for r, _, _ in segments), key=lambda r: r[1])
    damage(path, routes[-1])
    intact = native.open_spk_kernel(str(data_path("de430-2015-03-02.bsp")))
    handle = native.open_spk_kernel(str(path))
    cached = handle.load_segment_evaluator(*routes[0])
    for route in routes[1:-1]:
        with pytest.raises(RuntimeError, match=f"^{message}$"):
            handle.load_segment_evaluator(*routes[-1])
        (_, start, end), = [s for s in segments if s[0] == route]
        for jd, jd2 in dyadic_epochs(start, end, 3):
            assert handle.segment_position_and_velocity(*route, jd, jd2) == \
                intact.segment_position_and_velocity(*route, jd, jd2)
    assert handle.load_segment_evaluator(*routes[0]) is cached
    assert handle.segment_cache_size() == len(routes) - 1


# -- batches --------------------------------------------------------------------------------


def test_argument_shapes(de430):
    handle = native.open_spk_kernel(str(de430))
    route = routes_of(de430)[0][0]
    one = handle.segment_position(*route, 2457080.0, 0.5)
    assert handle.segment_position(start_i=route[0], end_i=route[1], data_type=route[2],
                                   jd=2457080.5) == one
    assert handle.segment_position_and_velocity(*route, jd=2457080.5, jd2=0.0)[0] == one
    with pytest.raises(TypeError):
        handle.load_segment_evaluator(start_i=route[0], end_i=route[1], data_type=route[2])
    assert handle.batch_segment_position_requests(
        [route + (2457080.5,), list(route) + [2457080.0, 0.5]]) == [one, one]
    assert handle.batch_segment_position_requests(r for r in [route + (2457080.5,)]) == [one]
    assert handle.batch_segment_position_and_velocity([list(route), route], 2457080.0, 0.5) == \
        [handle.segment_position_and_velocity(*route, 2457080.0, 0.5)] * 2
    assert handle.batch_segment_position_requests([]) == []


@pytest.mark.parametrize("bad", [(1, 2, 2), (1, 2, 2, 2457080.5, 0.0, 0.0), ()])
def test_batch_request_length_checked_before_any_evaluation(de430, bad):
    handle = native.open_spk_kernel(str(de430))
    good = routes_of(de430)[0][0] + (2457080.5,)
    with pytest.raises(RuntimeError) as info:
        handle.batch_segment_position_requests([good, bad])
    assert str(info.value) == REQUEST_MSG
    assert handle.segment_cache_size() == 0


@pytest.mark.parametrize("bad", [(1, 2), (1, 2, 2, 0), []])
def test_batch_spec_length(de430, bad):
    handle = native.open_spk_kernel(str(de430))
    with pytest.raises(RuntimeError) as info:
        handle.batch_segment_position_and_velocity([routes_of(de430)[0][0], bad], 2457080.5)
    assert str(info.value) == SPEC_MSG
    assert handle.segment_cache_size() == 0


@pytest.mark.parametrize("method, argument", [
    ("batch_segment_position_requests", 5),
    ("batch_segment_position_requests", [5]),
    ("batch_segment_position_and_velocity", 5),
    ("batch_segment_position_and_velocity", [None]),
])
def test_batch_inputs_not_sequences(de430, method, argument):
    handle = native.open_spk_kernel(str(de430))
    args = (argument,) if method == "batch_segment_position_requests" else (argument, 2457080.5)
    with pytest.raises(TypeError):
        getattr(handle, method)(*args)


class Overhinting:
    """Two items, but a length hint far beyond anything that could be reserved."""

    def __init__(self, items, hint):
        self.items, self.hint = items, hint

    def __iter__(self):
        return iter(self.items)

    def __length_hint__(self):
        return self.hint


@pytest.mark.parametrize("hint", [10**17, 10**18, 2**63 - 1])
def test_batch_length_hint_is_only_a_hint(de430, hint):
    handle = native.open_spk_kernel(str(de430))
    route = routes_of(de430)[0][0]
    requests = [route + (2457080.5,), route + (2457081.0, 0.25)]
    assert handle.batch_segment_position_requests(Overhinting(requests, hint)) == \
        handle.batch_segment_position_requests(requests)
    assert handle.batch_segment_position_and_velocity(Overhinting([route, route], hint), 2457080.5) == \
        handle.batch_segment_position_and_velocity([route, route], 2457080.5)


@pytest.mark.parametrize("request_", [(641, 688, 2.0, 2457080.5), (641, 688, 2, "x"), (2**40, 688, 2, 0.0)])
def test_batch_request_items_cast(de430, request_):
    handle = native.open_spk_kernel(str(de430))
    with pytest.raises(RuntimeError, match="^Unable to cast"):
        handle.batch_segment_position_requests([request_])


def test_batch_first_failure_stops(de430):
    handle = native.open_spk_kernel(str(de430))
    route = routes_of(de430)[0][0]
    with pytest.raises(ValueError, match="^SPK evaluator epoch is outside descriptor coverage$"):
        handle.batch_segment_position_requests([route + (2457080.5,), route + (2400000.5,)])
    with pytest.raises(ValueError, match="^SPK segment payload has no matching descriptor coverage$"):
        handle.batch_segment_position_and_velocity([route, (route[0], route[1], 3)], 2457080.5)


# -- real kernels ---------------------------------------------------------------------------


@pytest.mark.parametrize("kernel", KERNELS)
def test_every_segment_against_spice(data_path, kernel):
    """Every segment through segment_position and both batch methods against SPICE's spkpvn,
    within the segment evaluator's own tolerances: 4 ulps of the distance (at least 1e-9 km)
    and 5 ulps of the speed (at least 1e-12 km/s). The epochs are exact in both time forms."""
    path = data_path(kernel)
    handle = native.open_spk_kernel(str(path))
    failures = []
    with kt.spice_segments(path) as (spice, found):
        by_route = {(ints[4], ints[5], ints[3]): descr for _, ints, descr in found}
        for route, start, end in routes_of(path):
            epochs = dyadic_epochs(start, end)
            batch = handle.batch_segment_position_requests([route + e for e in epochs])
            for (jd, jd2), from_batch in zip(epochs, batch):
                et = (jd - kt.J2000_JD) * kt.DAY_S + jd2 * kt.DAY_S
                r, v = kt.spice_state(spice, by_route[route], et)
                single = handle.segment_position(*route, jd, jd2)
                (position, velocity), = handle.batch_segment_position_and_velocity([route], jd, jd2)
                assert from_batch == single == position
                err_p = np.max(np.abs(np.array(position) - r))
                err_v = np.max(np.abs(np.array(velocity) / kt.DAY_S - v))
                if (err_p > max(1e-9, 4 * np.spacing(np.linalg.norm(r)))
                        or err_v > max(1e-12, 5 * np.spacing(np.linalg.norm(v)))):
                    failures.append((route, jd, jd2, err_p, err_v))
    assert failures == []


@pytest.mark.parametrize("kernel", KERNELS)
def test_shared_epoch_batch_matches_single_calls(data_path, kernel):
    path = data_path(kernel)
    handle = native.open_spk_kernel(str(path))
    segments = routes_of(path)
    jd, jd2 = dyadic_epochs(max(s for _, s, _ in segments), min(e for _, _, e in segments), 3)[1]
    routes = [r for r, s, e in segments if s <= jd + jd2 <= e]
    assert handle.batch_segment_position_and_velocity(routes, jd, jd2) == \
        [handle.segment_position_and_velocity(*r, jd, jd2) for r in routes]


def hex_all(values):
    return [float(v).hex() for v in values]


@pytest.mark.parametrize("kernel", KERNELS)
def test_handle_evaluators_bit_equal_to_loaded_ones(data_path, kernel):
    """Handle evaluators hold coefficients in file order, load_spk_segment_evaluator reversed;
    every result agrees to the bit."""
    path = data_path(kernel)
    handle = native.open_spk_kernel(str(path))
    for route, start, end in routes_of(path):
        ours = handle.load_segment_evaluator(*route)
        loaded = native.load_spk_segment_evaluator(str(path), route[0], route[1], True, route[2])
        for jd, jd2 in dyadic_epochs(start, end, 9) + [(start, 0.0), (end, 0.0), (start, 0.3)]:
            if jd + jd2 > end:
                continue
            assert hex_all(ours.position(jd, jd2)) == hex_all(loaded.position(jd, jd2))
            p1, v1 = ours.position_and_velocity(jd, jd2)
            p2, v2 = loaded.position_and_velocity(jd, jd2)
            assert hex_all(p1 + v1) == hex_all(p2 + v2)
            assert hex_all(ours.evaluate(jd + jd2)) == hex_all(loaded.evaluate(jd + jd2))


# -- type 13 --------------------------------------------------------------------------------


def moon_type13_segment(de430, count=150):
    """A type-13 segment of the Moon sampled from the real DE430 excerpt by SPICE at unequal steps."""
    start_et, end_et = next(s[:2] for s in kt.spk_summaries(de430) if s[2] == 301)
    steps = np.cumsum(np.where(np.arange(count) % 3 == 0, 0.9, 0.55))
    ets = start_et + 3600.0 + (end_et - start_et - 7200.0) * (steps - steps[0]) / (steps[-1] - steps[0])
    return {"epochs": ets, "states": kt.sample_states(de430, 301, ets), "degree": 7,
            "body": 301, "center": 3}


@pytest.fixture
def type13_kernel(tmp_path, de430):
    return kt.write_type13(tmp_path / "moon13.bsp", [moon_type13_segment(de430)])


@pytest.fixture
def mixed_kernel(tmp_path, de430):
    """Type 2, type 13, type 2, written by SPICE; the file is then cut inside the last
    segment, whose trailer now lies past the end."""
    path = tmp_path / "mixed.bsp"
    rng = np.random.default_rng(3)
    handle = spiceypy.spkopn(str(path), "mixed", 0)
    try:
        for body in (401, 402):
            if body == 402:
                seg = moon_type13_segment(de430)
                spiceypy.spkw13(handle, 301, 3, "J2000", float(seg["epochs"][0]), float(seg["epochs"][-1]),
                                "moon 13", 7, len(seg["epochs"]), seg["states"], seg["epochs"])
            spiceypy.spkw02(handle, body, 4, "J2000", 0.0, 4 * 86400.0, "random", 86400.0, 4, 5,
                            rng.normal(size=4 * 3 * 6) * 1e3, 0.0)
    finally:
        spiceypy.spkcls(handle)
    last = kt.spk_summaries(path)[-1]
    kt.truncate(path, (last[7] - 10) * 8)
    return path


def test_type13_against_spice_and_after_chdir(type13_kernel, tmp_path, monkeypatch):
    """Type-13 segments are reopened by absolute path: a handle opened by a relative path still
    reads the same file after the process changes directory."""
    (route, start, end), = routes_of(type13_kernel)
    assert route[2] == 13
    monkeypatch.chdir(type13_kernel.parent)
    handle = native.open_spk_kernel(type13_kernel.name)
    (tmp_path / "elsewhere").mkdir()
    monkeypatch.chdir(tmp_path / "elsewhere")
    worst_p = worst_v = 0.0
    with kt.spice_segments(type13_kernel) as (spice, found):
        descriptor = found[0][2]
        for jd, jd2 in dyadic_epochs(start, end):
            p, v = handle.segment_position_and_velocity(*route, jd, jd2)
            p_ref, v_ref = kt.spice_state(spice, descriptor, (jd - kt.J2000_JD) * kt.DAY_S + jd2 * kt.DAY_S)
            worst_p = max(worst_p, float(np.max(np.abs(np.array(p) - p_ref))))
            worst_v = max(worst_v, float(np.max(np.abs(np.array(v) - v_ref * kt.DAY_S))))
    # This type keeps its epochs as Julian days: converting the stored seconds (unequal steps,
    # not multiples of a binary fraction of a day) moves each node by up to 2.3e-10 day
    # (2e-5 s); times the Moon's speed about the barycentre (about 1 km/s) that bounds the
    # position error, and the velocity error from the same nodes stays near 4e-5 km/day.
    # SPICE, which interpolates in seconds, is within 1e-10 km of the sampled DE430 states.
    assert worst_p < 5e-5
    assert worst_v < 1e-4
    loaded = native.load_spk_segment_evaluator(str(type13_kernel), route[0], route[1], True, 13)
    ours = handle.load_segment_evaluator(*route)
    for jd, jd2 in dyadic_epochs(start, end, 5):
        assert hex_all(ours.position(jd, jd2)) == hex_all(loaded.position(jd, jd2))


def test_type13_reopening_refuses_a_fifo_put_in_place_of_the_kernel(mixed_kernel):
    """Chebyshev segments are read from the file the handle opened, type-13 segments through its
    path opened again: once the path names a FIFO, that opening is refused at once instead of
    waiting for a writer with the handle's mutex held."""
    (first, _, _), (moon, _, _), _ = routes_of(mixed_kernel)
    script = textwrap.dedent(f"""
        import os
        import _tovra_native as native
        path = {str(mixed_kernel)!r}
        handle = native.open_spk_kernel(path)
        os.replace(path, path + ".moved")
        os.mkfifo(path)
        handle.load_segment_evaluator(*{first!r})
        try:
            handle.load_segment_evaluator(*{moon!r})
        except RuntimeError as e:
            print(e)
    """)
    assert kt.run_script(script, timeout=60) == "unable to open DAF file: the path names a FIFO, not a regular file\n"


def test_type13_and_chebyshev_misses_after_a_failed_read(mixed_kernel):
    (first, _, _), (moon, start, end), (cut, _, _) = routes_of(mixed_kernel)
    handle = native.open_spk_kernel(str(mixed_kernel))
    fresh = native.open_spk_kernel(str(mixed_kernel))
    with pytest.raises(RuntimeError, match="^failed to read SPK segment metadata$"):
        handle.load_segment_evaluator(*cut)
    assert handle.segment_position(*first, 2451545.5) == fresh.segment_position(*first, 2451545.5)
    assert handle.load_segment_evaluator(*moon).position(start, 0.5) == fresh.segment_position(*moon, start, 0.5)
    with pytest.raises(RuntimeError, match="^failed to read SPK segment metadata$"):
        handle.load_segment_evaluator(*cut)
    assert handle.segment_cache_size() == 2


# -- threads --------------------------------------------------------------------------------


def test_threads_share_one_handle(monkeypatch, data_path):
    """Eight threads query one handle at random routes and epochs (a small bound keeps misses
    coming) while another opens and closes handles; every result equals the single-threaded one."""
    path = data_path("jup310-2015-03-02.bsp")
    segments = routes_of(path)
    rng = random.Random(7)
    cases = []
    for route, start, end in segments:
        for _ in range(20):
            t = rng.uniform(start, end)
            cases.append((route, float(np.floor(t)), t - float(np.floor(t))))
    reference = native.open_spk_kernel(str(path))
    expected_p = [reference.segment_position(*r, jd, jd2) for r, jd, jd2 in cases]
    expected_pv = [reference.segment_position_and_velocity(*r, jd, jd2) for r, jd, jd2 in cases]
    handle = open_with_bound(monkeypatch, path, 3)
    deadline = time.monotonic() + 3.0
    errors = []

    def query(seed):
        local = random.Random(seed)
        try:
            while time.monotonic() < deadline:
                i = local.randrange(len(cases))
                route, jd, jd2 = cases[i]
                kind = local.randrange(4)
                if kind == 0:
                    assert handle.segment_position(*route, jd, jd2) == expected_p[i]
                elif kind == 1:
                    assert handle.segment_position_and_velocity(*route, jd, jd2) == expected_pv[i]
                elif kind == 2:
                    picks = [local.randrange(len(cases)) for _ in range(50)]
                    got = handle.batch_segment_position_requests([cases[j][0] + cases[j][1:] for j in picks])
                    assert got == [expected_p[j] for j in picks]
                else:
                    assert handle.load_segment_evaluator(*route).position(jd, jd2) == expected_p[i]
        except BaseException as error:  # noqa: BLE001 - reported by the main thread
            errors.append(error)

    def churn():
        try:
            while time.monotonic() < deadline:
                other = native.open_spk_kernel(str(path))
                other.segment_position(*cases[0][0], cases[0][1], cases[0][2])
                other.close()
        except BaseException as error:  # noqa: BLE001
            errors.append(error)

    threads = [threading.Thread(target=query, args=(k,)) for k in range(8)]
    threads.append(threading.Thread(target=churn))
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert not any(thread.is_alive() for thread in threads), "deadlock"
    assert errors == []
    assert handle.segment_cache_size() <= 3


def test_batch_releases_interpreter_lock(de430):
    """With a 60 s switch interval a spinner thread only advances while the main thread has
    released the lock itself; it must advance during one batch of a million requests."""
    handle = native.open_spk_kernel(str(de430))
    route, start, end = routes_of(de430)[0]
    requests = [route + (start, 0.25 + (i % 1000) * 1e-3) for i in range(10**6)]
    counter = [0]
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            counter[0] += 1
            time.sleep(0.0002)  # gives the lock back only while it sleeps

    old = sys.getswitchinterval()
    sys.setswitchinterval(60)
    spinner = threading.Thread(target=spin)
    try:
        spinner.start()
        while counter[0] < 3:
            time.sleep(0.001)
        before = counter[0]
        result = handle.batch_segment_position_requests(requests)
        after = counter[0]
    finally:
        stop.set()
        sys.setswitchinterval(old)
        spinner.join()
    assert len(result) == 10**6
    assert after > before
