"""Writes tests/data/deflection_erfa.txt: ERFA's light deflection (eraLd, through pyerfa) for the
deflection step of tests/cpp/test_apparent.cpp, which has no Python entry point of its own. Run
from the repository root:

    .venv/bin/python tests/cpp/make_apparent_fixtures.py

Each line: the observer-to-body vector p (km), the number n of deflectors, n times (deflector
position relative to the observer in km, 2GM/c^2 in km), then ERFA's deflected vector. The
deflectors act in turn: for each, q and e come from the current direction, eraLd turns it, and
the result is renormalised; the length of p is kept. Floats are written with repr.
"""

import math
import pathlib
import random

import erfa
import numpy as np

OUT = pathlib.Path(__file__).resolve().parents[1] / "data" / "deflection_erfa.txt"
SUN, JUPITER, SATURN = 2.95325008, 0.00282, 0.000838
AU_KM = erfa.DAU / 1000.0


def erfa_deflect(p, deflectors):
    length = float(np.linalg.norm(p))
    u = p / length
    for d, k in deflectors:
        d_length = float(np.linalg.norm(d))
        s = u * length - d
        q = s / np.linalg.norm(s)
        e = -d / d_length
        # eraLd's bm * SRS / em equals k / |D| when bm = k / (SRS au) and em = |D| in au.
        bm = k / (erfa.SRS * AU_KM)
        u = erfa.ld(bm, u, q, e, d_length / AU_KM, 1e-8)
        u = u / np.linalg.norm(u)
    return u * length


def random_vector(rng, length):
    v = np.array([rng.gauss(0, 1) for _ in range(3)])
    return v / np.linalg.norm(v) * length


def main():
    rng = random.Random(20150302)
    rows = []
    for _ in range(40):
        # A planet 0.5 to 40 au away, the Sun about 1 au away, Jupiter and Saturn further out;
        # some bodies close behind the Sun's limb, where the deflection is largest.
        p = random_vector(rng, rng.uniform(0.5, 40.0) * AU_KM)
        sun = random_vector(rng, rng.uniform(0.98, 1.02) * AU_KM)
        if rng.random() < 0.3:
            behind = sun / np.linalg.norm(sun) * (np.linalg.norm(sun) + rng.uniform(0.3, 5.0) * AU_KM)
            p = behind + random_vector(rng, rng.uniform(1e6, 5e6))
        deflectors = [(sun, SUN), (random_vector(rng, rng.uniform(4.0, 6.5) * AU_KM), JUPITER),
                      (random_vector(rng, rng.uniform(8.0, 11.0) * AU_KM), SATURN)]
        deflectors = deflectors[: rng.choice([1, 2, 3])]
        rows.append((p, deflectors, erfa_deflect(p, deflectors)))
    with open(OUT, "w") as out:
        out.write(f"# Written by tests/cpp/make_apparent_fixtures.py from pyerfa {erfa.__version__}; do not edit.\n")
        for p, deflectors, result in rows:
            fields = [*p, len(deflectors)]
            for d, k in deflectors:
                fields += [*d, k]
            fields += list(result)
            out.write(" ".join(repr(float(f)) if not isinstance(f, int) else str(f) for f in fields) + "\n")


if __name__ == "__main__":
    main()
