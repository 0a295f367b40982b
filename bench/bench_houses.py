"""Local angles and house cusps at the Python level: ns per call of our functions, beside the
Swiss Ephemeris' houses_armc (pyswisseph) on the same charts. No ratio target here: the call
overhead alone is comparable to the peer's native time (see bench/houses_native for the native
comparison). For people, not for CI.

    PYTHONPATH=build/dev-NAME .venv/bin/python bench/bench_houses.py [--charts 2000]
"""

import argparse
import pathlib
import random
import sys

import swisseph as swe

import _tovra_native as native
from timing import best_time


def best_ns_per_call(run, calls):
    return best_time(run, 7) * 1e9 / calls


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--charts", type=int, default=2000)
    args = parser.parse_args()
    rng = random.Random(5)
    charts = [(rng.uniform(0, 360), rng.uniform(-60, 60), rng.uniform(23.0, 23.6)) for _ in range(args.charts)]
    with_angles = [(a, l, e, native.asc_from_armc(a, e, l), native.mc_from_armc(a, e)) for a, l, e in charts]
    n = len(charts)
    print(f"ns per call over {n} charts (best of 7)")
    for name, fn in [("mc_from_armc", lambda: [native.mc_from_armc(a, e) for a, l, e in charts]),
                     ("asc_from_armc", lambda: [native.asc_from_armc(a, e, l) for a, l, e in charts]),
                     ("vertex_from_armc", lambda: [native.vertex_from_armc(a, e, l) for a, l, e in charts]),
                     ("east_point_from_armc", lambda: [native.east_point_from_armc(a, e) for a, l, e in charts])]:
        print(f"  {name:<28} {best_ns_per_call(fn, n):8.0f}")
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
    import tovra_tables

    tovra_tables.register_nutation_2000a(native)
    # Distinct dates: each call computes its nutation (the per-thread ring holds eight).
    jds = [2451545.0 + k * 3.7 for k in range(n)]
    fn = lambda: [native.reduce_local_angles(jd, jd + 0.0008, 51.5, -0.1) for jd in jds]  # noqa: E731
    print(f"  {'reduce_local_angles':<28} {best_ns_per_call(fn, n):8.0f}")
    print(f"  {'system':<28} {'ours':>8} {'peer':>8}   (peer: swe.houses_armc)")
    for system in "EWOCRKP":
        code = system.encode()
        ours = best_ns_per_call(
            lambda: [native.calculate_houses_cusps(a, e, l, s, m, system) for a, l, e, s, m in with_angles], n)
        peer = best_ns_per_call(lambda: [swe.houses_armc(a, l, e, code) for a, l, e in charts], n)
        print(f"  calculate_houses_cusps {system:<5} {ours:8.0f} {peer:8.0f}")


if __name__ == "__main__":
    main()
