"""Physical-visibility kernels: the direct-extinction table and the colour-warped response weights.

Bit-exact claims are checked against a plain transcription in the same operation order (libm's pow
and exp through math, the same Kahan loop); the independent checks use np.interp and math.fsum.
"""

import functools
import math
import operator
import random

import numpy as np
import pytest

import _tovra_native as native

Kernel = native._PhysicalVisibilityDirectExtinctionKernel
weights = native._physical_visibility_resolve_response_weights

ROWS = "direct-extinction storage must contain complete nonempty rows"
STORAGE = "direct-extinction storage must be finite and nonnegative"
BRACKET = "direct-extinction interpolation bracket is invalid"
BANDS = "band wavelengths and differential magnitudes must have equal length >= 2"
BINS = "spectral bins and response weights must have equal nonzero length"
RATIO = "base scotopic-to-photopic ratio must be positive and finite"
WAVES = "band wavelengths must be finite and strictly increasing; magnitudes must be finite"
WEIGHTS = "spectral bins and response weights must be finite; weights must be nonnegative"
DOMAIN = "spectral wavelength is outside the color-warp domain"
WARP = "color warp produced a nonfinite logarithmic correction"
INTEGRAL = "resolved response integral is nonpositive or nonfinite"
RESOLVED = "resolved scotopic-to-photopic ratio is nonpositive or nonfinite"
LOG_TEN_FIFTH = -0.9210340371976184


def hexes(values):
    return [float(v).hex() for v in values]


def interpolate_reference(storage, bins, low, high, fraction):
    magnitudes, transmissions = [], []
    for i in range(bins):
        m = storage[low * bins + i]
        if high != low:
            m = m + (storage[high * bins + i] - m) * fraction
        magnitudes.append(m)
        transmissions.append(math.pow(10.0, m * -0.4))
    return magnitudes, transmissions


def kahan(terms):
    total = c = 0.0
    for x in terms:
        y = x - c
        t = total + y
        c = (t - total) - y
        total = t
    return total


def weights_reference(W, M, s, r0, P, Q):
    logs = []
    for sj in s:
        k = next(k for k, w in enumerate(W) if w > sj)
        logs.append(((M[k] - M[k - 1]) * ((sj - W[k - 1]) / (W[k] - W[k - 1])) + M[k - 1]) * LOG_TEN_FIFTH)
    top = max(logs)
    e = [math.exp(ell - top) for ell in logs]
    ip = kahan([p * f for p, f in zip(P, e)])
    iq = kahan([q * f for q, f in zip(Q, e)])
    return (r0 * iq) / ip, [(p * f) / ip for p, f in zip(P, e)], [(q * f) / iq for q, f in zip(Q, e)]


def random_warp(rng, n_bands, n_bins):
    W = sorted(rng.sample(range(380, 781), n_bands))
    W = [w + rng.random() for w in W]
    M = [rng.uniform(-3.0, 6.0) for _ in W]
    s = [rng.uniform(W[0], W[-1] - 1e-9) for _ in range(n_bins - 1)] + [W[0]]
    P = [rng.uniform(0.0, 2.0) for _ in s]
    Q = [rng.uniform(0.0, 2.0) for _ in s]
    return W, M, s, rng.uniform(0.1, 5.0), P, Q


# -- direct-extinction kernel -----------------------------------------------------------------


def test_single_row_and_zero_magnitude():
    kernel = Kernel([0.0, 0.25, 1.5], 3)
    magnitudes, transmissions = kernel.interpolate(0, 0, 0.7)
    assert magnitudes == (0.0, 0.25, 1.5)
    assert transmissions[0] == 1.0
    assert hexes(transmissions) == hexes(math.pow(10.0, m * -0.4) for m in magnitudes)


@pytest.mark.parametrize("seed", range(4))
def test_interpolate_matches_transcription_and_numpy(seed):
    rng = random.Random(seed)
    bins, rows = rng.randint(1, 40), rng.randint(1, 6)
    storage = [rng.choice([0.0, rng.uniform(0, 3), rng.uniform(0, 40)]) for _ in range(bins * rows)]
    kernel = Kernel(storage, bins)
    for _ in range(20):
        low = rng.randrange(rows)
        high = rng.randrange(low, rows)
        fraction = rng.choice([0.0, -0.0, 1.0, rng.random()])
        got = kernel.interpolate(low, high, fraction)
        ref = interpolate_reference(storage, bins, low, high, fraction)
        assert [hexes(got[0]), hexes(got[1])] == [hexes(ref[0]), hexes(ref[1])]
        lows, highs = np.array(storage[low * bins:][:bins]), np.array(storage[high * bins:][:bins])
        peer = np.array([np.interp(fraction, [0.0, 1.0], [a, b]) for a, b in zip(lows, highs)])
        np.testing.assert_allclose(got[0], peer, rtol=1e-13, atol=1e-300)
        np.testing.assert_allclose(got[1], 10.0 ** (-0.4 * peer), rtol=1e-13)


def test_interpolate_ends_of_bracket():
    storage = [1.0, 2.0, 0.1, 0.3, 7.0, 0.0]
    kernel = Kernel(storage, 2)
    assert kernel.interpolate(0, 2, 0.0)[0] == (1.0, 2.0)
    assert kernel.interpolate(1, 2, 1.0)[0] == pytest.approx((7.0, 0.0), rel=1e-15, abs=1e-15)
    assert kernel.interpolate(low=2, high=2, fraction=1.0)[0] == (7.0, 0.0)


def test_storage_is_copied_at_construction():
    storage = [1.0, 2.0]
    kernel = Kernel(storage, 1)
    storage[0] = 5.0
    assert kernel.interpolate(0, 1, 0.0)[0] == (1.0,)
    assert Kernel((x for x in (0.5, -0.0)), 2).interpolate(0, 0, 0.0)[0] == (0.5, -0.0)


# -- response weights ---------------------------------------------------------------------------


@pytest.mark.parametrize("seed", range(6))
def test_weights_match_transcription_and_independent_form(seed):
    rng = random.Random(100 + seed)
    W, M, s, r0, P, Q = random_warp(rng, rng.randint(2, 12), rng.randint(1, 60))
    ratio, p, q = weights(W, M, s, r0, P, Q)
    ref = weights_reference(W, M, s, r0, P, Q)
    assert [ratio.hex(), hexes(p), hexes(q)] == [ref[0].hex(), hexes(ref[1]), hexes(ref[2])]
    # Independent: np.interp of the magnitudes, 10^(-0.4 M) and exactly rounded sums.
    factor = 10.0 ** (-0.4 * np.interp(s, W, M))
    ip, iq = math.fsum(np.array(P) * factor), math.fsum(np.array(Q) * factor)
    np.testing.assert_allclose(ratio, r0 * iq / ip, rtol=1e-13)
    np.testing.assert_allclose(p, np.array(P) * factor / ip, rtol=1e-13, atol=0)
    np.testing.assert_allclose(q, np.array(Q) * factor / iq, rtol=1e-13, atol=0)
    assert math.fsum(p) == pytest.approx(1.0, rel=1e-14)


def test_constant_warp_keeps_base_weights():
    P, Q = [1.0, 3.0, 0.5, 0.0], [2.0, 2.0, 1.0, 4.0]
    ratio, p, q = weights([400.0, 500.0, 700.0], [0.8, 0.8, 0.8], [400.0, 450.0, 600.0, 699.0], 1.5, P, Q)
    assert ratio == 1.5 * sum(Q) / sum(P)
    assert p == tuple(x / sum(P) for x in P)
    assert q == tuple(x / sum(Q) for x in Q)


def test_integrals_are_compensated():
    # A plain running sum (not Python's sum, which compensates too) loses the ten small terms entirely; the compensated one keeps them.
    P = [1.0] + [1e-16] * 10
    Q = [1.0] * len(P)
    ratio, p, _ = weights([0.0, 1.0], [0.0, 0.0], [0.0] * len(P), 1.0, P, Q)
    assert functools.reduce(operator.add, P) == 1.0 and kahan(P) == math.fsum(P) > 1.0
    assert p[0] == 1.0 / math.fsum(P)
    assert ratio == kahan(Q) / kahan(P)


def test_large_magnitude_spread_does_not_overflow():
    # 10^(0.4·2000) overflows; the scaled factors stay finite and the bright bin dominates.
    ratio, p, q = weights([0.0, 10.0], [-1000.0, 1000.0], [0.0, 5.0, 9.0], 2.0, [1.0, 1.0, 1.0], [1.0, 0.0, 1.0])
    assert p[0] == 1.0 and p[2] == 0.0 and q[0] == 1.0
    assert ratio == 2.0


def test_domain_edges():
    W, M = [500.0, 600.0, 700.0], [0.0, 1.0, 0.5]
    ratio, p, q = weights(W, M, [500.0, 699.9999999999999], 1.0, [1.0, 1.0], [1.0, 1.0])
    assert math.isfinite(ratio)
    with pytest.raises(IndexError, match=DOMAIN):
        weights(W, M, [500.0, 700.0], 1.0, [1.0, 1.0], [1.0, 1.0])


def test_sequences_accept_any_sequence_of_numbers():
    got = weights((0, 10), np.array([0.0, 1.0]), [True, 5], 1, (1, 1), [1.0, 2.5])
    assert got == weights([0.0, 10.0], [0.0, 1.0], [1.0, 5.0], 1.0, [1.0, 1.0], [1.0, 2.5])


GOOD = dict(band_wavelength_nm=[500.0, 600.0], band_differential_magnitude=[0.0, 1.0],
            spectral_bin_start_nm=[520.0, 550.0], base_scotopic_to_photopic_ratio=1.0,
            base_photopic=[1.0, 1.0], base_scotopic=[1.0, 1.0])
NAN, INF = math.nan, math.inf


def bad(**changes):
    return lambda: weights(**{**GOOD, **changes})


@pytest.mark.parametrize("call, error, message", [
    (lambda: Kernel([1.0, 2.0], 0), ValueError, ROWS),
    (lambda: Kernel([], 1), ValueError, ROWS),
    (lambda: Kernel([1.0, 2.0, 3.0], 2), ValueError, ROWS),
    (lambda: Kernel([1.0, NAN, -1.0], 2), ValueError, ROWS),  # incomplete rows first
    (lambda: Kernel([1.0, -1e-300], 2), ValueError, STORAGE),
    (lambda: Kernel([INF, 0.0], 1), ValueError, STORAGE),
    (lambda: Kernel([0.0, NAN], 1), ValueError, STORAGE),
    (lambda: Kernel([1.0], -1), TypeError, "incompatible constructor arguments"),
    (lambda: Kernel([1.0], 1.0), TypeError, "incompatible constructor arguments"),
    (lambda: Kernel([1.0, 2.0], 1).interpolate(1, 0, 0.5), IndexError, BRACKET),
    (lambda: Kernel([1.0, 2.0], 1).interpolate(0, 2, 0.5), IndexError, BRACKET),
    (lambda: Kernel([1.0, 2.0], 1).interpolate(2, 2, 0.5), IndexError, BRACKET),
    (lambda: Kernel([1.0, 2.0], 1).interpolate(0, 1, 1.5), IndexError, BRACKET),
    (lambda: Kernel([1.0, 2.0], 1).interpolate(0, 1, -0.1), IndexError, BRACKET),
    (lambda: Kernel([1.0, 2.0], 1).interpolate(0, 1, NAN), IndexError, BRACKET),
    (lambda: Kernel([1.0, 2.0], 1).interpolate(0, 0, INF), IndexError, BRACKET),
    (lambda: Kernel([1.0, 2.0], 1).interpolate(-1, 1, 0.5), TypeError, "incompatible function arguments"),
    (bad(band_wavelength_nm=[]), RuntimeError, "Band wavelengths cannot be empty"),
    (bad(band_differential_magnitude=()), RuntimeError, "Band differential magnitudes cannot be empty"),
    (bad(spectral_bin_start_nm=[]), RuntimeError, "Spectral bins cannot be empty"),
    (bad(base_photopic=[]), RuntimeError, "Base photopic weights cannot be empty"),
    (bad(base_scotopic=[], base_photopic=[]), RuntimeError, "Base photopic weights cannot be empty"),
    (bad(base_scotopic=[]), RuntimeError, "Base scotopic weights cannot be empty"),
    (bad(band_wavelength_nm=5.0), TypeError, "has no len"),
    (bad(spectral_bin_start_nm={1.0: 2}), TypeError, ""),
    (bad(base_photopic=[1.0, "x"]), RuntimeError, ""),
    (bad(base_scotopic_to_photopic_ratio="1"), TypeError, "incompatible function arguments"),
    (bad(band_wavelength_nm=[500.0], band_differential_magnitude=[0.0]), ValueError, BANDS),
    (bad(band_differential_magnitude=[0.0, 1.0, 2.0]), ValueError, BANDS),
    (bad(band_differential_magnitude=[0.0], base_scotopic_to_photopic_ratio=-1.0), ValueError, BANDS),
    (bad(base_photopic=[1.0]), ValueError, BINS),
    (bad(base_scotopic=[1.0, 1.0, 1.0]), ValueError, BINS),
    (bad(base_scotopic=[1.0], base_scotopic_to_photopic_ratio=NAN), ValueError, BINS),
    (bad(base_scotopic_to_photopic_ratio=0.0), ValueError, RATIO),
    (bad(base_scotopic_to_photopic_ratio=-0.0), ValueError, RATIO),
    (bad(base_scotopic_to_photopic_ratio=-2.0), ValueError, RATIO),
    (bad(base_scotopic_to_photopic_ratio=INF), ValueError, RATIO),
    (bad(base_scotopic_to_photopic_ratio=NAN, band_wavelength_nm=[600.0, 500.0]), ValueError, RATIO),
    (bad(band_wavelength_nm=[500.0, 500.0]), ValueError, WAVES),
    (bad(band_wavelength_nm=[600.0, 500.0]), ValueError, WAVES),
    (bad(band_wavelength_nm=[NAN, 600.0]), ValueError, WAVES),
    (bad(band_wavelength_nm=[500.0, INF]), ValueError, WAVES),
    (bad(band_differential_magnitude=[0.0, -INF]), ValueError, WAVES),
    (bad(band_differential_magnitude=[NAN, 0.0], base_photopic=[-1.0, 1.0]), ValueError, WAVES),
    (bad(spectral_bin_start_nm=[520.0, NAN]), ValueError, WEIGHTS),
    (bad(spectral_bin_start_nm=[-INF, 550.0]), ValueError, WEIGHTS),
    (bad(base_photopic=[1.0, -1e-300]), ValueError, WEIGHTS),
    (bad(base_scotopic=[INF, 1.0]), ValueError, WEIGHTS),
    (bad(base_scotopic=[1.0, NAN]), ValueError, WEIGHTS),
    (bad(base_photopic=[NAN, 1.0], spectral_bin_start_nm=[100.0, 550.0]), ValueError, WEIGHTS),
    (bad(spectral_bin_start_nm=[520.0, 499.0]), IndexError, DOMAIN),
    (bad(spectral_bin_start_nm=[600.0, 520.0]), IndexError, DOMAIN),
    # (inf · 0) + M₀ is NaN; the first bin fails before the second is looked up.
    (bad(band_differential_magnitude=[-1e308, 1e308], spectral_bin_start_nm=[500.0, 700.0]), RuntimeError, WARP),
    (bad(band_differential_magnitude=[-1e308, 1e308], spectral_bin_start_nm=[700.0, 500.0]), IndexError, DOMAIN),
    (bad(band_differential_magnitude=[-1e308, 1e308], spectral_bin_start_nm=[520.0, 550.0]), RuntimeError, WARP),
    (bad(base_photopic=[0.0, -0.0]), RuntimeError, INTEGRAL),
    (bad(base_scotopic=[0.0, 0.0]), RuntimeError, INTEGRAL),
    (bad(base_photopic=[1e308, 1e308], band_differential_magnitude=[0.0, 0.0]), RuntimeError, INTEGRAL),
    # The only photopic weight sits on a factor that underflows to 0 beside the brightest bin.
    (bad(band_differential_magnitude=[0.0, 2000.0], spectral_bin_start_nm=[500.0, 599.0],
         base_photopic=[0.0, 1.0]), RuntimeError, INTEGRAL),
    (bad(base_scotopic_to_photopic_ratio=1e308, base_photopic=[1e-10, 1e-10]), RuntimeError, RESOLVED),
    (bad(base_scotopic_to_photopic_ratio=1e-300, base_scotopic=[1e-30, 1e-30]), RuntimeError, RESOLVED),
])
def test_errors(call, error, message):
    with pytest.raises(error) as caught:
        call()
    assert message in str(caught.value)
    if error is not TypeError and message:
        assert str(caught.value) == message


def test_docstrings():
    assert weights.__doc__.endswith("Resolve one doctrine-free physical-visibility response-weight kernel.\n")
    assert Kernel.__doc__ is None
    with pytest.raises(AttributeError):
        Kernel([1.0], 1).extra = 1
