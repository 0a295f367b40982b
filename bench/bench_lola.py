"""LolaPointCloud.project_max_radius_per_pa_bin against the numpy reference in
lola_numpy_reference.py, on the same synthetic cloud (a sphere with relief, the observer on a
random axis), both from arrays already in memory (ours: the cloud built once, outside the timing).
Prints ns per point for ours, numpy, and numpy/ours (above 1: we are faster), and checks that
both give the same bins, points and radii (radii to 1e-12 relative: numpy's vector hypot and
atan2 may differ from libm's in the last bits). For people, not for CI.

    PYTHONPATH=build/dev-NAME .venv/bin/python bench/bench_lola.py [--sizes 1000000 10000000]
"""

import argparse
import os
import pathlib
import sys

# BLAS worker threads spinning after a matrix call would compete with both timings.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import lola_numpy_reference as ref  # noqa: E402

import _tovra_native as native  # noqa: E402
from timing import best_time_and_result  # noqa: E402


def sky_basis(rng):
    o = rng.normal(size=3)
    o /= np.sqrt((o[0] * o[0] + o[1] * o[1]) + o[2] * o[2])
    e = np.cross([0.0, 0.0, 1.0], o)
    e /= np.linalg.norm(e)
    n = np.cross(o, e)
    n /= np.linalg.norm(n)
    return o, e, n


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[1_000_000, 10_000_000])
    parser.add_argument("--bins", type=int, nargs="+", default=[3600, 262144])
    args = parser.parse_args()
    rng = np.random.default_rng(1)
    o, e, n = sky_basis(rng)
    vo, ve, vn = (native.Vec3(*map(float, v)) for v in (o, e, n))
    print(f"  {'points':>9} {'bins':>7} {'D km':>9} {'ours ns/pt':>11} {'numpy ns/pt':>12}  numpy/ours")
    for size in args.sizes:
        v = rng.normal(size=(3, size))
        v *= (1737.4 + rng.uniform(-10.0, 10.0, size)) / np.sqrt((v * v).sum(axis=0))
        x, y, z = (np.ascontiguousarray(c) for c in v)
        cloud = native.LolaPointCloud(x, y, z)
        repeat = 5 if size <= 1_000_000 else 2
        for bins in args.bins:
            width = 360.0 / bins
            for distance in (np.inf, 384400.0):
                t_ours, ours = best_time_and_result(lambda: cloud.project_max_radius_per_pa_bin(
                    vo, ve, vn, 0.0, 360.0, width, float(distance)), repeat)
                t_ref, theirs = best_time_and_result(lambda: ref.max_radius_per_pa_bin(
                    x, y, z, o, e, n, 0.0, 360.0, width, distance), repeat)
                same = (ours.bin_indices == theirs[0].tolist() and ours.point_indices == theirs[3].tolist()
                        and np.allclose(ours.radii_km, theirs[2], rtol=1e-12, atol=0.0)
                        and ours.admitted_source_point_count == theirs[4])
                label = "inf" if np.isinf(distance) else f"{distance:.0f}"
                print(f"  {size:>9} {bins:>7} {label:>9} {t_ours / size * 1e9:>11.1f} {t_ref / size * 1e9:>12.1f}"
                      f"  {t_ref / t_ours:>9.2f}{'' if same else '  RESULTS DIFFER'}")


if __name__ == "__main__":
    main()
