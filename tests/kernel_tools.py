"""Test helpers for NAIF DAF kernels: variants of real files, type-13 writers, patches, SPICE.

Nothing here is the reader under test: the layout walk below is a short independent reading
of the DAF format used only to rewrite files, and every rewritten file is checked against
jplephem by the tests that use it.
"""

import contextlib
import json
import os
import pathlib
import socket
import struct
import subprocess
import sys
import tempfile
import textwrap

import numpy as np
import spiceypy

import _tovra_native as native

RECORD = 1024
J2000_JD = 2451545.0
DAY_S = 86400.0


# -- layout ---------------------------------------------------------------------------------


def file_order(data):
    """'<' or '>' for the byte order of a DAF file's contents."""
    if data[:8] == b"NAIF/DAF":
        return "<" if data[8:12] == b"\x02\x00\x00\x00" else ">"
    return {b"LTL-IEEE": "<", b"BIG-IEEE": ">"}[bytes(data[88:96])]


def layout(data):
    """The summary chain of a DAF file.

    Returns (order, nd, ni, records, summaries): `records` the byte offsets of the summary
    records in chain order; `summaries` one dict per summary with its byte `offset`, its
    `doubles` and `integers`, and the byte offset of its `name` field.
    """
    order = file_order(data)
    nd, ni = struct.unpack_from(order + "II", data, 8)
    (fward,) = struct.unpack_from(order + "I", data, 76)
    size = 8 * (nd + (ni + 1) // 2)
    records, summaries = [], []
    record = fward
    while record:
        base = (record - 1) * RECORD
        records.append(base)
        nxt, _prev, nsum = struct.unpack_from(order + "ddd", data, base)
        for i in range(int(nsum)):
            offset = base + 24 + i * size
            summaries.append({
                "offset": offset,
                "name": base + RECORD + i * size,
                "doubles": struct.unpack_from(order + "d" * nd, data, offset),
                "integers": struct.unpack_from(order + "i" * ni, data, offset + 8 * nd),
            })
        record = int(nxt)
    return order, nd, ni, records, summaries


def spk_summaries(path):
    """(start_et, end_et, target, center, frame, data_type, start_i, end_i) per SPK summary."""
    _, nd, ni, _, summaries = layout(pathlib.Path(path).read_bytes())
    assert (nd, ni) == (2, 6)
    return [tuple(s["doubles"]) + tuple(s["integers"]) for s in summaries]


# -- variants of real files -----------------------------------------------------------------


def _swap(data, offset, fmt):
    values = struct.unpack_from("<" + fmt, data, offset)
    struct.pack_into(">" + fmt, data, offset, *values)


def to_big_endian(source, target):
    """Rewrite a little-endian DAF file as a BIG-IEEE one: every number swapped, text kept."""
    data = bytearray(pathlib.Path(source).read_bytes())
    order, nd, ni, records, summaries = layout(data)
    assert order == "<"
    for offset in (8, 12, 76, 80, 84):
        _swap(data, offset, "I")
    if data[:4] == b"DAF/":
        data[88:96] = b"BIG-IEEE"
    for base in records:
        _swap(data, base, "ddd")
    for s in summaries:
        _swap(data, s["offset"], "d" * nd)
        _swap(data, s["offset"] + 8 * nd, "i" * ni)
        # The last two integers of every summary are its array's first and last word.
        first, last = s["integers"][-2:]
        _swap(data, (first - 1) * 8, "d" * (last - first + 1))
    pathlib.Path(target).write_bytes(bytes(data))
    return target


def to_naif_daf(source, target):
    """Rewrite a DAF file with the old identification "NAIF/DAF", which has no format marker
    (bytes 88-95 are overwritten with zeros to show that nothing reads them)."""
    data = bytearray(pathlib.Path(source).read_bytes())
    data[:8] = b"NAIF/DAF"
    data[88:96] = bytes(8)
    pathlib.Path(target).write_bytes(bytes(data))
    return target


def variants(source, directory):
    """The file itself and its BIG-IEEE, NAIF/DAF and big-endian NAIF/DAF rewrites."""
    directory = pathlib.Path(directory)
    stem = pathlib.Path(source).name
    big = to_big_endian(source, directory / f"big-{stem}")
    return {
        "LTL-IEEE": pathlib.Path(source),
        "BIG-IEEE": big,
        "NAIF/DAF": to_naif_daf(source, directory / f"naif-{stem}"),
        "NAIF/DAF BIG-IEEE": to_naif_daf(big, directory / f"naif-big-{stem}"),
    }


# -- patches of copies ----------------------------------------------------------------------


def patch_bytes(path, offset, payload):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(payload)


def patch_f64(path, offset, value, order="<"):
    patch_bytes(path, offset, struct.pack(order + "d", value))


def patch_u32(path, offset, value, order="<"):
    patch_bytes(path, offset, struct.pack(order + "I", value))


def patch_i32(path, offset, value, order="<"):
    patch_bytes(path, offset, struct.pack(order + "i", value))


def word_offset(address):
    """Byte offset of DAF word `address` (words count from 1)."""
    return (address - 1) * 8


def patch_word(path, address, value, order="<"):
    patch_f64(path, word_offset(address), value, order)


def truncate(path, size):
    with open(path, "r+b") as f:
        f.truncate(size)


# -- SPICE ----------------------------------------------------------------------------------


@contextlib.contextmanager
def spice_segments(path):
    """Yields (handle, [(summary doubles, summary integers, packed descriptor), ...]) in file
    order, for spiceypy.spkpvn; closes the file afterwards.

    SPICE reads only whole 1024-byte records, and the excerpts in tests/data end inside their
    last record: such a file is handed to SPICE as a copy padded with zeros (segments unchanged).
    """
    data = pathlib.Path(path).read_bytes()
    with contextlib.ExitStack() as stack:
        if len(data) % RECORD:
            directory = pathlib.Path(stack.enter_context(tempfile.TemporaryDirectory()))
            path = directory / pathlib.Path(path).name
            path.write_bytes(data + bytes(-len(data) % RECORD))
        yield from _spice_open(path)


def _spice_open(path):
    handle = spiceypy.dafopr(str(path))
    try:
        spiceypy.dafbfs(handle)
        found = []
        while spiceypy.daffna():
            packed = spiceypy.dafgs(5)
            doubles, integers = spiceypy.dafus(packed, 2, 6)
            found.append((tuple(doubles), tuple(int(i) for i in integers), np.array(packed)))
        yield handle, found
    finally:
        spiceypy.dafcls(handle)


def spice_state(handle, descriptor, et):
    """Position (km) and velocity (km/s) of one segment at `et`, from SPICE's own reader."""
    _ref, state, _center = spiceypy.spkpvn(handle, descriptor, et)
    return np.array(state[:3]), np.array(state[3:])


def et_of_jd(jd):
    """Seconds past J2000 as the evaluator forms them from a single Julian day."""
    return (jd - J2000_JD) * DAY_S


def jd_of_et(et):
    return et / DAY_S + J2000_JD


def write_type13(path, segments, comment="type 13 test kernel"):
    """Write an SPK file of type-13 segments with SPICE's own writer.

    Each segment is a dict with `epochs` (seconds past J2000, increasing), `states` (N rows of
    x, y, z in km and vx, vy, vz in km/s), `degree` (odd: the window holds (degree + 1) / 2
    states) and optionally `body`, `center`, `frame`, `first`, `last`, `name`.
    """
    path = pathlib.Path(path)
    if path.exists():
        path.unlink()
    handle = spiceypy.spkopn(str(path), comment[:60], 0)
    try:
        for seg in segments:
            epochs = np.asarray(seg["epochs"], dtype=float)
            states = np.asarray(seg["states"], dtype=float)
            spiceypy.spkw13(
                handle, seg.get("body", 499), seg.get("center", 0), seg.get("frame", "J2000"),
                float(seg.get("first", epochs[0])), float(seg.get("last", epochs[-1])),
                seg.get("name", "type 13"), int(seg["degree"]), len(epochs), states, epochs)
    finally:
        spiceypy.spkcls(handle)
    return path


def sample_states(path, target, ets):
    """States of the first segment of `target` in a real kernel at the given seconds past J2000,
    from SPICE's reader: an (N, 6) array in km and km/s."""
    with spice_segments(path) as (handle, found):
        descriptor = next(d for dbl, ints, d in found if ints[0] == target)
        return np.array([np.concatenate(spice_state(handle, descriptor, et)) for et in ets])


def write_chebyshev(path, data_type, init, intlen, records, first=None, last=None, body=499, center=0,
                    frame="J2000", comment="Chebyshev test kernel"):
    """Write one SPK type-2 or type-3 segment with SPICE's own writer.

    `records` is a sequence of records, each a sequence of 3 (type 2) or 6 (type 3) series of
    equal length, lowest degree first; record r covers seconds past J2000
    [init + r·intlen, init + (r + 1)·intlen]. The coverage defaults to all records.
    """
    path = pathlib.Path(path)
    if path.exists():
        path.unlink()
    records = np.asarray(records, dtype=float)
    count, _series, length = records.shape
    first = init if first is None else first
    last = init + count * intlen if last is None else last
    writer = {2: spiceypy.spkw02, 3: spiceypy.spkw03}[data_type]
    handle = spiceypy.spkopn(str(path), comment[:60], 0)
    try:
        writer(handle, body, center, frame, float(first), float(last), f"type {data_type}",
               float(intlen), count, length - 1, records.ravel(), float(init))
    finally:
        spiceypy.spkcls(handle)
    return path


# -- calls in a child interpreter -----------------------------------------------------------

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


def run_script(script, stdin="", timeout=120):
    """The standard output of `script` run by a fresh interpreter that imports the module under
    test; one that never ends fails the test after `timeout` seconds instead of hanging the
    suite."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(pathlib.Path(native.__file__).parent)] + sys.path))
    run = subprocess.run([sys.executable, "-c", script], input=stdin, capture_output=True, text=True,
                         timeout=timeout, env=env)
    assert run.returncode == 0, run.stderr
    return run.stdout


def run_in_child(calls, timeout=120):
    """[exception name or "ok", message] for each [function name, arguments] call, made in order
    by a fresh interpreter with 1 GiB of address space, so that a call that exhausts memory
    fails alone."""
    return json.loads(run_script(RUNNER, json.dumps(calls), timeout))


# -- paths that name no regular file ----------------------------------------------------------


@contextlib.contextmanager
def not_regular_files():
    """Yields [(what the path names, path), ...]: a FIFO with no writer, a link to it, a
    directory, a bound Unix socket and the endless and the empty character device. The socket
    lives in a short temporary directory: its path must fit a socket address."""
    with tempfile.TemporaryDirectory() as name, socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        directory = pathlib.Path(name)
        os.mkfifo(directory / "fifo")
        (directory / "fifo-link").symlink_to(directory / "fifo")
        (directory / "dir").mkdir()
        sock.bind(str(directory / "sock"))
        yield [("a FIFO", directory / "fifo"), ("a FIFO", directory / "fifo-link"),
               ("a directory", directory / "dir"), ("a socket", directory / "sock"),
               ("a character device", pathlib.Path("/dev/zero")), ("a character device", pathlib.Path("/dev/null"))]
