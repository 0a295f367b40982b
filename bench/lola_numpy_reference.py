"""numpy reference of LolaPointCloud.project_max_radius_per_pa_bin for valid arguments and
finite points: the same geometry (dot products, hypot, atan2, perspective-equivalent radius
without the overflow rescaling, strict maximum per bin with the lowest index on ties), vectorised
over chunks of points so that the temporaries of ten million points stay small.

    bins, centres, radii, indices, admitted = max_radius_per_pa_bin(x, y, z, o, e, n, lower, upper, w, D)
"""

import numpy as np

DEG = 57.29577951308232
CHUNK = 1 << 20


def _reduce(a):
    a = np.fmod(a, 360.0)
    a = np.where(a < 0.0, a + 360.0, a)
    return np.where(a >= 360.0, a - 360.0, a)


def max_radius_per_pa_bin(x, y, z, o, e, n, lower, upper, w, distance=np.inf):
    count = int(np.floor((upper - lower) / w + 0.5))
    lower0 = float(_reduce(np.float64(lower)))
    best_r = np.full(count, -np.inf)
    best_i = np.full(count, np.iinfo(np.int64).max, dtype=np.int64)
    admitted = 0
    for start in range(0, len(x), CHUNK):
        px, py, pz = x[start:start + CHUNK], y[start:start + CHUNK], z[start:start + CHUNK]
        east = (e[0] * px + e[1] * py) + e[2] * pz
        north = (n[0] * px + n[1] * py) + n[2] * pz
        rho = np.hypot(east, north)
        delta = _reduce(np.arctan2(east, north) * DEG) - lower0
        u = lower + np.where(delta < 0.0, delta + 360.0, delta)
        b = np.floor((u - lower) / w)
        keep = (rho != 0.0) & (u >= lower) & (u < upper) & (b < count)
        idx = np.flatnonzero(keep)
        b = b[idx].astype(np.int64)
        rho = rho[idx]
        if np.isinf(distance):
            r = rho
        else:
            depth = (o[0] * px[idx] + o[1] * py[idx]) + o[2] * pz[idx]
            r = (rho * distance) / np.hypot(distance - depth, rho)
        admitted += len(idx)
        # Largest radius per bin, then the lowest index among the points that reach it; an
        # earlier chunk's holder keeps a tie.
        chunk_r = np.full(count, -np.inf)
        np.maximum.at(chunk_r, b, r)
        chunk_i = np.full(count, np.iinfo(np.int64).max, dtype=np.int64)
        at_max = r == chunk_r[b]
        np.minimum.at(chunk_i, b[at_max], idx[at_max] + start)
        better = chunk_r > best_r
        best_r = np.where(better, chunk_r, best_r)
        best_i = np.where(better, chunk_i, best_i)
    bins = np.flatnonzero(best_i != np.iinfo(np.int64).max)
    return bins, (bins + 0.5) * w + lower, best_r[bins], best_i[bins], admitted
