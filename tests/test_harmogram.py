"""Harmograms: components of a set of longitudes, the spectrum of a sampled orb function, and the
batched projection of pairwise-difference spectra onto an intensity spectrum.

Bit-exact claims are checked against plain transcriptions in the same operation order (libm's sin,
cos, exp and atan2 through math, libm's hypot through ctypes, because math.hypot has an algorithm
of its own); the independent checks use numpy's complex exponential and FFT.
"""

import ctypes
import ctypes.util
import math
import random
import re

import numpy as np
import pytest

import _tovra_native as native

D2R = 0.017453292519943295
R2D = 57.29577951308232
NAN, INF = math.nan, math.inf
I32_MIN, I32_MAX = -2**31, 2**31 - 1
SCALING = "equated_to_harmonic_one"
MODES = ["top_hat", "gaussian", "triangular", "cosine_bell"]
SHORT_COMPONENTS = "intensity_components must have at least as many entries as harmonics"
SHORT_TARGETS = "samples_target_lons must have at least as many samples as samples_source_lons"

_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.hypot.restype = ctypes.c_double
_libm.hypot.argtypes = [ctypes.c_double, ctypes.c_double]
hypot = _libm.hypot

components = native.harmogram_compute_components
intensity = native.harmogram_intensity_components
trace = native.harmogram_trace_batch


def norm360(x):
    if not math.isfinite(x):
        return NAN
    r = x - 360.0 * math.floor(x / 360.0)
    return 0.0 if r < 0.0 or r >= 360.0 else r


def component(h, re, im):
    amplitude = hypot(re, im)
    phase = 0.0
    if amplitude >= 1e-12:
        phase = norm360(math.atan2(im, re) * R2D)
        if abs(phase - 360.0) < 1e-12:
            phase = 0.0
    return (h, amplitude, phase)


def hexed(rows):
    return [(h, a.hex(), p.hex()) for h, a, p in rows]


def check_against_numpy(got, h, re, im, atol):
    """Amplitudes and phases of `got` against complex sums re + i·im per harmonic."""
    assert [g[0] for g in got] == list(h)
    amplitude = np.hypot(re, im)
    np.testing.assert_allclose([g[1] for g in got], amplitude, rtol=0, atol=atol)
    for (_, amp, phase), a, r, i in zip(got, amplitude, re, im):
        if a > 1e-6:
            expected = math.degrees(math.atan2(i, r)) % 360.0
            assert abs((phase - expected + 180.0) % 360.0 - 180.0) < 1e-9
        if amp < 1e-12:
            assert phase == 0.0


# -- components ---------------------------------------------------------------------------------


def components_reference(lons, harmonics, raw_sum):
    out = []
    for h in harmonics:
        s = c = 0.0
        for lon in lons:
            angle = (lon * h) * D2R
            s = s + math.sin(angle)
            c = c + math.cos(angle)
        if not raw_sum:
            s, c = s / len(lons), c / len(lons)
        out.append(component(h, c, s))
    return out


@pytest.mark.parametrize("seed, raw_sum", [(0, False), (1, True), (2, False), (3, True)])
def test_components_match_transcription_and_numpy(seed, raw_sum):
    rng = random.Random(seed)
    lons = [rng.uniform(-720.0, 720.0) for _ in range(rng.randint(1, 40))]
    lons += [lons[0], 0.0, 180.0]
    harmonics = [0, 1, 2, 3, 5, 12, -4, 180, 1000, I32_MAX, I32_MIN]
    got = components(lons, harmonics, raw_sum)
    assert hexed(got) == hexed(components_reference(lons, harmonics, raw_sum))
    small = harmonics[:9]
    z = np.exp(1j * np.outer(small, lons) * D2R).sum(1)
    if not raw_sum:
        z = z / len(lons)
    check_against_numpy(got[:9], small, z.real, z.imag, 1e-13 * len(lons) if raw_sum else 1e-13)


@pytest.mark.parametrize("lons, harmonics, raw_sum, expected", [
    # Harmonic 1 of opposite points cancels (amplitude sin(pi)/2, below 1e-12: phase 0).
    ([0.0, 180.0], [1, 2], False, [(1, 6.123233995736766e-17, 0.0), (2, 1.0, 0.0)]),
    ([30.0, 30.0, 30.0], [1], True, [(1, 3.0, 30.0)]),
    ([30.0, 30.0, 30.0], [1], False, [(1, 1.0, 30.0)]),
    # atan2 just below 0 reduces to 359.9999999999999..., within 1e-12 of 360: reported as 0.
    ([359.9999999999999], [1], False, [(1, 1.0, 0.0)]),
    ([359.99999999], [1], False, [(1, 1.0, 359.99999999)]),
    ([10.0], [], False, []),
    ([45.0], [0], False, [(0, 1.0, 0.0)]),
])
def test_components_cases(lons, harmonics, raw_sum, expected):
    got = components(lons, harmonics, raw_sum)
    assert [h for h, _, _ in got] == [h for h, _, _ in expected]
    for (_, amplitude, phase), (_, amplitude_x, phase_x) in zip(got, expected):
        assert amplitude == pytest.approx(amplitude_x, rel=1e-15, abs=1e-30)
        assert phase == pytest.approx(phase_x, rel=1e-15, abs=0)


# -- intensity spectrum -------------------------------------------------------------------------


def intensity_reference(N, start, stop, K, mode, orb, conj, width=0.0, fwhm=False):
    step = 360.0 / N
    Z = orb / N
    sigma = 0.0
    if mode == "gaussian":
        sigma = width / N
        if fwhm:
            sigma = sigma / 2.3548200450309493
    weights, thetas = [], []
    for k in range(K):
        theta = (k * 360.0) / K
        thetas.append(theta * D2R)
        w = 0.0
        for j in range(0 if conj else 1, N):
            p = norm360(theta - j * step)
            d = p if p < 180.0 else 360.0 - p
            if d > Z:
                continue
            if mode == "top_hat":
                v = 1.0
            elif mode == "gaussian":
                v = math.exp((-0.5 * (d / sigma)) * (d / sigma)) if sigma != 0 else (NAN if d == 0 else 0.0)
            elif mode == "triangular":
                v = 1.0 - d / Z
            else:
                v = (math.cos(d * math.pi / Z) + 1.0) * 0.5
            if v > w:
                w = v
        weights.append(w)
    total = 0.0
    for w in weights:
        total = total + w
    inv = 1.0 / K
    out = []
    for h in range(start, stop + 1):
        re = im = 0.0
        for w, t in zip(weights, thetas):
            re = re + w * math.cos(-h * t)
            im = im + w * math.sin(-h * t)
        out.append(component(h, inv * re, inv * im))
    return total / K, out, weights


def orb_weights_numpy(N, K, mode, orb, conj, width=0.0, fwhm=False):
    """The orb function as the largest weight over aspects, from the distance to the nearest one
    (every taper falls with the distance inside its orb)."""
    theta = np.arange(K) * 360.0 / K
    aspects = np.arange(0 if conj else 1, N) * (360.0 / N)
    if aspects.size == 0:
        return np.zeros(K)
    d = np.abs((theta[:, None] - aspects[None, :] + 180.0) % 360.0 - 180.0).min(1)
    Z = orb / N
    sigma = width / N / (2.3548200450309493 if fwhm else 1.0)
    inside = d <= Z
    with np.errstate(divide="ignore", invalid="ignore"):
        taper = {"top_hat": np.ones_like(d), "gaussian": np.exp(-0.5 * (d / sigma) ** 2),
                 "triangular": 1.0 - d / Z, "cosine_bell": 0.5 * (np.cos(np.pi * d / Z) + 1.0)}[mode]
    return np.where(inside, np.nan_to_num(taper), 0.0)


INTENSITY_CASES = [
    (4, 0, 12, 360, "top_hat", 24.0, True, 0.0, False),
    (3, 1, 9, 720, "gaussian", 30.0, True, 12.0, False),
    (5, 1, 20, 500, "gaussian", 30.0, False, 12.0, True),
    (2, 0, 8, 360, "triangular", 16.0, True, 0.0, False),
    (6, -3, 13, 1000, "cosine_bell", 48.0, False, 0.0, False),
    (1, 1, 6, 97, "cosine_bell", 40.0, True, 0.0, False),
]


@pytest.mark.parametrize("case", INTENSITY_CASES)
def test_intensity_matches_transcription_and_fft(case):
    N, start, stop, K, mode, orb, conj, width, fwhm = case
    h0, got = intensity(N, start, stop, K, mode, orb, conj, SCALING, width, fwhm)
    ref_h0, ref, _ = intensity_reference(N, start, stop, K, mode, orb, conj, width, fwhm)
    assert (h0.hex(), hexed(got)) == (ref_h0.hex(), hexed(ref))
    w = orb_weights_numpy(N, K, mode, orb, conj, width, fwhm)
    spectrum = np.fft.fft(w) / K
    h = np.arange(start, stop + 1)
    assert h0 == pytest.approx(w.mean(), rel=1e-13, abs=1e-15)
    check_against_numpy(got, h, spectrum[h % K].real, spectrum[h % K].imag, 1e-13)


def test_intensity_keywords_and_defaults():
    by_keyword = intensity(harmonic_number=3, harmonic_start=1, harmonic_stop=4, sample_count=90,
                           orb_mode="gaussian", orb_width_deg=30.0, include_conjunction=True,
                           orb_scaling_mode=SCALING, gaussian_width_deg=6.0, gaussian_fwhm_mode=True)
    assert by_keyword == intensity(3, 1, 4, 90, "gaussian", 30.0, True, SCALING, 6.0, True)
    # The default gaussian width 0: every weight is 0 (d/0 is infinite, 0/0 never replaces 0).
    h0, rows = intensity(3, 1, 4, 90, "gaussian", 30.0, True, SCALING)
    assert h0 == 0.0 and all(a == 0.0 and p == 0.0 for _, a, p in rows)


@pytest.mark.parametrize("start, stop, mode, expected_h", [
    (1, 0, "top_hat", []),                          # stop = start - 1: no harmonics
    (I32_MAX, I32_MAX, "top_hat", [I32_MAX]),       # no wrap at the top of the range
    (I32_MAX - 2, I32_MAX, "cosine_bell", [I32_MAX - 2, I32_MAX - 1, I32_MAX]),
    (I32_MIN, I32_MIN, "top_hat", [I32_MIN]),       # start - 1 and -h beyond 32 bits
    (I32_MIN, I32_MIN + 1, "triangular", [I32_MIN, I32_MIN + 1]),
    (I32_MAX, I32_MAX - 1, "top_hat", []),
])
def test_intensity_harmonic_range_extremes(start, stop, mode, expected_h):
    N, K, orb = 3, 36, 20.0
    h0, got = intensity(N, start, stop, K, mode, orb, True, SCALING)
    assert [row[0] for row in got] == expected_h
    ref_h0, ref, weights = intensity_reference(N, start, stop, K, mode, orb, True)
    assert (h0.hex(), hexed(got)) == (ref_h0.hex(), hexed(ref))
    # At |h| near 2^31 the rounding of each sample angle is multiplied by h: the exact FFT bin
    # is no oracle there, the same sum over the same double angles is.
    theta = np.array([(k * 360.0) / K * D2R for k in range(K)])
    h = np.array(expected_h, dtype=float)
    z = (np.array(weights) * np.exp(1j * np.outer(-h, theta))).sum(1) / K
    check_against_numpy(got, expected_h, z.real, z.imag, 1e-13)


def test_intensity_sample_angles_beyond_32_bits():
    # k·360 exceeds 2^31 from k = 5,965,233: the sample angles must still be k·360/K.
    K = 6_000_000
    h0, rows = intensity(1, 1, 0, K, "top_hat", 10.0, True, SCALING)
    theta = np.arange(K, dtype=np.float64) * 360.0 / K
    inside = np.count_nonzero(np.minimum(theta, 360.0 - theta) <= 10.0)
    assert rows == [] and h0 == inside / K


def test_intensity_nan_orb_counts_as_inside():
    h0, rows = intensity(3, 0, 2, 30, "top_hat", NAN, False, SCALING)
    assert h0 == 1.0
    assert rows[0][1] == pytest.approx(1.0, rel=1e-15) and rows[1][1] < 1e-15


def test_intensity_without_samples():
    h0, rows = intensity(3, 1, 2, 0, "top_hat", 20.0, True, SCALING)
    assert math.isnan(h0)
    assert [(h, math.isnan(a), p) for h, a, p in rows] == [(1, True, 0.0), (2, True, 0.0)]


def test_unknown_mode_only_inside_an_orb():
    # One aspect at 180 and samples at 0, 120, 240: none inside a zero orb, the mode is never read.
    h0, rows = intensity(2, 1, 2, 3, "spline", 0.0, False, SCALING)
    assert h0 == 0.0 and [r[1] for r in rows] == [0.0, 0.0]
    with pytest.raises(ValueError, match="^unknown orb_mode: spline$"):
        intensity(2, 1, 2, 3, "spline", 0.0, True, SCALING)


@pytest.mark.parametrize("args, message", [
    ((0, 1, 2, 36, "top_hat", 10.0, True, SCALING), "harmonic_number must be positive"),
    ((-5, 1, 0, -1, "nope", 10.0, True, "nope"), "harmonic_number must be positive"),
    ((2, 1, 2, 36, "top_hat", 10.0, True, "equated"), "unsupported orb_scaling_mode: equated"),
    ((2, 1, -5, -1, "nope", 10.0, True, ""), "unsupported orb_scaling_mode: "),
    ((2, 1, 2, -1, "top_hat", 10.0, True, SCALING), "vector"),
    ((2, 1, -5, -1, "nope", 10.0, True, SCALING), "vector"),
    ((2, 1, -5, 36, "nope", 10.0, True, SCALING), "unknown orb_mode: nope"),
    ((2, 1, -1, 36, "top_hat", 10.0, True, SCALING), "vector"),
    ((2, I32_MAX, 0, 36, "top_hat", 10.0, True, SCALING), "vector"),
    ((2, 1, 2, 36, "Top_Hat", 10.0, True, SCALING), "unknown orb_mode: Top_Hat"),
    # Caller's text that is not valid UTF-8 is escaped byte by byte; whole characters stay.
    ((2, 1, 2, 36, "é", 10.0, True, SCALING), "unknown orb_mode: é"),
    ((2, 1, 2, 36, b"\xff", 10.0, True, SCALING), "unknown orb_mode: \\xff"),
    ((2, 1, 2, 36, b"ab\xffc\xc3\xa9\xf0\x9f\x98\x80", 10.0, True, SCALING), "unknown orb_mode: ab\\xffcé😀"),
    ((2, 1, 2, 36, "top_hat", 10.0, True, b"\xe2\x82"), "unsupported orb_scaling_mode: \\xe2\\x82"),
    ((2, 1, 2, 36, "top_hat", 10.0, True, b"\xed\xa0\x80x"), "unsupported orb_scaling_mode: \\xed\\xa0\\x80x"),
    ((2, 1, 2, 36, "top_hat", 10.0, True, b"\xc0\xaf\x80"), "unsupported orb_scaling_mode: \\xc0\\xaf\\x80"),
    ((2, 1, 2, 36, "top_hat", 10.0, True, "日本"), "unsupported orb_scaling_mode: 日本"),
    # NUL would end the message's C string; the text after it reaches the message too.
    ((2, 1, 2, 36, "a\x00b", 10.0, True, SCALING), "unknown orb_mode: a\\x00b"),
    ((2, 1, 2, 36, "top_hat\x00", 10.0, True, SCALING), "unknown orb_mode: top_hat\\x00"),
    ((2, 1, 2, 36, "top_hat", 10.0, True, "\x00equated_to_harmonic_one"),
     "unsupported orb_scaling_mode: \\x00equated_to_harmonic_one"),
])
def test_intensity_errors(args, message):
    with pytest.raises(ValueError) as caught:
        intensity(*args)
    assert type(caught.value) is ValueError  # not a UnicodeDecodeError of the message
    assert str(caught.value) == message


@pytest.mark.parametrize("args", [
    (2, 1, 2, 2**31, "top_hat", 10.0, True, SCALING),
    (2, 1.0, 2, 36, "top_hat", 10.0, True, SCALING),
    (2, 1, 2, 36, None, 10.0, True, SCALING),
])
def test_intensity_argument_types(args):
    with pytest.raises(TypeError):
        intensity(*args)


# -- trace batch --------------------------------------------------------------------------------


def parts_of(src, tgt, same, ordered, include_self):
    if same and not ordered:
        return [norm360(src[m] - src[i]) for m in range(len(src))
                for i in range(m if include_self else m + 1, len(src))]
    tgt = src if same else tgt
    return [norm360(src[i] - tgt[j]) for i in range(len(src)) for j in range(len(tgt))
            if not (same and not include_self and i == j)]


def trace_reference(sources, targets, same, ordered, include_self, raw_sum, h0, harmonics, comps):
    """Finite intensity components only: the complex product is then ac - bd."""
    W = [(a * math.cos(p * D2R), a * math.sin(p * D2R)) for _, a, p in comps]
    strengths, rows = [], []
    for s, src in enumerate(sources):
        parts = parts_of(src, targets[s] if not same else None, same, ordered, include_self)
        norm = 1.0 if raw_sum or not parts else 1.0 / len(parts)
        strength, row = h0, []
        for k, h in enumerate(harmonics):
            re = im = 0.0
            for p in parts:
                angle = (p * h) * D2R
                re = re + math.cos(angle)
                im = im + math.sin(angle)
            zr, zi = norm * re, norm * im
            row.append(component(h, zr, zi))
            strength = strength + 2.0 * (zr * W[k][0] - zi * W[k][1])
        strengths.append(strength)
        rows.append(row)
    return strengths, rows


def trace_numpy(sources, targets, same, ordered, include_self, raw_sum, h0, harmonics, comps):
    h = np.array(harmonics, dtype=float)
    a, p = np.array([c[1] for c in comps[:len(h)]]), np.array([c[2] for c in comps[:len(h)]])
    W = a * np.exp(1j * p * D2R)
    strengths, zs = [], []
    for s, src in enumerate(sources):
        src = np.array(src)
        tgt = src if same else np.array(targets[s])
        diff = np.subtract.outer(src, tgt) % 360.0
        i, j = np.indices(diff.shape)
        if same and not ordered:
            mask = j >= i if include_self else j > i
        elif same and not include_self:
            mask = i != j
        else:
            mask = np.ones(diff.shape, bool)
        parts = diff[mask]
        terms = np.exp(1j * np.outer(h, parts) * D2R)
        Z = terms.sum(1) if raw_sum or parts.size == 0 else terms.mean(1)
        strengths.append(h0 + 2.0 * (Z * W).real.sum())
        zs.append(Z)
    return np.array(strengths), zs


FLAGS = [(same, ordered, self_, raw) for same in (True, False) for ordered in (False, True)
         for self_ in (False, True) for raw in (False, True)]


@pytest.mark.parametrize("same, ordered, include_self, raw_sum", FLAGS)
def test_trace_matches_transcription_and_numpy(same, ordered, include_self, raw_sum):
    rng = random.Random(hash((same, ordered, include_self, raw_sum)) & 0xFFFF)
    n_samples = 6
    sources = [[rng.uniform(0, 360) for _ in range(rng.randint(0, 9))] for _ in range(n_samples)]
    targets = [[rng.uniform(-400, 400) for _ in range(rng.randint(0, 7))] for _ in range(n_samples)]
    harmonics = [1, 2, 3, 4, 5, 7, 12, 0, -3]
    comps = [(99, rng.uniform(0, 0.3), rng.uniform(-360, 720)) for _ in harmonics]
    args = (sources, targets, same, ordered, include_self, raw_sum, 0.125, harmonics, comps)
    strengths, rows = trace(*args)
    ref_strengths, ref_rows = trace_reference(*args)
    assert [s.hex() for s in strengths] == [s.hex() for s in ref_strengths]
    assert [hexed(r) for r in rows] == [hexed(r) for r in ref_rows]
    peer_strengths, peer_z = trace_numpy(*args)
    scale = 1.0 + sum(c[1] for c in comps)
    np.testing.assert_allclose(strengths, peer_strengths, rtol=0, atol=1e-12 * scale)
    for row, z, src in zip(rows, peer_z, sources):
        atol = 1e-13 * max(1, len(src) ** 2) if raw_sum else 1e-13
        check_against_numpy(row, harmonics, z.real, z.imag, atol)


@pytest.mark.parametrize("same, ordered, include_self, count", [
    (True, False, False, 3), (True, False, True, 6), (True, True, False, 6), (True, True, True, 9),
    (False, False, False, 6), (False, True, True, 6),
])
def test_trace_part_counts(same, ordered, include_self, count):
    # Harmonic 0 with raw sums counts the parts; unit intensity adds 2·count to the strength.
    src, tgt = [10.0, 50.0, 300.0], [20.0, 200.0]
    strengths, rows = trace([src], [tgt], same, ordered, include_self, True, 0.5, [0], [(0, 1.0, 0.0)])
    assert rows == [[(0, float(count), 0.0)]]
    assert strengths == [0.5 + 2.0 * count]


def test_trace_three_longitudes_unordered():
    src = [10.0, 50.0, 300.0]
    _, rows = trace([src], [], True, False, False, True, 0.0, [1, 2], [(1, 0.0, 0.0)] * 2)
    expected = [norm360(10.0 - 50.0), norm360(10.0 - 300.0), norm360(50.0 - 300.0)]
    assert rows == [components_reference(expected, [1, 2], True)]


def test_trace_empty_samples_and_no_harmonics():
    strengths, rows = trace([[], [5.0]], [], True, False, False, False, 0.75, [1, 2],
                            [(1, 1.0, 0.0), (2, 1.0, 90.0)])
    assert strengths == [0.75, 0.75] and rows == [[(1, 0.0, 0.0), (2, 0.0, 0.0)]] * 2
    assert trace([], [], False, False, False, False, 1.0, [3], [(3, 1.0, 0.0)]) == ([], [])
    assert trace([[1.0, 2.0]], [], True, False, False, False, 1.0, [], []) == ([1.0], [[]])


@pytest.mark.parametrize("rho, theta_deg, expected", [
    # One part at 0 gives Z = 1 + 0i; the strength is 0.5 + 2·Re(W) with W = polar(rho, theta).
    (2.0, 60.0, 0.5 + 2.0 * (2.0 * math.cos(60.0 * D2R))),
    (NAN, 0.0, NAN),
    (-0.0, 0.0, NAN),       # a set sign bit gives NaN parts, even for a zero modulus
    (0.0, 0.0, 0.5),
    (-1.0, 45.0, NAN),
    (1.0, NAN, NAN),
    (INF, NAN, INF),        # (inf, NaN): recovered as an infinite product
    (2.0, INF, NAN),
    (INF, -INF, INF),       # (inf, NaN)
    (INF, 0.0, INF),        # inf·sin 0 is NaN, taken as 0: W = (inf, 0)
    (INF, 90.0, INF),       # W = (inf, inf): 1·inf - 0·inf is NaN, recovered
    (INF, 180.0, -INF),
    (0.0, INF, NAN),
])
def test_trace_intensity_polar_form(rho, theta_deg, expected):
    strengths, _ = trace([[7.0, 7.0]], [], True, False, False, False, 0.5, [4], [(4, rho, theta_deg)])
    if math.isnan(expected):
        assert math.isnan(strengths[0])
    else:
        assert strengths == [expected]


def test_trace_components_pair_with_harmonics_by_position():
    # The integers of the intensity entries are not read; extra entries and samples are accepted.
    src = [[0.0, 90.0, 200.0]]
    a = trace(src, [[1.0], [2.0]], False, False, False, False, 0.0, [2, 3], [(3, 0.2, 10.0), (2, 0.1, 0.0), (9, 1, 1)])
    b = trace(src, [[1.0]], False, False, False, False, 0.0, [2, 3], [(-1, 0.2, 10.0), (-1, 0.1, 0.0)])
    assert a == b


@pytest.mark.parametrize("sources, targets, same, harmonics, comps, message", [
    ([[1.0]], [[1.0]], False, [1, 2], [(1, 1.0, 0.0)], SHORT_COMPONENTS),
    ([[1.0]], [], True, [1], [], SHORT_COMPONENTS),
    ([[1.0], [2.0]], [[1.0]], False, [1], [(1, 1.0, 0.0)], SHORT_TARGETS),
    ([[1.0]], [], False, [1], [(1, 1.0, 0.0)], SHORT_TARGETS),
    ([[1.0]], [], False, [1], [], SHORT_COMPONENTS),  # the components are checked first
])
def test_trace_short_lists(sources, targets, same, harmonics, comps, message):
    with pytest.raises(ValueError) as caught:
        trace(sources, targets, same, False, False, False, 0.0, harmonics, comps)
    assert str(caught.value) == message


def test_trace_short_targets_ignored_when_source_is_target():
    assert trace([[1.0, 5.0]], [], True, True, False, False, 0.0, [1], [(1, 1.0, 0.0)])[0] == \
        trace([[1.0, 5.0]], [[1.0, 5.0]], True, True, False, False, 0.0, [1], [(1, 1.0, 0.0)])[0]


@pytest.mark.parametrize("args", [
    ([[1.0]], [], True, False, False, False, 0.0, [1], [(1, 1.0)]),
    ([[1.0]], [], True, False, False, False, 0.0, [2**31], [(1, 1.0, 0.0)]),
    ([1.0], [], True, False, False, False, 0.0, [1], [(1, 1.0, 0.0)]),
    ([[1.0]], [], True, False, False, False, 0.0, [1.5], [(1, 1.0, 0.0)]),
])
def test_trace_argument_types(args):
    with pytest.raises(TypeError):
        trace(*args)


def test_docstrings():
    assert components.__doc__.endswith(
        "Compute harmonic vector components (amplitude, phase) for a set of ecliptic longitudes. "
        "Returns list of (harmonic, amplitude, phase_deg).\n")
    assert trace.__doc__.endswith(
        "Batch ZA-parts Fourier + intensity projection for N time samples, parallelised via OpenMP. "
        "Returns (total_strengths[N], sample_components[N][H]) where each component is (harmonic, "
        "amplitude, phase_deg).\n")
    assert intensity.__doc__.endswith(
        "Sample the intensity orb function and compute its DFT spectrum. Returns (h0_amplitude, "
        "[(harmonic, amplitude, phase_deg), ...]).\n")
    assert re.search(r"gaussian_width_deg: [^,]* = 0\.0, gaussian_fwhm_mode: bool = False\)", intensity.__doc__)


def test_components_errors():
    with pytest.raises(ValueError, match="^longitudes_deg must not be empty$"):
        components([], [1], False)
    with pytest.raises(TypeError):
        components([1.0], [2**31], False)
