"""CubicSmoothingSpline against scipy's make_smoothing_spline (lam = p, unit weights): fits of
10^5 knots drawn uniformly on [-1, 1] with values uniform on [-1, 1], at p = 1e-3, 1 and 100,
and of a lunar limb profile (50,000 sorted position angles in [0, 360) degrees, radii about
1737.4 km) at p = 1.

Each row prints ours (the constructor, from Python lists), the peer's (from numpy arrays), and
peer/ours (above 1: we are faster). With --accuracy it then measures the fits against the same
equations solved in 60 digits (tests/spline_reference.py, about 3 s per 10^5 knots): the
largest error of y_hat at every knot and of `evaluate` at interval midpoints (all of them, or
--midpoints of them with the narrowest intervals always among them), over max(1, max|y|), for
ours and for scipy. For people, not for CI.

    PYTHONPATH=build/dev-NAME .venv/bin/python bench/bench_spline.py [--accuracy]
"""

import argparse
import pathlib
import sys

import numpy as np
from scipy.interpolate import make_smoothing_spline

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
import _tovra_native as native  # noqa: E402
from spline_reference import ReferenceSpline  # noqa: E402
from timing import best_time  # noqa: E402


def random_knots(n, seed):
    rng = np.random.default_rng(seed)
    return np.sort(rng.uniform(-1.0, 1.0, n)), rng.uniform(-1.0, 1.0, n)


def limb_profile(n, seed):
    rng = np.random.default_rng(seed)
    pa = np.sort(rng.uniform(0.0, 360.0, n))
    a = np.radians(pa)
    return pa, 1737.4 + 1.5 * np.sin(3.0 * a) + 0.8 * np.cos(7.0 * a + 0.3) + rng.normal(0.0, 0.3, n)


def sample_intervals(x, count):
    n = len(x)
    if count >= n - 1:
        return np.arange(n - 1)
    narrow = np.argsort(np.diff(x))[:50]
    near = np.clip(np.concatenate([narrow - 1, narrow, narrow + 1]), 0, n - 2)
    return np.unique(np.concatenate([near, np.random.default_rng(1).choice(n - 1, count, replace=False)]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--knots", type=int, default=100_000)
    parser.add_argument("--limb", type=int, default=50_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--accuracy", action="store_true")
    parser.add_argument("--midpoints", type=int, default=5000)
    args = parser.parse_args()

    x, y = random_knots(args.knots, 20240601)
    pa, radius = limb_profile(args.limb, 7)
    cases = [(f"{args.knots} random knots, p = {p:g}", x, y, p) for p in (1e-3, 1.0, 100.0)]
    cases.append((f"limb, {args.limb} position angles, p = 1", pa, radius, 1.0))

    print(f"  {'fit':<40} {'ours':>9} {'scipy':>9}      scipy/ours")
    for label, xs, ys, p in cases:
        xl, yl = xs.tolist(), ys.tolist()
        ours = best_time(lambda: native.CubicSmoothingSpline(xl, yl, p), args.repeat)
        peer = best_time(lambda: make_smoothing_spline(xs, ys, lam=p), args.repeat)
        print(f"  {label:<40} {ours * 1e3:9.1f} {peer * 1e3:9.1f} ms   {peer / ours:6.2f}x")

    if not args.accuracy:
        return
    print(f"\n  {'largest error / max(1, max|y|), 60 digits':<48} {'y_hat':>9}  {'evaluate':>9}   (scipy: y_hat, evaluate)")
    for label, xs, ys, p in cases:
        ref = ReferenceSpline(xs, ys, p, arithmetic="decimal")
        scale = max(1.0, float(np.max(np.abs(ys))))
        i = sample_intervals(xs, args.midpoints)
        mids = (xs[i] + xs[i + 1]) / 2.0
        y_ref = np.array([float(v) for v in ref.y_hat])
        at_mids = np.array([float(ref.evaluate(t)) for t in mids])
        ours = native.CubicSmoothingSpline(xs.tolist(), ys.tolist(), p)
        peer = make_smoothing_spline(xs, ys, lam=p)
        errors = [
            np.max(np.abs(np.array(ours.get_y_hat()) - y_ref)),
            np.max(np.abs(np.array([ours.evaluate(t) for t in mids]) - at_mids)),
            np.max(np.abs(peer(xs) - y_ref)),
            np.max(np.abs(peer(mids) - at_mids)),
        ]
        e = [v / scale for v in errors]
        print(f"  {label:<48} {e[0]:9.2e}  {e[1]:9.2e}   ({e[2]:.2e}, {e[3]:.2e})")


if __name__ == "__main__":
    main()
