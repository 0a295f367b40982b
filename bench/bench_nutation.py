"""Nutation: our nutation_2000a against ERFA's nut06a (pyerfa), per epoch, in one process.

Rows: cold (every call a new date, so the per-thread ring always misses) and ring hit (one date
over and over). Prints ours, the peer's, and peer/ours (above 1: we are faster). For people,
not for CI. The native literal-versus-indexed cost without the interpreter is in
nutation_native (bench/nutation_native.cpp).

    PYTHONPATH=build/dev-NAME .venv/bin/python bench/bench_nutation.py
"""

import argparse
import pathlib
import sys

import erfa
import numpy as np

import _tovra_native as native
from timing import best_time  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import tovra_tables  # noqa: E402


def row(label, ours, peer, unit="us"):
    print(f"  {label:<40} {ours * 1e6:9.3f} {peer * 1e6:9.3f} {unit}   {peer / ours:6.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=5000)
    args = parser.parse_args()
    tovra_tables.register_nutation_2000a(native)
    rng = np.random.default_rng(1)
    epochs = [float(x) for x in 2451545.0 + rng.uniform(-36525.0, 36525.0, args.calls)]
    nut = native.nutation_2000a
    nut06a = erfa.nut06a

    def ours_cold():
        for jd in epochs:
            nut(jd)

    def peer_cold():
        for jd in epochs:
            nut06a(jd, 0.0)

    one = epochs[0]

    def ours_hit():
        for _ in epochs:
            nut(one)

    def peer_same():
        for _ in epochs:
            nut06a(one, 0.0)

    n = len(epochs)
    print(f"nutation per call ({n} calls, best of 5)      ours      peer          peer/ours")
    row("cold: a new date every call", best_time(ours_cold) / n, best_time(peer_cold) / n)
    row("one date again (our ring hit)", best_time(ours_hit) / n, best_time(peer_same) / n)
    array = np.array(epochs)
    peer_vector = best_time(lambda: nut06a(array, 0.0)) / n
    print(f"  nut06a vectorised over the {n} dates: {peer_vector * 1e6:.3f} us per date")


if __name__ == "__main__":
    main()
