"""Apparent positions with speeds: NativePlanetaryEvaluator against skyfield, in one process.

Ours: evaluate_all_planets_apparent_with_speed for the ten bodies, one call per epoch (the
matrices and obliquities made beforehand, as a caller would cache them). Skyfield: the same
ten bodies vectorised over all epochs at once, observe().apparent() with frame_latlon_and_rates
in the true ecliptic of date. Also the share of our call spent converting the arguments (a call
with 13 public routes, refused right after the conversion). Prints ours, peer and peer/ours
(above 1: we are faster). For people, not for CI.

    PYTHONPATH=build/dev-NAME .venv/bin/python bench/bench_apparent.py [--kernel PATH]
"""

import argparse
import math
import pathlib

import erfa
import numpy as np
from skyfield.api import load
from skyfield.framelib import ecliptic_frame
from skyfield.jpllib import SpiceKernel

import _tovra_native as native
from timing import best_time  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEFAULT_KERNEL = ROOT / "tests" / "data" / "de430-2015-03-02.bsp"
PUBLIC = [(10, 0), (3, 0), (399, 3), (301, 3), (1, 0), (199, 1), (2, 0), (299, 2), (4, 0), (5, 0), (6, 0), (7, 0),
          (8, 0), (9, 0)]
CHAINS = {"Sun": [(10, 0)], "Moon": [(3, 0), (301, 3)], "Mercury": [(1, 0), (199, 1)], "Venus": [(2, 0), (299, 2)],
          "Mars": [(4, 0)], "Jupiter": [(5, 0)], "Saturn": [(6, 0)], "Uranus": [(7, 0)], "Neptune": [(8, 0)],
          "Pluto": [(9, 0)]}
TARGETS = [10, 301, 199, 299, 4, 5, 6, 7, 8, 9]
STEP = 0.05


def frame(jd):
    return erfa.pnm06a(jd, 0.0).tolist(), math.degrees(erfa.obl06(jd, 0.0) + erfa.nut06a(jd, 0.0)[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kernel", default=str(DEFAULT_KERNEL))
    parser.add_argument("--epochs", type=int, default=500)
    args = parser.parse_args()

    by_pair, start, end = {}, -math.inf, math.inf
    for s in native.read_daf_catalog(args.kernel)["summaries"]:
        start_et, end_et, target, centre, _, data_type, start_i, end_i = s["descriptor"]
        if (target, centre) in PUBLIC:
            by_pair[(target, centre)] = (start_i, end_i, data_type)
            start, end = max(start, start_et / 86400 + 2451545), min(end, end_et / 86400 + 2451545)
    public = [by_pair[p] for p in PUBLIC]
    body_specs = {name: [by_pair[p] for p in chain] for name, chain in CHAINS.items()}
    bodies = list(CHAINS)
    epochs = np.linspace(start + 1.0, end - 1.0, args.epochs)
    calls = []
    for jd in epochs:
        (m, e), (mm, em), (mp, ep) = frame(jd), frame(jd - STEP), frame(jd + STEP)
        calls.append((bodies, public, body_specs, float(jd), e, m, STEP, float(jd) - STEP, em, mm, float(jd) + STEP,
                      ep, mp))

    handle = native.open_spk_kernel(args.kernel)
    evaluator = native.NativePlanetaryEvaluator(handle)
    with_speed = evaluator.evaluate_all_planets_apparent_with_speed
    geocentric = evaluator.evaluate_all_planets_apparent_geocentric_ecliptic
    with_speed(*calls[0])

    def ours():
        for c in calls:
            with_speed(*c)

    def ours_geocentric():
        for c in calls:
            geocentric(*c[:6])

    refused = [(c[0], c[1][:13]) + c[2:] for c in calls]
    # Refused at the first public route: the raise and the `bodies` list alone.
    raised = [(c[0], [(1, 2)]) + c[2:] for c in calls]

    def refusing(batch):
        def run():
            for c in batch:
                try:
                    with_speed(*c)
                except RuntimeError:
                    pass
        return run

    eph = SpiceKernel(args.kernel)
    ts = load.timescale(builtin=True)
    earth = eph[399]
    targets = [eph[t] for t in TARGETS]

    def skyfield_vectorised():
        t = ts.tdb_jd(epochs)
        at = earth.at(t)
        for target in targets:
            at.observe(target).apparent().frame_latlon_and_rates(ecliptic_frame)

    n = len(epochs)
    ours_t = best_time(ours) / n
    peer_t = best_time(skyfield_vectorised, repeat=3) / n
    conv_t = best_time(refusing(refused)) / n
    raise_t = best_time(refusing(raised)) / n
    print(f"ten bodies per epoch ({n} epochs)                     ours       peer          peer/ours")
    print(f"  with speeds (skyfield vectorised with rates)   {ours_t * 1e6:9.2f} {peer_t * 1e6:9.2f} us   "
          f"{peer_t / ours_t:7.2f}x")
    print(f"  geocentric method (analytic speed), ours alone {best_time(ours_geocentric) / n * 1e6:9.2f} us")
    print(f"  refused after converting everything (13 routes) {conv_t * 1e6:8.2f} us")
    print(f"  refused at the first route (raise, bodies)      {raise_t * 1e6:8.2f} us")
    print(f"  so converting routes and matrices takes about   {(conv_t - raise_t) * 1e6:8.2f} us = "
          f"{(conv_t - raise_t) / ours_t:.0%} of a call")
    handle.close()
    eph.close()


if __name__ == "__main__":
    main()
