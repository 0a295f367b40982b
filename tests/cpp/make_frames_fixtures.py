"""Writes tests/data/frames_erfa.txt: ERFA's answers (through pyerfa) for the precession,
long-term precession, nutation-matrix and ecliptic-of-date checks of tests/cpp/test_frames.cpp,
which have no Python entry point of their own. Run from the repository root:

    .venv/bin/python tests/cpp/make_frames_fixtures.py

Each line is a record name, the TT Julian date, then the numbers the record names below; every
float is written with repr, so it reads back exactly.
"""

import math
import pathlib
import random

import erfa
import numpy as np

AS2R = 4.84813681109536e-6
OUT = pathlib.Path(__file__).resolve().parents[1] / "data" / "frames_erfa.txt"


def horner(t, coeffs):
    acc = 0.0
    for c in reversed(coeffs):
        acc = acc * t + c
    return acc * AS2R


def fw_angles(t):
    """The Fukushima-Williams angles as this system writes them (gamma-bar's T coefficient
    10.556403", where ERFA's pfw06 carries the IERS 2010 value 10.556378")."""
    gamb = horner(t, [-0.052928, 10.556403, 0.4932044, -0.00031238, -0.000002788, 0.000000026])
    phib = horner(t, [84381.412819, -46.811016, 0.0511268, 0.00053289, -0.00000044, -0.0000000176])
    psib = horner(t, [-0.041775, 5038.481484, 1.5584175, -0.00018522, -0.000026452, -0.0000000148])
    return gamb, phib, psib


def obliquity(t):
    """The mean obliquity in radians, in the system's own order of operations: far outside the
    polynomial's range (|T| ~ 2000) its value is thousands of radians, and another rounding of it
    would move the mean ecliptic of the reference, not test ours."""
    t2 = t * t
    t3 = t2 * t
    t4 = t3 * t
    t5 = t4 * t
    arcsec = ((((84381.406 - 46.836769 * t) - 0.0001831 * t2) + 0.0020034 * t3) - 0.000000576 * t4) - 0.0000000434 * t5
    return arcsec / 3600.0 * 0.017453292519943295


def epj(jd):
    return 2000.0 + (jd - 2451545.0) / 365.25


def fmt(values):
    return " ".join(repr(float(v)) for v in values)


def main():
    rng = random.Random(20261216)
    lines = []
    short = [-50.0, -37.3, -20.0, -5.5, -1.0, -0.01, 0.0, 0.25, 1.0, 3.0, 10.0, 26.1, 50.0]
    short += [rng.uniform(-50, 50) for _ in range(12)]
    long_ = [-2000.0, -1500.0, -800.0, -200.0, -50.5, 50.5, 120.0, 640.0, 1999.0]
    long_ += [rng.uniform(-2000, 2000) for _ in range(10)] + short[:6]
    for t in short:
        jd = 2451545.0 + t * 36525.0
        t = (jd - 2451545.0) / 36525.0
        gamb, phib, psib = fw_angles(t)
        eps = obliquity(t)
        # fw: ERFA's fw2m with this system's angles; pmat: ERFA's own IAU 2006 matrix.
        lines.append(f"fw {fmt([jd])} {fmt(erfa.fw2m(gamb, phib, psib, eps).ravel())}")
        lines.append(f"pmat {fmt([jd])} {fmt(erfa.pmat06(jd, 0.0).ravel())}")
        dpsi, deps = rng.uniform(-9e-5, 9e-5), rng.uniform(-5e-5, 5e-5)
        lines.append(f"numat {fmt([jd, eps, dpsi, deps])} {fmt(erfa.numat(eps, dpsi, deps).ravel())}")
    for t in long_:
        jd = 2451545.0 + t * 36525.0
        e = epj(jd)
        lines.append(f"ltp {fmt([jd])} {fmt(erfa.ltp(e).ravel())}")
        lines.append(f"ltpb {fmt([jd])} {fmt(erfa.ltpb(e).ravel())}")
        lines.append(f"ltpequ {fmt([jd])} {fmt(erfa.ltpequ(e))}")
        lines.append(f"ltpecl {fmt([jd])} {fmt(erfa.ltpecl(e))}")
    # True ecliptic longitude of date: the mean ecliptic longitude of date plus delta psi, the
    # mean ecliptic of date from ERFA's matrices. Records: jd, v, dpsi, deps, beta (deg), lon (deg).
    for t in short + long_:
        jd = 2451545.0 + t * 36525.0
        t = (jd - 2451545.0) / 36525.0  # the centuries the system derives from jd
        eps = obliquity(t)
        if abs(t) <= 50.0:
            gamb, phib, psib = fw_angles(t)
            to_ecliptic = erfa.rx(eps, erfa.fw2m(gamb, phib, psib, eps))
        else:
            to_ecliptic = erfa.rx(eps, erfa.ltpb(epj(jd)))
        for beta_deg in (0.0, rng.uniform(-30, 30), rng.uniform(-80, 80), 89.9, -89.9):
            lon = rng.uniform(-180, 180)
            v = erfa.s2c(math.radians(lon), math.radians(beta_deg)) * rng.uniform(0.5, 2e8)
            v = np.linalg.solve(to_ecliptic, v)  # a GCRS vector at that ecliptic place
            dpsi, deps = rng.uniform(-9e-5, 9e-5), rng.uniform(-5e-5, 5e-5)
            w = to_ecliptic @ v
            mean_lon = math.atan2(w[1], w[0])
            true_lon = math.degrees(mean_lon + dpsi)
            true_lon = (true_lon + 180.0) % 360.0 - 180.0
            lines.append(f"truelon {fmt([jd, *v, dpsi, deps, beta_deg, true_lon])}")
            if abs(t) <= 50.0 and abs(beta_deg) <= 30.0:
                w6 = erfa.ecm06(jd, 0.0) @ v
                lon6 = math.degrees(math.atan2(w6[1], w6[0]) + dpsi)
                lon6 = (lon6 + 180.0) % 360.0 - 180.0
                lines.append(f"ecm06lon {fmt([jd, *v, dpsi, deps, beta_deg, lon6])}")
    OUT.write_text("# Written by tests/cpp/make_frames_fixtures.py from pyerfa " + erfa.__version__
                   + "; do not edit.\n" + "\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
