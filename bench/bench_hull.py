"""convex_hull_2d against scipy's ConvexHull (Qhull) on the same points, at each size given (10^5
and 10^6 by default): points drawn from a normal distribution, uniform in a square, and near a
lunar limb (radius 1737.4 km with 1.5 km of relief, so a few hundred vertices). Ours is given a
list of Point2D (built once, outside the timing), the peer a numpy array. Prints ms for ours,
scipy, and scipy/ours (above 1: we are faster), and checks that both give the same vertices in
the same order. For people, not for CI.

    PYTHONPATH=build/dev-NAME .venv/bin/python bench/bench_hull.py [--points 1000 100000 1000000]
"""

import argparse
import math
import os
import pathlib
import sys

# BLAS worker threads spinning after a matrix call would compete with both timings.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from scipy.spatial import ConvexHull  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import _tovra_native as native  # noqa: E402
from timing import best_time_and_result  # noqa: E402


def clouds(n, rng):
    angle = rng.uniform(0.0, 2 * math.pi, n)
    radius = 1737.4 + rng.normal(0.0, 1.5, n)
    return [
        ("normal", rng.normal(0.0, 1.0, (n, 2))),
        ("uniform square", rng.uniform(-1.0, 1.0, (n, 2))),
        ("limb", np.column_stack([radius * np.sin(angle), radius * np.cos(angle)])),
    ]


def qhull_sequence(coords, hull):
    """Qhull's vertices (counter-clockwise), rotated to start at the lexicographic minimum."""
    vertices = [tuple(coords[i]) for i in hull.vertices]
    start = vertices.index(min(vertices))
    return vertices[start:] + vertices[:start]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--points", type=int, nargs="+", default=[100_000, 1_000_000])
    parser.add_argument("--repeat", type=int, default=20,
                        help="calls timed at 10^5 points, inversely as many at other sizes (5 to 2000)")
    args = parser.parse_args()
    rng = np.random.default_rng(20261216)
    print(f"  {'points':<24} {'vertices':>8} {'ours':>9} {'scipy':>9}      scipy/ours")
    for n in args.points:
        # Fewer calls where one takes long; small sets need many for a steady best.
        repeat = max(5, min(args.repeat * 100_000 // n, 2000))
        for label, coords in clouds(n, rng):
            points = [native.Point2D(x, y) for x, y in coords.tolist()]
            t_ours, ours = best_time_and_result(lambda: native.convex_hull_2d(points), repeat)
            t_peer, peer = best_time_and_result(lambda: ConvexHull(coords), repeat)
            same = [(p.x, p.y) for p in ours] == qhull_sequence(coords.tolist(), peer)
            print(f"  {f'{n} {label}':<24} {len(ours):>8} {t_ours * 1e3:9.3f} {t_peer * 1e3:9.3f} ms"
                  f"   {t_peer / t_ours:6.2f}x{'' if same else '  VERTICES DIFFER'}")


if __name__ == "__main__":
    main()
