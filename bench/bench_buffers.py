"""Columns of floats from numpy float64 arrays against the same columns as Python lists, and the
peer's call on the arrays: the smoothing spline (10^5 knots; scipy's make_smoothing_spline), the
spherical coordinates of 10^6 points (numpy's hypot, arctan2 and arcsin) and bulk Chebyshev
evaluation of 10^5 requests over 1,000 records of three 13-coefficient series (numpy's chebval,
as in bench_chebyshev.py); also the clearance scanner's construction from 10^5 epochs and shadow
rows, which has no peer. The spline and the scanner are timed as constructed, without reading
anything back.

Each row prints ours from lists and ours from arrays (medians of calls taken in turns), the
peer's time (best of as many), lists/arrays (at least 1: the arrays are read no slower than the
lists) and peer/ours from arrays (above 1: we are faster); our results from arrays and from
lists are checked to be the same, bit for bit. For people, not for CI.

    PYTHONPATH=build/dev-NAME .venv/bin/python bench/bench_buffers.py [--repeat N]
"""

import argparse
import os
import pathlib
import statistics
import struct
import sys

# BLAS worker threads spinning after a matrix call would compete with both timings.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from scipy.interpolate import make_smoothing_spline  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import _tovra_native as native  # noqa: E402
from bench_chebyshev import numpy_bulk  # noqa: E402
from timing import best_time  # noqa: E402


def bits(result):
    """Every float of a result as its eight bytes, so that NaN payloads and zero signs count."""
    if isinstance(result, float):
        return struct.pack("<d", result)
    if isinstance(result, (list, tuple)):
        return [bits(r) for r in result]
    return result


def spline(x, y):
    return native.CubicSmoothingSpline(x, y, 1.0)


def fit_of(s):
    return s.get_knots(), s.get_y_hat(), s.get_M()


def numpy_spherical(x, y, z):
    r = np.sqrt(x * x + y * y + z * z)
    return np.degrees(np.arctan2(y, x)) % 360.0, np.degrees(np.arcsin(z / r)), r


def scan_setup(epochs, rows):
    return native.PenumbralClearanceScanner(epochs, rows)


def scan_of(scanner):
    witness = [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, -1e12, 0.0]
    return scanner.size, scanner.scan([1000.0, 0.0, 0.0], 2451600.0, witness).local_maximum_brackets


def cases(rng):
    x = np.sort(rng.uniform(-1.0, 1.0, 100_000))
    y = rng.uniform(-1.0, 1.0, 100_000)
    yield ("CubicSmoothingSpline, 10^5 knots", spline, (x, y),
           lambda: make_smoothing_spline(x, y, lam=1.0), fit_of)

    p = rng.normal(size=(3, 1_000_000)) * 1737.4
    px, py, pz = (np.ascontiguousarray(c) for c in p)
    yield ("cartesian_to_spherical_bulk, 10^6", native.cartesian_to_spherical_bulk, (px, py, pz),
           lambda: numpy_spherical(px, py, pz), None)

    series = rng.uniform(-1.0, 1.0, (1000, 3, 13))
    indices = rng.integers(0, 1000, 100_000)
    s_values = rng.uniform(-1.0, 1.0, 100_000)
    scales = rng.uniform(0.5, 2.0, 100_000)

    def bulk(s, v, d, i=indices.tolist()):
        return native.spk_chebyshev_series_bulk_evaluate(s, i, v, d, True)

    yield ("spk_chebyshev_series_bulk_evaluate, 10^5", bulk, (series, s_values, scales),
           lambda: numpy_bulk(series, indices, s_values, scales, True), None)

    epochs = np.linspace(2451545.0, 2451645.0, 100_000)
    rows = np.tile([0.0, 0.0, 0.0, 1.0, 0.0, 0.0, -1e12, 0.0], (100_000, 1))
    rows[:, 0] = rng.uniform(-1.0, 1.0, 100_000)
    yield ("PenumbralClearanceScanner, 10^5 rows", scan_setup, (epochs, rows), None, scan_of)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=15)
    args = parser.parse_args()
    print(f"  {'call':<42} {'lists':>9} {'arrays':>9} {'peer':>9}      lists/arrays  peer/arrays")
    for label, call, arrays, peer, result_of in cases(np.random.default_rng(20240601)):
        lists = [a.tolist() for a in arrays]
        result_of = result_of or (lambda r: r)
        same = bits(result_of(call(*arrays))) == bits(result_of(call(*lists)))
        # Taken in turns, so that both see the machine alike, and the median of each: a single
        # call can come out far faster than all others (the spline's first fit from lists does),
        # which would make a best time compare an accident.
        runs = [(best_time(lambda: call(*lists), 1), best_time(lambda: call(*arrays), 1))
                for _ in range(args.repeat)]
        from_lists = statistics.median(r[0] for r in runs)
        from_arrays = statistics.median(r[1] for r in runs)
        peer_time = best_time(peer, args.repeat) if peer else float("nan")
        peer_text = f"{peer_time * 1e3:9.1f}" if peer else f"{'-':>9}"
        ratio = f"{peer_time / from_arrays:11.2f}x" if peer else f"{'-':>12}"
        print(f"  {label:<42} {from_lists * 1e3:9.2f} {from_arrays * 1e3:9.2f} {peer_text} ms"
              f"  {from_lists / from_arrays:10.2f}x {ratio}{'' if same else '  RESULTS DIFFER'}")


if __name__ == "__main__":
    main()
