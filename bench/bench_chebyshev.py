"""Bulk Chebyshev evaluation from Python lists: ours against numpy's chebval.

Both start from the same Python lists (records x three components x 13 coefficients, highest
degree first, a list of record indices, of arguments and of derivative scales) and end with
Python lists of rows; numpy converts, gathers the records and evaluates them vectorised.
Prints ns per evaluation (three series each) for ours, numpy, and numpy/ours (above 1: we are
faster). For people, not for CI.

    PYTHONPATH=build/dev-NAME .venv/bin/python bench/bench_chebyshev.py [--count N]
"""

import argparse
import random

import numpy as np
from numpy.polynomial import chebyshev as npcheb

import _tovra_native as native
from timing import best_time


def numpy_bulk(coeff_series, indices, s_values, scales, need_rates):
    records = np.asarray(coeff_series, dtype=float)[:, :, ::-1]   # degree 0 first
    c = np.moveaxis(records[np.asarray(indices)], 2, 0)           # (coefficients, n, components)
    s = np.asarray(s_values, dtype=float)[:, None]
    values = npcheb.chebval(s, c, tensor=False).tolist()
    if not need_rates:
        return values, None
    rates = npcheb.chebval(s, npcheb.chebder(c), tensor=False)
    return values, (rates * np.asarray(scales, dtype=float)[:, None]).tolist()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=100000, help="(record, argument) pairs")
    parser.add_argument("--records", type=int, default=64)
    args = parser.parse_args()

    rng = random.Random(1)
    coeff_series = [[[rng.uniform(-1.0, 1.0) * 10.0 ** (-k / 2) for k in range(13)]
                     for _ in range(3)] for _ in range(args.records)]
    indices = [rng.randrange(args.records) for _ in range(args.count)]
    s_values = [rng.uniform(-1.0, 1.0) for _ in range(args.count)]
    scales = [2.0 * 86400.0 / 1382400.0] * args.count

    print(f"three series of 13 coefficients, {args.count} pairs, {args.records} records "
          f"(AVX2: {native._runtime_avx2_available()})")
    print(f"  {'':<28} {'ours':>9} {'numpy':>9}      numpy/ours")
    for need_rates in (False, True):
        ours_result = native.spk_chebyshev_series_bulk_evaluate(coeff_series, indices, s_values,
                                                                scales, need_rates)
        peer_result = numpy_bulk(coeff_series, indices, s_values, scales, need_rates)
        worst = max(abs(a - b) for ra, rb in zip(ours_result[0], peer_result[0])
                    for a, b in zip(ra, rb))
        ours = best_time(lambda: native.spk_chebyshev_series_bulk_evaluate(
            coeff_series, indices, s_values, scales, need_rates), 7) / args.count
        peer = best_time(lambda: numpy_bulk(coeff_series, indices, s_values, scales,
                                            need_rates), 7) / args.count
        label = "values and rates" if need_rates else "values"
        print(f"  {label:<28} {ours * 1e9:7.1f}ns {peer * 1e9:7.1f}ns   {peer / ours:6.2f}x"
              f"   (largest value difference {worst:.1e})")


if __name__ == "__main__":
    main()
