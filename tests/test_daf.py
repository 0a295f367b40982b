"""DAF catalog and SPK payload readers against jplephem, SPICE-written kernels and crafted files."""

import json
import math
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from jplephem.daf import DAF

import _tovra_native as native
import kernel_tools as kt

DATA = pathlib.Path(__file__).parent / "data"
KERNELS = ["de430-2015-03-02.bsp", "de441-1969.bsp", "jup310-2015-03-02.bsp",
           "moon_pa_de421_1900-2050.bpc"]
FORMS = ["LTL-IEEE", "BIG-IEEE", "NAIF/DAF", "NAIF/DAF BIG-IEEE"]
DE430 = "de430-2015-03-02.bsp"
KEYS = ["locidw", "locfmt", "nd", "ni", "fward", "bward", "free", "little_endian", "summaries"]


@pytest.fixture(scope="module")
def forms(tmp_path_factory):
    directory = tmp_path_factory.mktemp("forms")
    return {name: kt.variants(DATA / name, directory) for name in KERNELS}


def hexes(values):
    return [float(v).hex() for v in values]


def jpl_summaries(daf):
    return [(name, values) for name, values in daf.summaries()]


def chebyshev_segments(daf):
    """(start_i, end_i, data_type) of every Chebyshev segment: SPK (NI 6) or binary PCK (NI 5)."""
    for _name, values in daf.summaries():
        data_type, start_i, end_i = values[-3:]
        yield start_i, end_i, data_type


# -- catalog --------------------------------------------------------------------------------


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("kernel", KERNELS)
def test_catalog_matches_jplephem(forms, kernel, form):
    path = forms[kernel][form]
    with open(path, "rb") as f:
        daf = DAF(f)
        expected = jpl_summaries(daf)
        catalog = native.read_daf_catalog(str(path))
        assert list(catalog) == KEYS
        assert catalog["locidw"] == daf.locidw.decode()
        assert catalog["locfmt"] == daf.locfmt.decode() == ("BIG-IEEE" if "BIG" in form else "LTL-IEEE")
        assert [catalog[k] for k in ("nd", "ni", "fward", "bward", "free")] == \
            [daf.nd, daf.ni, daf.fward, daf.bward, daf.free]
        assert catalog["little_endian"] is (daf.endian == "<")
    assert [s["name"] for s in catalog["summaries"]] == [name for name, _ in expected]
    for summary, (_, values) in zip(catalog["summaries"], expected):
        got = summary["descriptor"]
        assert [type(v) for v in got] == [type(v) for v in values]
        assert hexes(got[:daf.nd]) == hexes(values[:daf.nd])
        assert got[daf.nd:] == list(values[daf.nd:])


def test_catalog_of_a_spice_written_type13_kernel(tmp_path):
    ets = np.arange(40) * 10800.0 + 478267200.0
    states = kt.sample_states(DATA / DE430, 4, ets)
    path = kt.write_type13(tmp_path / "t13.bsp", [
        {"epochs": ets, "states": states, "degree": 7, "body": 4, "name": "first"},
        {"epochs": ets[:20], "states": states[:20], "degree": 3, "body": 499, "center": 4,
         "name": "second"}])
    catalog = native.read_daf_catalog(str(path))
    with open(path, "rb") as f:
        expected = jpl_summaries(DAF(f))
    assert [(s["name"], s["descriptor"]) for s in catalog["summaries"]] == \
        [(name, list(values)) for name, values in expected]
    assert [s["name"] for s in catalog["summaries"]] == [b"first", b"second"]


# -- Chebyshev payloads ---------------------------------------------------------------------


def expected_chebyshev(words, rsize, record_count, components):
    """Coefficients from the raw words of a segment, highest degree first."""
    n = (rsize - 2) // components
    records = []
    for r in range(record_count):
        block = words[r * rsize:(r + 1) * rsize]
        records.append(tuple(tuple(float(v) for v in block[2 + c * n:2 + (c + 1) * n][::-1])
                             for c in range(components)))
    return tuple(records)


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("kernel", KERNELS)
def test_chebyshev_payload_matches_jplephem(forms, kernel, form):
    path = forms[kernel][form]
    with open(path, "rb") as f:
        daf = DAF(f)
        for start_i, end_i, data_type in chebyshev_segments(daf):
            words = daf.map_array(start_i, end_i)
            init, intlen, rsize, n = (float(v) for v in words[-4:])
            components = 3 if data_type == 2 else 6
            payload = native.read_spk_chebyshev_segment_payload(
                path=str(path), start_i=start_i, end_i=end_i, little_endian=daf.endian == "<",
                data_type=data_type)
            assert list(payload) == ["init", "intlen", "record_count", "component_count",
                                     "coefficient_count", "coefficients"]
            assert hexes([payload["init"], payload["intlen"]]) == hexes([init, intlen])
            assert (payload["record_count"], payload["component_count"], payload["coefficient_count"]) \
                == (int(n), components, (int(rsize) - 2) // components)
            expected = expected_chebyshev(words, int(rsize), int(n), components)
            assert payload["coefficients"] == expected
            flat = [v for record in payload["coefficients"] for c in record for v in c]
            assert hexes(flat) == hexes(v for record in expected for c in record for v in c)


# Trailer patches of DE430's first segment (Mercury barycentre: words 641-688, RSIZE 44, N 1).
SEG = (641, 688)


@pytest.mark.parametrize("rsize, n, data_type, coefficient_count", [
    (14.0, 1.0, 2, 4),
    (15.0, 1.0, 2, 4),  # one trailing word per record dropped
    (14.9, 1.0, 2, 4),  # truncated toward zero
    (20.0, 2.0, 3, 3),
    (44.0, 1.0, 3, 7),
])
def test_chebyshev_payload_sizing(tmp_copy, rsize, n, data_type, coefficient_count):
    path = tmp_copy(DE430)
    kt.patch_word(path, SEG[1] - 1, rsize)
    kt.patch_word(path, SEG[1], n)
    payload = native.read_spk_chebyshev_segment_payload(str(path), *SEG, True, data_type)
    components = 3 if data_type == 2 else 6
    assert (payload["record_count"], payload["component_count"], payload["coefficient_count"]) == \
        (int(n), components, coefficient_count)
    with open(path, "rb") as f:
        words = DAF(f).map_array(SEG[0], SEG[0] + int(n) * int(rsize))
    assert payload["coefficients"] == expected_chebyshev(words, int(rsize), int(n), components)


def test_chebyshev_payload_with_the_wrong_byte_order(data_path):
    with pytest.raises(RuntimeError) as e:
        native.read_spk_chebyshev_segment_payload(str(data_path(DE430)), *SEG, False, 2)
    assert str(e.value) == "invalid SPK record sizing in segment payload"


# -- type-13 payloads -----------------------------------------------------------------------


@pytest.mark.parametrize("count, degree, span", [(100, 7, 701), (101, 7, 709), (2, 1, 15), (250, 15, 1753)])
def test_type13_payload_matches_spice_writer(tmp_path, count, degree, span):
    ets = 478267200.0 + 10800.0 * np.cumsum(1 + np.arange(count) % 3) - 10800.0
    states = kt.sample_states(DATA / DE430, 301, np.clip(ets, None, 478958400.0))
    path = kt.write_type13(tmp_path / "t13.bsp", [{"epochs": ets, "states": states, "degree": degree}])
    (summary,) = native.read_daf_catalog(str(path))["summaries"]
    start_i, end_i = summary["descriptor"][-2:]
    assert summary["descriptor"][5] == 13
    assert end_i - start_i == span
    payload = native.read_spk_type13_segment_payload(path=str(path), start_i=start_i, end_i=end_i,
                                                     little_endian=True)
    assert list(payload) == ["epochs_jd", "states", "window_size"]
    with open(path, "rb") as f:
        words = DAF(f).map_array(start_i, end_i)
    assert payload["window_size"] == (degree + 1) // 2 == int(words[-2]) + 1
    assert isinstance(payload["epochs_jd"], tuple) and isinstance(payload["states"], list)
    assert hexes(payload["epochs_jd"]) == hexes(float(et) / 86400.0 + 2451545.0 for et in words[6 * count:7 * count])
    stored = words[:6 * count].reshape(count, 6)
    assert [hexes(row) for row in payload["states"]] == [hexes(stored[:, c]) for c in range(6)]


@pytest.fixture(scope="module")
def type13_kernel(tmp_path_factory):
    ets = 478267200.0 + 21600.0 * np.arange(12)
    states = kt.sample_states(DATA / DE430, 301, ets)
    return kt.write_type13(tmp_path_factory.mktemp("t13") / "t13.bsp",
                           [{"epochs": ets, "states": states, "degree": 5}])


@pytest.mark.parametrize("window_word, window_size", [(7.0, 8), (0.0, 1), (2.9, 3), (2147483647.0, 2147483648)])
def test_type13_window_word(tmp_path, type13_kernel, window_word, window_size):
    path = shutil.copyfile(type13_kernel, tmp_path / "w.bsp")
    start_i, end_i = native.read_daf_catalog(str(path))["summaries"][0]["descriptor"][-2:]
    kt.patch_word(path, end_i - 1, window_word)
    assert native.read_spk_type13_segment_payload(str(path), start_i, end_i, True)["window_size"] == window_size


# -- catalog edge cases ---------------------------------------------------------------------


def patched(path, *patches):
    for offset, payload in patches:
        kt.patch_bytes(path, offset, payload)
    return path


def f64(v):
    return struct.pack("<d", v)


def u32(v):
    return struct.pack("<I", v)


SUMMARY_RECORD = 3 * 1024  # DE430: FWARD = 4
NAME_RECORD = 4 * 1024


@pytest.mark.parametrize("patches, check", [
    ([(76, u32(0))], lambda c: c["summaries"] == [] and c["fward"] == 0),
    ([(0, b"DAF/SPK ")], lambda c: c["locidw"] == "DAF/SPK"),
    ([(0, b"DAF/XYZ\x20")], lambda c: c["locidw"] == "DAF/XYZ" and len(c["summaries"]) == 14),
    ([(0, b"DAF/    ")], lambda c: c["locidw"] == "DAF/"),
    ([(16 + SUMMARY_RECORD, f64(25.0))], lambda c: len(c["summaries"]) == 25),
    ([(16 + SUMMARY_RECORD, f64(-0.0))], lambda c: c["summaries"] == []),
    ([(8, u32(124)), (12, u32(2)), (16 + SUMMARY_RECORD, f64(1.0))],
     lambda c: [len(s["descriptor"]) for s in c["summaries"]] == [126]),
    ([(NAME_RECORD, b"  AB  C" + b" " * 33)], lambda c: c["summaries"][0]["name"] == b"AB  C"),
    ([(NAME_RECORD, b" \x00AB\x00 " + b" " * 34)], lambda c: c["summaries"][0]["name"] == b"\x00AB\x00"),
    ([(NAME_RECORD, b" " * 40)], lambda c: c["summaries"][0]["name"] == b""),
])
def test_catalog_edge_cases(tmp_copy, patches, check):
    path = patched(tmp_copy(DE430), *patches)
    assert check(native.read_daf_catalog(str(path)))


def test_catalog_names_are_raw_bytes_but_words_are_utf8(tmp_copy):
    path = patched(tmp_copy(DE430), (NAME_RECORD, b"\xff\xfe" + b" " * 38))
    assert native.read_daf_catalog(str(path))["summaries"][0]["name"] == b"\xff\xfe"
    patched(path, (0, b"DAF/\xff\xfe  "))
    with pytest.raises(UnicodeDecodeError):
        native.read_daf_catalog(str(path))


def test_catalog_of_a_big_endian_old_file_ignores_the_marker(forms):
    catalog = native.read_daf_catalog(str(forms[DE430]["NAIF/DAF BIG-IEEE"]))
    assert (catalog["locidw"], catalog["locfmt"], catalog["little_endian"]) == ("NAIF/DAF", "BIG-IEEE", False)
    assert catalog["summaries"] == native.read_daf_catalog(str(DATA / DE430))["summaries"]


# -- bad input, run under an address-space limit --------------------------------------------

RUNNER = textwrap.dedent("""
    import json, os, resource, sys
    # A sanitizer runtime (address or thread) reserves terabytes of shadow memory, so under it
    # the limit cannot be set; its allocator reports an oversized allocation itself there.
    if not os.environ.get("TOVRA_SANITIZER"):
        limit = 1 << 30
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    import _tovra_native as native
    results = []
    for name, args in json.load(sys.stdin):
        try:
            getattr(native, name)(*args)
            results.append(["ok", ""])
        except BaseException as e:
            results.append([type(e).__name__, str(e)])
    json.dump(results, sys.stdout)
""")

T13_SPAN = 7 * 12 + 1  # the type-13 fixture: 12 states, no directory word


def bad_cases(tmp_path, type13_kernel):
    """(id, path, function, arguments after the path, exception, message) for crafted files."""
    de430 = DATA / DE430
    size = de430.stat().st_size
    counter = iter(range(1000))

    def copy(source=de430):
        return shutil.copyfile(source, tmp_path / f"bad{next(counter)}.bsp")

    def cut(n, source=de430):
        path = copy(source)
        kt.truncate(path, n)
        return path

    def words(*patches, source=de430):
        path = copy(source)
        for address, value in patches:
            kt.patch_word(path, address, value)
        return path

    def raw(*patches, source=de430):
        return patched(copy(source), *patches)

    def looped():
        # DE441's chain has two summary records (62, then 71): point the second back to the first.
        path = copy(DATA / "de441-1969.bsp")
        kt.patch_f64(path, 70 * 1024, 62.0)
        return path

    t13 = type13_kernel
    t13_start = native.read_daf_catalog(str(t13))["summaries"][0]["descriptor"][-2]
    t13_end = t13_start + T13_SPAN
    cat, cheb, t13r, load = ("read_daf_catalog", "read_spk_chebyshev_segment_payload",
                             "read_spk_type13_segment_payload", "load_spk_segment_evaluator")
    read_full, control = "failed to read full DAF record", "invalid DAF summary record control values"
    sizing, t13_sizing = "invalid SPK record sizing in segment payload", "invalid SPK type 13 payload sizing"
    coverage_msg = "SPK descriptor coverage is invalid"
    so = SUMMARY_RECORD  # first summary of DE430 at so + 24: doubles at +24, +32, integers from +40
    return [
        # truncated at every structural boundary
        ("empty file", cut(0), cat, [], "RuntimeError", read_full),
        ("half a file record", cut(512), cat, [], "RuntimeError", read_full),
        ("file record only", cut(1024), cat, [], "RuntimeError", read_full),
        ("summary record without its name record", cut(4 * 1024), cat, [], "RuntimeError", read_full),
        ("name record cut short", cut(5 * 1024 - 8), cat, [], "RuntimeError", read_full),
        ("data cut inside a segment", cut(680 * 8), cheb, [641, 688, True, 2], "RuntimeError",
         "failed to read SPK segment metadata"),
        ("segment cut before its trailer", cut(690 * 8), load, [977, 1062, True, 2], "RuntimeError",
         "failed to read SPK segment metadata"),
        ("type-13 trailer cut", cut((t13_end - 1) * 8, t13), t13r, [t13_start, t13_end, True], "RuntimeError",
         "failed to read SPK type 13 trailer"),
        ("type-13 summary record cut", cut(2 * 1024 + 512, t13), cat, [], "RuntimeError", read_full),
        # identification and format
        ("fourth character not a slash", raw((0, b"DAF-SPK ")), cat, [], "RuntimeError",
         "file is not a recognized DAF kernel"),
        ("lower case", raw((0, b"daf/spk ")), cat, [], "RuntimeError", "file is not a recognized DAF kernel"),
        ("little-endian file marked big-endian", raw((88, b"BIG-IEEE")), cat, [], "RuntimeError",
         "DAF summary format does not fit in a summary record"),
        ("short word", raw((0, b"DAF     ")), cat, [], "RuntimeError", "file is not a recognized DAF kernel"),
        ("blank word", raw((0, b" " * 8)), cat, [], "RuntimeError", "file is not a recognized DAF kernel"),
        ("no slash", raw((0, b"DAFXSPK ")), cat, [], "RuntimeError", "file is not a recognized DAF kernel"),
        ("marker", raw((88, b"LTL-IEEX")), cat, [], "RuntimeError", "unsupported DAF format marker"),
        ("old word, ND 3", raw((0, b"NAIF/DAF"), (8, u32(3))), cat, [], "RuntimeError",
         "unable to determine endianness for NAIF/DAF file"),
        # summary format
        ("ND 0", raw((8, u32(0))), cat, [], "RuntimeError",
         "DAF summary format must contain double and integer components"),
        ("NI 0", raw((12, u32(0))), cat, [], "RuntimeError",
         "DAF summary format must contain double and integer components"),
        ("ND 125 NI 1", raw((8, u32(125)), (12, u32(1))), cat, [], "RuntimeError",
         "DAF summary format does not fit in a summary record"),
        ("ND 2^32-1", raw((8, u32(0xFFFFFFFF)), (12, u32(0xFFFFFFFF))), cat, [], "RuntimeError",
         "DAF summary format does not fit in a summary record"),
        # control words
        ("NSUM 26", raw((so + 16, f64(26.0))), cat, [], "RuntimeError", control),
        ("NSUM 2.5", raw((so + 16, f64(2.5))), cat, [], "RuntimeError", control),
        ("NSUM NaN", raw((so + 16, f64(math.nan))), cat, [], "RuntimeError", control),
        ("NSUM -1", raw((so + 16, f64(-1.0))), cat, [], "RuntimeError", control),
        ("NSUM huge", raw((so + 16, f64(1e300))), cat, [], "RuntimeError", control),
        ("NEXT NaN", raw((so, f64(math.nan))), cat, [], "RuntimeError", control),
        ("NEXT inf", raw((so, f64(math.inf))), cat, [], "RuntimeError", control),
        ("NEXT 2^32", raw((so, f64(4294967296.0))), cat, [], "RuntimeError", control),
        ("NEXT 1.5", raw((so, f64(1.5))), cat, [], "RuntimeError", control),
        ("NEXT -4", raw((so, f64(-4.0))), cat, [], "RuntimeError", control),
        ("NEXT past the end", raw((so, f64(4294967295.0))), cat, [], "RuntimeError", read_full),
        ("NEXT to the next record", raw((so, f64(100.0))), cat, [], "RuntimeError", read_full),
        ("FWARD past the end", raw((76, u32(size // 1024 + 1))), cat, [], "RuntimeError", read_full),
        ("FWARD 2^32-1", raw((76, u32(0xFFFFFFFF))), cat, [], "RuntimeError", read_full),
        ("self-looping chain", raw((so, f64(4.0))), cat, [], "RuntimeError",
         "DAF summary record chain is cyclic or unbounded"),
        ("chain back to its start", looped(), cat, [], "RuntimeError",
         "DAF summary record chain is cyclic or unbounded"),
        # Chebyshev trailer words
        ("RSIZE 2", words((688 - 1, 2.0)), cheb, [641, 688, True, 2], "RuntimeError", sizing),
        ("RSIZE NaN", words((688 - 1, math.nan)), cheb, [641, 688, True, 2], "RuntimeError", sizing),
        ("RSIZE inf", words((688 - 1, math.inf)), cheb, [641, 688, True, 2], "RuntimeError", sizing),
        ("RSIZE 2^31", words((688 - 1, 2147483648.0)), cheb, [641, 688, True, 2], "RuntimeError", sizing),
        ("RSIZE -1e300", words((688 - 1, -1e300)), cheb, [641, 688, True, 2], "RuntimeError", sizing),
        ("RSIZE 4", words((688 - 1, 4.0)), cheb, [641, 688, True, 2], "RuntimeError",
         "invalid SPK coefficient count in segment payload"),
        ("RSIZE 7 for type 3", words((688 - 1, 7.0)), cheb, [641, 688, True, 3], "RuntimeError",
         "invalid SPK coefficient count in segment payload"),
        ("N 0.5", words((688, 0.5)), cheb, [641, 688, True, 2], "RuntimeError", sizing),
        ("N NaN", words((688, math.nan)), cheb, [641, 688, True, 2], "RuntimeError", sizing),
        ("N 1e300", words((688, 1e300)), cheb, [641, 688, True, 2], "RuntimeError", sizing),
        ("N past the end of the file", words((688, 1000.0)), cheb, [641, 688, True, 2], "RuntimeError",
         "failed to read SPK coefficient payload"),
        # 2^62 words exceed what a vector can hold: the vector's own length error (its text is
        # the standard library's).
        ("N·RSIZE of 2^62 words", words((688 - 1, 2147483647.0), (688, 2147483647.0)), cheb,
         [641, 688, True, 2], "ValueError", None),
        ("N·RSIZE just past the end", words((688, float((size // 8 - 640) // 44 + 1))), cheb,
         [641, 688, True, 2], "RuntimeError", "failed to read SPK coefficient payload"),
        ("N 2^31-1", words((688, 2147483647.0)), load, [641, 688, True, 2], "RuntimeError",
         "failed to read SPK coefficient payload"),
        ("INTLEN 0", words((688 - 2, 0.0)), load, [641, 688, True, 2], "ValueError",
         "SpkSegmentEvaluator: init and interval must be finite with interval > 0"),
        ("INIT NaN", words((688 - 3, math.nan)), load, [641, 688, True, 2], "ValueError",
         "SpkSegmentEvaluator: init and interval must be finite with interval > 0"),
        ("coefficient inf", words((650, math.inf)), load, [641, 688, True, 2], "ValueError",
         "SpkSegmentEvaluator: coefficients must be finite"),
        # addresses
        ("end_i past the end", copy(), cheb, [641, size // 8 + 1, True, 2], "RuntimeError",
         "failed to read SPK segment metadata"),
        ("end_i 3", copy(), cheb, [1, 3, True, 2], "RuntimeError", "failed to seek SPK segment metadata"),
        ("end_i negative", copy(), cheb, [1, -5, True, 2], "RuntimeError", "failed to seek SPK segment metadata"),
        ("start_i 0", copy(), cheb, [0, 688, True, 2], "RuntimeError", "failed to seek SPK coefficient payload"),
        ("start_i negative", copy(), cheb, [-2147483648, 688, True, 2], "RuntimeError",
         "failed to seek SPK coefficient payload"),
        ("start_i past the end", copy(), cheb, [size // 8, 688, True, 2], "RuntimeError",
         "failed to read SPK coefficient payload"),
        ("type 13 to the Chebyshev reader", copy(), cheb, [641, 688, True, 13], "RuntimeError",
         "only SPK type 2 and type 3 payloads are supported"),
        ("missing file", tmp_path / "absent.bsp", cheb, [641, 688, True, 2], "RuntimeError",
         "unable to open DAF file"),
        ("missing file, catalog", tmp_path / "absent.bsp", cat, [], "RuntimeError", "unable to open DAF file"),
        ("wrong data type", copy(), load, [641, 688, True, 3], "ValueError",
         "SPK segment payload has no matching descriptor coverage"),
        ("PCK summaries carry no SPK fields", copy(DATA / KERNELS[3]), load, [641, 221284, True, 2],
         "ValueError", "SPK segment payload has no matching descriptor coverage"),
        ("coverage reversed", raw((so + 24, f64(478958400.0 + 1.0))), load, [641, 688, True, 2], "ValueError",
         coverage_msg),
        ("coverage NaN", raw((so + 32, f64(math.nan))), load, [641, 688, True, 2], "ValueError", coverage_msg),
        ("coverage inf", raw((so + 24, f64(-math.inf))), load, [641, 688, True, 2], "ValueError", coverage_msg),
        # type-13 trailer words
        ("type-13 window 0", words((t13_end - 1, -1.0), source=t13), t13r, [t13_start, t13_end, True],
         "RuntimeError", t13_sizing),
        ("type-13 window NaN", words((t13_end - 1, math.nan), source=t13), t13r, [t13_start, t13_end, True],
         "RuntimeError", t13_sizing),
        ("type-13 window huge", words((t13_end - 1, 1e300), source=t13), t13r, [t13_start, t13_end, True],
         "RuntimeError", t13_sizing),
        ("type-13 window above N", words((t13_end - 1, 12.0), source=t13), load,
         [t13_start, t13_end, True, 13], "ValueError", "SpkSegmentEvaluator: window must be in [1, epoch_count]"),
        ("type-13 window 2^31", words((t13_end - 1, 2147483647.0), source=t13), load,
         [t13_start, t13_end, True, 13], "ValueError", "SpkSegmentEvaluator: window must be in [1, epoch_count]"),
        ("type-13 N 0", words((t13_end, 0.0), source=t13), t13r, [t13_start, t13_end, True], "RuntimeError",
         t13_sizing),
        ("type-13 N NaN", words((t13_end, math.nan), source=t13), t13r, [t13_start, t13_end, True],
         "RuntimeError", t13_sizing),
        ("type-13 N -inf", words((t13_end, -math.inf), source=t13), t13r, [t13_start, t13_end, True],
         "RuntimeError", t13_sizing),
        ("type-13 N 2^31-1", words((t13_end, 2147483647.0), source=t13), t13r, [t13_start, t13_end, True],
         "RuntimeError", "SPK type 13 payload length does not match descriptor bounds"),
        ("type-13 N 13", words((t13_end, 13.0), source=t13), t13r, [t13_start, t13_end, True],
         "RuntimeError", "SPK type 13 payload length does not match descriptor bounds"),
        ("type-13 unsorted epochs", words((t13_start + 72 + 3, 0.0), source=t13), load,
         [t13_start, t13_end, True, 13], "ValueError",
         "SpkSegmentEvaluator: epochs must be finite and strictly increasing"),
        ("type-13 NaN state", words((t13_start + 1, math.nan), source=t13), load,
         [t13_start, t13_end, True, 13], "ValueError", "SpkSegmentEvaluator: states must be finite"),
        ("type-13 end_i past the end", copy(t13), t13r, [2147483647 - T13_SPAN, 2147483647, True],
         "RuntimeError", "failed to read SPK type 13 trailer"),
        ("type-13 end_i 1", copy(t13), t13r, [1 - T13_SPAN, 1, True], "RuntimeError",
         "failed to seek SPK type 13 trailer"),
        # N = 200 claims 1402 words ending at end_i: the block would start before the file.
        ("type-13 start_i before the file", words((t13_end, 200.0), source=t13), t13r,
         [t13_end - 1402, t13_end, True], "RuntimeError", "failed to seek SPK type 13 payload"),
        ("type-13 with the wrong byte order", copy(t13), t13r, [t13_start, t13_end, False], "RuntimeError",
         t13_sizing),
    ]


def test_bad_input_table(tmp_path, type13_kernel):
    cases = bad_cases(tmp_path, type13_kernel)
    calls = [[function, [str(path)] + args] for _, path, function, args, _, _ in cases]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(pathlib.Path(native.__file__).parent)]
                                                      + sys.path))
    run = subprocess.run([sys.executable, "-c", RUNNER], input=json.dumps(calls), capture_output=True,
                         text=True, timeout=120, env=env)
    assert run.returncode == 0, run.stderr
    results = json.loads(run.stdout)
    wrong = []
    for (name, _, _, _, kind, message), (got_kind, got_message) in zip(cases, results):
        if got_kind != kind or (message is not None and got_message != message):
            wrong.append((name, kind, message, got_kind, got_message))
    assert not wrong


@pytest.mark.parametrize("opener, kernel", [
    (lambda path: native.read_daf_catalog(path), DE430),
    (lambda path: native.read_spk_chebyshev_segment_payload(path, 641, 688, True, 2), DE430),
    (lambda path: native.open_spk_kernel(path), DE430),
    (lambda path: native.open_pck_kernel(path), "moon_pa_de421_1900-2050.bpc"),
])
def test_a_path_with_an_embedded_nul_opens_nothing(opener, kernel):
    # The platform would read only the text before the NUL and open that real kernel instead.
    path = str(DATA / kernel)
    opener(path)
    with pytest.raises(RuntimeError, match="^unable to open DAF file$"):
        opener(path + "\x00.ignored")
