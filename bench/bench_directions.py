"""Primary-direction matrices: our N x N calls against a numpy-broadcast transcription of the
same arithmetic followed by its conversion to the same nested lists of (direct, converse)
tuples. One process, the same speculum points. Prints ours, peer, peer/ours (above 1: we are
faster) for the whole call, and the numpy arithmetic alone (compare with the native loop alone
from bench/directions_native). For people, not for CI.

    PYTHONPATH=build/dev-NAME .venv/bin/python bench/bench_directions.py [--n 500]
"""

import argparse
import math
import random

import numpy as np

import _tovra_native as native
from timing import best_time_and_result


def best_time(run):
    """Best wall time of run(); its result is freed after the clock stops (freeing N*N tuples
    costs as much for both sides and is not part of the call)."""
    return best_time_and_result(run, 9)[0]


def speculum(n, armc, geo_lat, seed=7):
    rng = random.Random(seed)
    limit = 90.0 - abs(geo_lat) - 2.0
    points = []
    for _ in range(n):
        ra, dec = rng.uniform(0.0, 360.0), rng.uniform(-limit, limit)
        ha = (armc - ra + 180.0) % 360.0 - 180.0
        dsa = 90.0 + math.degrees(math.asin(math.tan(math.radians(geo_lat)) * math.tan(math.radians(dec))))
        nsa = 180.0 - dsa
        f = ha / dsa if abs(ha) <= dsa else math.copysign(1.0, ha) + (ha - math.copysign(dsa, ha)) / nsa
        points.append(native.NativeSpeculumPoint(ra=ra, dec=dec, ha=ha, dsa=dsa, nsa=nsa, upper=abs(ha) < dsa,
                                                 f=f, is_eastern=ha < 0))
    return points


def norm360(x):
    r = x - 360.0 * np.floor(x / 360.0)
    return np.where((r < 0.0) | (r >= 360.0), 0.0, r)


def numpy_under_pole(ra, dec, ha, east, geo_lat):
    """Regiomontanus poles and the two arcs of every cell, broadcast."""
    h, d, p = np.radians(ha), np.radians(dec), math.radians(geo_lat)
    a = np.sin(h) * np.cos(d)
    b = math.cos(p) * np.cos(d) * np.cos(h) + np.sin(d) * math.sin(p)
    pole = np.degrees(np.arcsin(np.clip(math.sin(p) * np.abs(a) / np.hypot(a, b), -1.0, 1.0)))
    # w[i, j]: W of point j under point i's pole, on point i's side.
    x = np.tan(np.radians(pole))[:, None] * np.tan(d)[None, :]
    ad = np.degrees(np.arcsin(np.clip(x, -1.0, 1.0)))
    w = norm360(np.where(east[:, None], ra[None, :] - ad, ra[None, :] + ad))
    own = np.diag(w)
    direct = norm360(w - own[:, None])
    converse = norm360(w.T - own[None, :])
    np.fill_diagonal(direct, 0.0)
    np.fill_diagonal(converse, 0.0)
    return direct, converse


def numpy_placidian(f, ha, dsa, nsa):
    def required(fr, ds, ns):
        return np.where(np.abs(fr) <= 1.0, fr * ds, np.where(fr > 1.0, ds + (fr - 1.0) * ns, -ds - (-1.0 - fr) * ns))

    direct = norm360(required(f[:, None], dsa[None, :], nsa[None, :]) - ha[None, :])
    converse = norm360(required(f[None, :], dsa[:, None], nsa[:, None]) - ha[:, None])
    np.fill_diagonal(direct, 0.0)
    np.fill_diagonal(converse, 0.0)
    return direct, converse


def to_lists(direct, converse):
    return [list(zip(d, c)) for d, c in zip(direct.tolist(), converse.tolist())]


def row(label, ours, peer):
    print(f"  {label:<44} {ours * 1e3:9.3f} {peer * 1e3:9.3f} ms   {peer / ours:6.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=500)
    args = parser.parse_args()
    geo_lat, armc = 48.2, 140.0
    points = speculum(args.n, armc, geo_lat)
    arrays = {k: np.array([getattr(p, k) for p in points]) for k in ("ra", "dec", "ha", "dsa", "nsa", "f")}
    east = np.array([p.is_eastern for p in points])

    ours = native.compute_under_pole_arcs_matrix(points, geo_lat, "R")
    theirs = to_lists(*numpy_under_pole(arrays["ra"], arrays["dec"], arrays["ha"], east, geo_lat))
    worst = max(abs((a - b + 180.0) % 360.0 - 180.0) for ro, rt in zip(ours, theirs)
                for co, ct in zip(ro, rt) for a, b in zip(co, ct))
    print(f"N = {args.n}; under-pole transcription agrees to {worst:.1e} degrees")
    print(f"  {'':<44} {'ours':>9} {'numpy':>9}")
    row("under-pole R matrix, whole call",
        best_time(lambda: native.compute_under_pole_arcs_matrix(points, geo_lat, "R")),
        best_time(lambda: to_lists(*numpy_under_pole(arrays["ra"], arrays["dec"], arrays["ha"], east, geo_lat))))
    row("placidian matrix, whole call",
        best_time(lambda: native.compute_placidian_arcs_matrix(points, "T")),
        best_time(lambda: to_lists(*numpy_placidian(arrays["f"], arrays["ha"], arrays["dsa"], arrays["nsa"]))))
    print("  arithmetic alone (numpy; the native loop alone is bench/directions_native):")
    print(f"    under-pole R {best_time(lambda: numpy_under_pole(arrays['ra'], arrays['dec'], arrays['ha'], east, geo_lat)) * 1e3:9.3f} ms")
    print(f"    placidian    {best_time(lambda: numpy_placidian(arrays['f'], arrays['ha'], arrays['dsa'], arrays['nsa'])) * 1e3:9.3f} ms")
    d, c = numpy_placidian(arrays["f"], arrays["ha"], arrays["dsa"], arrays["nsa"])
    print(f"    list conversion alone {best_time(lambda: to_lists(d, c)) * 1e3:9.3f} ms")


if __name__ == "__main__":
    main()
