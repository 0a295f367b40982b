"""harmogram_trace_batch against numpy: 8760 samples (a year of hours), 15 longitudes each (105
parts, unordered pairs of one set), 32 harmonics.

Rows: our call; the per-sample numpy form (per sample: the parts, then
np.exp(1j*np.outer(h, parts)*D2R).mean(1) and the projection on the intensity spectrum); and the
batched numpy form (all samples at once with np.cos and np.sin over one array). Each prints ours,
the peer's, and peer/ours (above 1: we are faster). For people, not for CI.

    PYTHONPATH=build/dev-NAME .venv/bin/python bench/bench_harmogram.py
"""

import argparse

import numpy as np

import _tovra_native as native
from timing import best_time

D2R = 0.017453292519943295


def row(label, ours, peer):
    print(f"  {label:<40} {ours * 1e3:9.1f} {peer * 1e3:9.1f} ms   {peer / ours:6.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--samples", type=int, default=8760)
    parser.add_argument("--longitudes", type=int, default=15)
    parser.add_argument("--harmonics", type=int, default=32)
    args = parser.parse_args()

    rng = np.random.default_rng(20240601)
    lons = rng.uniform(0.0, 360.0, (args.samples, args.longitudes))
    h = np.arange(1, args.harmonics + 1)
    amplitude, phase = rng.uniform(0.0, 0.1, h.size), rng.uniform(0.0, 360.0, h.size)
    W = amplitude * np.exp(1j * phase * D2R)
    h0 = 0.05
    src_lists = lons.tolist()
    components = [(int(k), float(a), float(p)) for k, a, p in zip(h, amplitude, phase)]
    harmonics = h.tolist()
    iu, ju = np.triu_indices(args.longitudes, 1)

    def ours():
        return native.harmogram_trace_batch(src_lists, [], True, False, False, False, h0, harmonics, components)

    def per_sample():
        out = np.empty(args.samples)
        for s in range(args.samples):
            src = lons[s]
            parts = np.subtract.outer(src, src)[iu, ju] % 360.0
            Z = np.exp(1j * np.outer(h, parts) * D2R).mean(1)
            out[s] = h0 + 2.0 * (Z * W).real.sum()
        return out

    def batched():
        parts = (lons[:, iu] - lons[:, ju]) % 360.0
        angle = h[None, :, None] * parts[:, None, :] * D2R
        Zr, Zi = np.cos(angle).mean(2), np.sin(angle).mean(2)
        return h0 + 2.0 * (Zr * W.real - Zi * W.imag).sum(1)

    strengths = np.array(ours()[0])
    assert np.allclose(strengths, per_sample(), rtol=0, atol=1e-12 * (1 + np.abs(W).sum()))
    assert np.allclose(strengths, batched(), rtol=0, atol=1e-12 * (1 + np.abs(W).sum()))

    parts = iu.size
    print(f"harmogram_trace_batch: {args.samples} samples, {parts} parts, {args.harmonics} harmonics")
    t_ours = best_time(ours, 3)
    row("per-sample numpy (np.exp of the outer)", t_ours, best_time(per_sample, 3))
    row("batched numpy (np.cos, np.sin)", t_ours, best_time(batched, 3))


if __name__ == "__main__":
    main()
