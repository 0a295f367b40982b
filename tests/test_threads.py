"""Thread stress: every operation that releases the interpreter lock, from 8 threads at once.

Each workload is a fixed sequence of calls on objects shared by all threads (one SPK kernel
handle with a small segment cache, so that misses, file reads and evictions race each other;
one PCK handle; shared evaluators whose one-entry caches see different epochs from different
threads). Its result from a single-threaded run is the reference; under contention every
thread must reproduce it exactly, for a bounded time per workload. A workload whose functions
are not registered yet is skipped, so the stress grows with the module.
"""

import array
import itertools
import math
import pathlib
import threading
import time

import pytest

import _tovra_native as native
import tovra_tables

DATA = pathlib.Path(__file__).parent / "data"
DE441 = str(DATA / "de441-1969.bsp")
JUP310 = str(DATA / "jup310-2015-03-02.bsp")
MOON_PCK = str(DATA / "moon_pa_de421_1900-2050.bpc")
# A small crafted type-13 kernel (a sampled circular orbit) from the fuzz seeds.
TYPE13 = str(pathlib.Path(__file__).parent / "fuzz" / "corpus" / "spk_segment" / "type13.bsp")
THREADS = 8
SECONDS_PER_WORKLOAD = 0.4


def has(*names):
    """True when every dotted name is registered (module attribute, then class attribute)."""
    for name in names:
        obj = native
        for part in name.split("."):
            if not hasattr(obj, part):
                return False
            obj = getattr(obj, part)
    return True


def spk_segments(path):
    """(start_i, end_i, data_type, start_jd, end_jd) of every segment, from the catalog."""
    rows = []
    for summary in native.read_daf_catalog(path)["summaries"]:
        start_et, end_et, _, _, _, data_type, start_i, end_i = summary["descriptor"]
        rows.append((start_i, end_i, data_type, start_et / 86400 + 2451545, end_et / 86400 + 2451545))
    return rows


def inner_epochs(start_jd, end_jd, count=3):
    return [start_jd + (end_jd - start_jd) * (k + 0.5) / count for k in range(count)]


@pytest.fixture(scope="module")
def shared(tmp_path_factory):
    """The objects every thread shares; built once, single-threaded."""
    if not has("read_daf_catalog"):
        pytest.skip("read_daf_catalog is not registered yet")
    objects = {"segments": spk_segments(DE441), "jupiter": spk_segments(JUP310)}
    if has("open_spk_kernel"):
        mp = pytest.MonkeyPatch()
        # A bound far below the kernel's 28 segments: most calls miss and evict under the mutex.
        mp.setenv("TOVRA_NATIVE_SEGMENT_CACHE_MAX", "3")
        objects["spk"] = native.open_spk_kernel(DE441)
        objects["jupiter_spk"] = native.open_spk_kernel(JUP310)
        mp.undo()
    if has("open_pck_kernel"):
        objects["pck"] = native.open_pck_kernel(MOON_PCK)
    yield objects
    for key in ("spk", "jupiter_spk", "pck"):
        if key in objects:
            objects[key].close()


# Workloads: name -> (required names, factory(shared) -> callable returning a comparable result).
WORKLOADS = {}


def workload(*required):
    def register(factory):
        WORKLOADS[factory.__name__] = (required, factory)
        return factory

    return register


@workload("read_daf_catalog")
def daf_catalogs(shared):
    return lambda: [native.read_daf_catalog(path) for path in (DE441, JUP310, MOON_PCK)]


@workload("open_spk_kernel", "NativeSpkKernelHandle.segment_position",
          "NativeSpkKernelHandle.segment_position_and_velocity", "NativeSpkKernelHandle.segment_cache_size")
def spk_handle_segments(shared):
    handle, segments = shared["spk"], shared["segments"]

    def run():
        out = []
        for start_i, end_i, data_type, start_jd, end_jd in segments:
            for jd in inner_epochs(start_jd, end_jd, 2):
                out.append(handle.segment_position(start_i, end_i, data_type, jd))
                out.append(handle.segment_position_and_velocity(start_i, end_i, data_type, jd - 0.25, 0.25))
            assert handle.segment_cache_size() <= 3
        return out

    return run


@workload("open_spk_kernel", "NativeSpkKernelHandle.batch_segment_position_requests",
          "NativeSpkKernelHandle.batch_segment_position_and_velocity")
def spk_handle_batches(shared):
    handle = shared["jupiter_spk"]
    segments = shared["jupiter"]
    requests = [(s, e, t, jd) for s, e, t, a, b in segments for jd in inner_epochs(a, b)]
    requests += [(s, e, t, a, (b - a) / 2) for s, e, t, a, b in segments]
    common = max(a for *_, a, b in segments), min(b for *_, a, b in segments)
    specs = [(s, e, t) for s, e, t, *_ in segments]
    jd = (common[0] + common[1]) / 2
    return lambda: (handle.batch_segment_position_requests(requests),
                    handle.batch_segment_position_and_velocity(specs, jd))


@workload("open_spk_kernel", "NativeSpkKernelHandle.load_segment_evaluator", "SpkSegmentEvaluator.position",
          "SpkSegmentEvaluator.position_and_velocity")
def shared_segment_evaluators(shared):
    handle = shared["jupiter_spk"]
    rows = shared["jupiter"][:4]
    evaluators = [(handle.load_segment_evaluator(s, e, t), inner_epochs(a, b, 5)) for s, e, t, a, b in rows]

    def run():
        out = []
        for evaluator, epochs in evaluators:
            for jd in epochs:
                out.append(evaluator.position(jd))
                out.append(evaluator.position_and_velocity(jd - 0.5, 0.5))
        return out

    return run


@workload("open_spk_kernel", "NativeSpkKernelHandle.load_segment_evaluator", "IEvaluator.evaluate",
          "IEvaluator.evaluate_batch", "RelativeEvaluator", "SumEvaluator", "NegateEvaluator")
def cached_evaluators(shared):
    # The one-entry caches of shared evaluators and of the combinators over them: each thread
    # asks at its own epochs in turn, so the cache is refilled by every thread.
    handle = shared["jupiter_spk"]
    (s1, e1, t1, a1, b1), (s2, e2, t2, a2, b2) = shared["jupiter"][:2]
    first, second = handle.load_segment_evaluator(s1, e1, t1), handle.load_segment_evaluator(s2, e2, t2)
    relative = native.RelativeEvaluator(first, second)
    combined = native.SumEvaluator(relative, native.NegateEvaluator(first))
    chain = [first, relative, combined]
    if has("TtToTdbEvaluator"):
        chain.append(native.TtToTdbEvaluator(relative))
    epochs = inner_epochs(max(a1, a2), min(b1, b2), 7)

    def run():
        out = [ev.evaluate(jd) for ev in chain for jd in epochs]
        out += [ev.evaluate_batch(epochs) for ev in (second, combined)]
        return out

    return run


@workload("read_spk_chebyshev_segment_payload", "ChebyshevEvaluator", "IEvaluator.evaluate_batch")
def chebyshev_evaluator(shared):
    start_i, end_i, data_type, start_jd, end_jd = shared["segments"][4]
    payload = native.read_spk_chebyshev_segment_payload(DE441, start_i, end_i, True, data_type)
    flat = [c for record in payload["coefficients"] for series in record for c in series]
    evaluator = native.ChebyshevEvaluator(payload["init"], payload["intlen"], payload["record_count"],
                                          payload["component_count"], payload["coefficient_count"], flat)
    epochs = inner_epochs(start_jd, end_jd, 9)
    return lambda: ([evaluator.evaluate(jd) for jd in epochs], evaluator.evaluate_batch(epochs[::-1]))


@workload("read_spk_type13_segment_payload", "Type13Evaluator", "IEvaluator.evaluate_batch")
def type13_evaluator(shared):
    start_i, end_i, _, start_jd, end_jd = spk_segments(TYPE13)[0]
    payload = native.read_spk_type13_segment_payload(TYPE13, start_i, end_i, True)
    states = [v for row in payload["states"] for v in row]
    evaluator = native.Type13Evaluator(list(payload["epochs_jd"]), states, payload["window_size"])
    epochs = inner_epochs(start_jd, end_jd, 9)
    return lambda: ([evaluator.evaluate(jd) for jd in epochs], evaluator.evaluate_batch(epochs[::-1]))


@workload("open_spk_kernel", "TopocentricEvaluator", "FixedStarEvaluator", "IEvaluator.evaluate_batch")
def topocentric_and_star(shared):
    # A shared observer over a shared segment, and a shared star, each asked at other epochs.
    handle = shared["jupiter_spk"]
    s, e, t, a, b = shared["jupiter"][0]
    topo = native.TopocentricEvaluator(handle.load_segment_evaluator(s, e, t), 51.5, -0.1, 45.0)
    star = native.FixedStarEvaluator(219.9, -60.8, -3679.25, 473.67, 754.81, -21.6)
    epochs = inner_epochs(a, b, 7)
    return lambda: ([topo.evaluate(jd) for jd in epochs] + [star.evaluate(jd) for jd in epochs],
                    topo.evaluate_batch(epochs[::-1]), star.evaluate_batch(epochs[::-1]))


def de441_sun_moon_earth(shared):
    """The Sun, the Moon and the Earth relative to the SSB over the DE441 excerpt's first
    segments (JD 2440428.5 to 2440432.5), on the shared handle's segment evaluators."""
    handle = shared["spk"]
    by_body = {}
    for summary in native.read_daf_catalog(DE441)["summaries"]:
        start_et, end_et, target, center, _, data_type, start_i, end_i = summary["descriptor"]
        if start_et / 86400 + 2451545 < 2440432.5:
            by_body[target] = handle.load_segment_evaluator(start_i, end_i, data_type)
    emb = by_body[3]
    return by_body[10], native.SumEvaluator(by_body[301], emb), native.SumEvaluator(by_body[399], emb)


@workload("open_spk_kernel", "longitude_difference_batch", "ecliptic_longitude_batch", "declination_batch",
          "find_aspects_to_longitude", "find_conjunctions", "find_aspects", "find_stations", "find_ingresses")
def longitude_searches(shared):
    # The Moon and the Sun seen from the Earth, all threads on the same segment evaluators.
    tovra_tables.register_nutation_2000a(native)
    sun, moon, earth = de441_sun_moon_earth(shared)
    start, end = 2440428.6, 2440432.4
    epochs = inner_epochs(start, end, 6)

    def run():
        return (native.longitude_difference_batch(sun, moon, earth, epochs),
                native.ecliptic_longitude_batch(moon, earth, epochs),
                native.declination_batch(moon, earth, epochs),
                native.find_aspects_to_longitude(moon, earth, 100.0, 20.0, start, end, 0.5),
                native.find_conjunctions(sun, moon, earth, start, end, 0.5),
                native.find_aspects(sun, moon, earth, 90.0, start, end, 0.5),
                native.find_stations(moon, earth, start, end, 0.5),
                native.find_ingresses(moon, earth, start, end, 0.5))

    return run


@workload("open_spk_kernel", "find_occultations", "SearchPool.run", "find_solar_eclipses", "find_lunar_eclipses",
          "find_solar_syzygy_candidates", "find_lunar_syzygy_candidates")
def occultations_pools_eclipses(shared):
    # One pool shared by every thread (several runs of one pool may proceed together), and the
    # eclipse searches on geocentric evaluators over the same shared segments.
    sun, moon, earth = de441_sun_moon_earth(shared)
    sun_geo, moon_geo = native.RelativeEvaluator(sun, earth), native.RelativeEvaluator(moon, earth)
    star = native.FixedStarEvaluator(25.0, 2.0, 0.0, 0.0, 0.0, 0.0)
    pool = native.SearchPool()
    pool.add_station_task(moon, earth)
    pool.add_ingress_task(moon, earth)
    pool.add_occultation_task(moon, 1737.4, sun, 696000.0, earth)
    pool.add_occultation_task(moon, 1e6, star, 0.0, earth)
    start, end = 2440428.6, 2440432.4

    def run():
        return ([(e.t_mid, e.separation_min, e.t_start, e.t_end, e.is_total)
                 for e in native.find_occultations(moon, 1e5, star, 0.0, earth, start, end, 0.25)],
                [(r.jd, int(r.type), r.value) for r in pool.run(start, end, 0.25)],
                [(e.t_mid, e.t_start, e.t_end, e.value) for e in native.find_solar_eclipses(
                    sun_geo, moon_geo, start, end, 696000.0, 1e5, 0.5)],
                [(e.t_mid, e.t_start, e.t_end, e.value) for e in native.find_lunar_eclipses(
                    sun_geo, moon_geo, start, end, 696000.0, 1e5, 6378.137, 0.5)],
                native.find_solar_syzygy_candidates(sun_geo, moon_geo, start, end, 10.0, 1.0),
                native.find_lunar_syzygy_candidates(sun_geo, moon_geo, start, end, 10.0, 1.0))

    return run


@workload("read_spk_chebyshev_segment_payload", "read_spk_type13_segment_payload", "load_spk_segment_evaluator")
def file_readers(shared):
    rows = shared["segments"][::9]
    start_i, end_i, _, start_jd, end_jd = spk_segments(TYPE13)[0]

    def run():
        out = [native.read_spk_chebyshev_segment_payload(DE441, s, e, True, t) for s, e, t, *_ in rows]
        out.append(native.read_spk_type13_segment_payload(TYPE13, start_i, end_i, True))
        for s, e, t, a, b in rows:
            out.append(native.load_spk_segment_evaluator(DE441, s, e, True, t).position((a + b) / 2))
        out.append(native.load_spk_segment_evaluator(TYPE13, start_i, end_i, True, 13).position(start_jd))
        return out

    return run


@workload("open_spk_kernel", "open_pck_kernel", "NativeSpkKernelHandle.segment_position",
          "NativePckKernelHandle.euler_angles")
def open_use_close(shared):
    start_i, end_i, data_type, start_jd, end_jd = shared["jupiter"][0]

    def run():
        spk = native.open_spk_kernel(JUP310)
        position = spk.segment_position(start_i, end_i, data_type, (start_jd + end_jd) / 2)
        spk.close()
        pck = native.open_pck_kernel(MOON_PCK)
        angles = pck.euler_angles(2451545.0, 31006)
        pck.close()
        return position, angles

    return run


@workload("open_pck_kernel", "NativePckKernelHandle.euler_angles", "NativePckKernelHandle.rotation_matrix",
          "NativePckKernelHandle.segment_cache_size")
def pck_handle(shared):
    pck = shared["pck"]
    epochs = inner_epochs(2415020.5, 2470172.5, 11)

    def run():
        out = [pck.euler_angles(jd, 31006) for jd in epochs]
        out += [pck.rotation_matrix(jd, 31006) for jd in epochs]
        assert pck.segment_cache_size() == 1
        return out

    return run


@workload("spk_chebyshev_series_bulk_evaluate", "read_spk_chebyshev_segment_payload")
def bulk_chebyshev(shared):
    start_i, end_i, data_type, *_ = shared["segments"][4]
    payload = native.read_spk_chebyshev_segment_payload(DE441, start_i, end_i, True, data_type)
    series = payload["coefficients"]
    count = len(series)
    indices = [k % count for k in range(200)]
    s_values = [-1.0 + 2.0 * k / 199 for k in range(200)]
    scales = [1.0 + k for k in range(200)]
    return lambda: (native.spk_chebyshev_series_bulk_evaluate(series, indices, s_values, scales, True),
                    native.spk_chebyshev_series_bulk_evaluate(series, indices, s_values, scales, False))


@workload("LolaPointCloud.project_max_radius_per_pa_bin")
def lola_bin_maxima(shared):
    # One cloud and one sky basis shared by every thread; the Vec3 arguments are shared too.
    n = 6000
    xs = [1737.4 * math.cos(0.37 * k) * math.cos(0.011 * k) for k in range(n)]
    ys = [1737.4 * math.sin(0.37 * k) * math.cos(0.011 * k) for k in range(n)]
    zs = [1737.4 * math.sin(0.011 * k) for k in range(n)]
    cloud = native.LolaPointCloud(xs, ys, zs)
    o, e, n_ = native.Vec3(0.6, 0.0, 0.8), native.Vec3(0.8, 0.0, -0.6), native.Vec3(0.0, 1.0, 0.0)

    def summary(r):
        return r.bin_indices, r.radii_km, r.point_indices, r.admitted_source_point_count

    return lambda: (summary(cloud.project_max_radius_per_pa_bin(o, e, n_, 0.0, 360.0, 0.5)),
                    summary(cloud.project_max_radius_per_pa_bin(o, e, n_, -30.0, 30.0, 0.01, 384400.0,
                                                                1700.0, 1800.0)))


def penumbral_row(offset_km, angle_deg, radius_km=3500.0, spread=0.0047):
    """A Python-order 15-value shadow row with its axis along -x, the plane point `offset_km`
    from the Earth's centre."""
    angle = math.radians(angle_deg)
    return [0.0, offset_km * math.cos(angle), offset_km * math.sin(angle), -1.0, 0.0, 0.0, -384000.0,
            radius_km, spread, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0]


@workload("penumbral_lawful_azimuth_interval")
def penumbral_intervals(shared):
    rows = [penumbral_row(offset, angle) for offset, angle in ((0, 0), (1500, 30), (6000, 200), (9600, 75))]
    return lambda: [native.penumbral_lawful_azimuth_interval(row) for row in rows]


@workload("penumbral_envelope_candidates")
def penumbral_envelopes(shared):
    # The cone a little earlier and later: shifted across the axis, alongside and aslant.
    cases = []
    for offset, angle, shift in ((1500, 30, (0.0, 150.0, 40.0)), (6000, 200, (0.0, -60.0, 200.0))):
        row = penumbral_row(offset, angle)
        before = [row[0] - shift[0], row[1] - shift[1], row[2] - shift[2]] + row[3:6] + row[7:9]
        after = [row[0] + shift[0], row[1] + shift[1], row[2] + shift[2]] + row[3:6] + row[7:9]
        cases.append((row, before, after))

    def run():
        return [[(c.azimuth_rad, c.xyz_itrf_km, c.latitude_deg, c.longitude_deg, c.signed_half_chord_sq_km2)
                 for c in native.penumbral_envelope_candidates(*case)] for case in cases]

    return run


@workload("PenumbralClearanceScanner", "PenumbralClearanceScanner.scan")
def penumbral_clearance_scans(shared):
    # One scanner shared by every thread; the cone sweeps across the Earth along y.
    epochs = [2460000.5 + 0.002 * i for i in range(60)]
    rows = [penumbral_row(-8000.0 + 16000.0 * i / 59, 0.0)[:6] + [3500.0 + 40.0 * math.sin(i), 0.0047]
            for i in range(60)]
    scanner = native.PenumbralClearanceScanner(epochs, rows)
    sites = [(6378.137 * math.cos(a), 0.0, 6356.75 * math.sin(a)) for a in (0.1, 0.7, -1.2)]

    def run():
        out = []
        for k, site in enumerate(sites):
            scan = scanner.scan(site, epochs[7 * k + 3] + 0.001, rows[7 * k + 5])
            out.append((scan.sampled_maximum, scan.local_maximum_brackets))
        return out

    return run


@workload("_PhysicalVisibilityDirectExtinctionKernel", "_PhysicalVisibilityDirectExtinctionKernel.interpolate",
          "_physical_visibility_resolve_response_weights")
def physical_visibility(shared):
    # One kernel shared by every thread; the weights take fresh lists on each call.
    bins = 64
    kernel = native._PhysicalVisibilityDirectExtinctionKernel(
        [((r * 31 + i * 7) % 50) * 0.1 for r in range(5) for i in range(bins)], bins)
    bands = [380.0 + 25.0 * k for k in range(17)]
    magnitudes = [((k * 13) % 7) * 0.3 - 0.5 for k in range(17)]
    starts = [380.0 + 5.9 * j for j in range(68)]
    photopic = [1.0 + (j % 5) for j in range(68)]
    scotopic = [0.5 + (j % 3) for j in range(68)]
    brackets = [(r, min(r + 1, 4), f / 8) for r in range(5) for f in range(9)]
    return lambda: ([kernel.interpolate(low, high, f) for low, high, f in brackets],
                    native._physical_visibility_resolve_response_weights(
                        bands, magnitudes, starts, 1.7, photopic, scotopic))


@workload("open_spk_kernel", "target_topocentric_altitude", "find_sun_at_alt", "search_heliacal_rising",
          "search_heliacal_setting", "NutationEpochCache")
def altitude_and_heliacal(shared):
    # Shared Sun, Earth and star evaluators over one DE430 excerpt, and one shared nutation cache;
    # the star stands about 40 degrees west of the Sun, so every morning runs the Sun solve (with
    # the cache, every one exactly).
    tovra_tables.register_nutation_2000a(native)
    handle = native.open_spk_kernel(str(DATA / "de430-2015-03-02.bsp"))
    routes = {}
    for summary in handle.catalog()["summaries"]:
        _, _, target, center, _, data_type, start_i, end_i = summary["descriptor"]
        routes[(target, center)] = (start_i, end_i, data_type)
    earth = native.SumEvaluator(handle.load_segment_evaluator(*routes[(399, 3)]),
                                handle.load_segment_evaluator(*routes[(3, 0)]))
    sun = native.RelativeEvaluator(handle.load_segment_evaluator(*routes[(10, 0)]), earth)
    star = native.FixedStarEvaluator(300.0, -20.0, 10.0, -5.0, 20.0, 3.0)
    cache = native.NutationEpochCache()
    jd0, lat, lon = 2457082.6, 30.0, 31.0  # day -1 of the rising still inside the excerpt
    return lambda: (
        [native.target_topocentric_altitude(body, jd0 + 0.37 * k, lat, lon, earth_eval=earth)
         for k in range(4) for body in (sun, star)],
        [native.find_sun_at_alt(sun, jd0 + k, lat, lon, -12.0, k % 2 == 0, 69.2, earth) for k in range(4)],
        native.search_heliacal_rising(star, sun, jd0, lat, lon, 9.0, 4, 69.2, earth, 0.0, cache).jd_ut,
        native.search_heliacal_setting(star, sun, jd0, lat, lon, 9.0, 4, 69.2, earth, nutation_cache=cache).jd_ut,
        # Without a cache most mornings are decided without the nutation.
        native.search_heliacal_rising(star, sun, jd0, lat, lon, 9.0, 4, 69.2, earth).jd_ut,
        native.search_heliacal_setting(star, sun, jd0, lat, lon, 9.0, 4, 69.2, earth).jd_ut,
    )


@workload("harmogram_compute_components", "harmogram_intensity_components", "harmogram_trace_batch")
def harmograms(shared):
    lons = [(k * 137.50776) % 360.0 for k in range(40)]
    sources = [[(s * 3.7 + k * 41.3) % 360.0 for k in range(9)] for s in range(24)]
    targets = [[(s * 1.1 + k * 97.9) % 360.0 for k in range(5)] for s in range(24)]
    harmonics = list(range(1, 13))
    _, spectrum = native.harmogram_intensity_components(4, 1, 12, 360, "cosine_bell", 30.0, True,
                                                        "equated_to_harmonic_one")
    return lambda: (native.harmogram_compute_components(lons, harmonics, False),
                    native.harmogram_intensity_components(5, 0, 16, 720, "gaussian", 40.0, False,
                                                          "equated_to_harmonic_one", 10.0, True),
                    native.harmogram_trace_batch(sources, [], True, False, False, False, 0.1, harmonics, spectrum),
                    native.harmogram_trace_batch(sources, targets, False, True, True, True, 0.0, harmonics, spectrum))


@workload("normalize_vectors_bulk", "dot_product_bulk", "cross_product_bulk", "project_onto_plane_bulk",
          "cartesian_to_spherical_bulk", "spherical_to_cartesian_bulk", "normalize_longitude_bulk",
          "bin_by_position_angle", "select_max_radius_per_bin", "lexsort_by_bin_and_radius")
def limb_bulk(shared):
    # Shared columns and shared Vec3 arguments; each call converts its own copies.
    n = 2000
    x = [1737.4 * ((k * 37) % 101 - 50) / 50 for k in range(n)]
    y = [1737.4 * ((k * 53) % 89 - 44) / 44 for k in range(n)]
    z = [float((k * 17) % 61 - 30) for k in range(n)]
    reference, normal = native.Vec3(0.3, -0.4, 0.866), native.Vec3(0.0, 0.6, 0.8)
    bins = [(k * 7) % 13 - 6 for k in range(n)]

    def run():
        lon, lat, radius = native.cartesian_to_spherical_bulk(x, y, z)
        maxima = native.select_max_radius_per_bin(bins, radius)
        return (native.normalize_vectors_bulk(x, y, z), native.dot_product_bulk(x, y, z, reference),
                native.cross_product_bulk(x, y, z, reference), native.project_onto_plane_bulk(x, y, z, normal),
                lon, lat, radius, native.spherical_to_cartesian_bulk(lon, lat, radius),
                native.normalize_longitude_bulk(x), native.bin_by_position_angle(y, 12.5, 0.75),
                sorted(zip(maxima.bins, maxima.radii_km, maxima.point_indices)),
                native.lexsort_by_bin_and_radius(bins, radius))

    return run


@workload("set_nutation_2000a_tables", "reduce_local_angles")
def local_angles(shared):
    tovra_tables.register_nutation_2000a(native)
    epochs = [2451545.0 + 91.3 * k for k in range(-5, 6)]
    places = [(51.48, 0.0), (-33.9, 151.2), (64.1, -21.9)]
    return lambda: [native.reduce_local_angles(jd, jd + 0.0008, lat, lon) for jd in epochs for lat, lon in places]


@workload("calculate_houses_cusps")
def house_cusps(shared):
    charts = [(armc, 23.44, lat) for armc in (0.0, 97.5, 211.25, 333.0) for lat in (-50.0, 0.0, 12.5, 60.0)]

    def run():
        out = []
        for armc, eps, lat in charts:
            for system in "CEKOPRW":
                out.append(native.calculate_houses_cusps(armc, eps, lat, armc + 90.0, armc, system))
        return out

    return run


@workload("NativeSpeculumPoint", "compute_under_pole_arcs_matrix", "compute_placidian_arcs_matrix")
def direction_matrices(shared):
    geo_lat, armc = 48.2, 140.0
    points = []
    for k in range(24):
        ra, dec = (k * 47.3) % 360.0, -35.0 + (k * 13.7) % 70.0
        ha = (armc - ra + 180.0) % 360.0 - 180.0
        dsa = 90.0 + math.degrees(math.asin(math.tan(math.radians(geo_lat)) * math.tan(math.radians(dec))))
        f = ha / dsa if abs(ha) <= dsa else math.copysign(1.0, ha) + (ha - math.copysign(dsa, ha)) / (180.0 - dsa)
        points.append(native.NativeSpeculumPoint(ra=ra, dec=dec, ha=ha, dsa=dsa, nsa=180.0 - dsa,
                                                 upper=abs(ha) < dsa, f=f, is_eastern=ha < 0))
    return lambda: (native.compute_under_pole_arcs_matrix(points, geo_lat, "R"),
                    native.compute_under_pole_arcs_matrix(points, geo_lat, "T"),
                    native.compute_placidian_arcs_matrix(points, "T"),
                    native.compute_placidian_arcs_matrix(points, "N"))


@workload("normalize_vectors_bulk", "cartesian_to_spherical_bulk", "spk_chebyshev_series_bulk_evaluate",
          "IEvaluator.evaluate_batch")
def columns_from_arrays(shared):
    # Columns as numpy arrays and array.array('d'), shared by every thread: each call copies the
    # buffers it reads while it holds the interpreter lock.
    np = pytest.importorskip("numpy")
    n = 3000
    x = np.cos(np.arange(n) * 0.37) * 1737.4
    y = array.array("d", (np.sin(np.arange(n) * 0.37) * 1737.4).tolist())
    z = memoryview(np.linspace(-30.0, 30.0, n))
    series = np.cos(np.arange(8 * 3 * 9, dtype=float)).reshape(8, 3, 9)
    indices = [k % 8 for k in range(n)]
    s_values = np.linspace(-1.0, 1.0, n)
    star = native.FixedStarEvaluator(101.29, -16.72, -546.0, -1223.0, 379.2, -5.5)
    epochs = np.linspace(2451545.0, 2470000.0, 200)
    return lambda: (native.normalize_vectors_bulk(x, y, z), native.cartesian_to_spherical_bulk(x, y, z),
                    native.spk_chebyshev_series_bulk_evaluate(series, indices, s_values, s_values, True),
                    star.evaluate_batch(epochs))


BUFFER_CALLS = {
    "cartesian_to_spherical_bulk": lambda column: native.cartesian_to_spherical_bulk(column, column, column),
    "spk_chebyshev_series_bulk_evaluate": lambda column: native.spk_chebyshev_series_bulk_evaluate(
        [[[1.0, 0.5, -0.25, 0.125]] * 3], [0] * len(column), column, column, True),
}


@pytest.mark.parametrize("kind", ["float64", "array.array"])
@pytest.mark.parametrize("name", ["cartesian_to_spherical_bulk", "spk_chebyshev_series_bulk_evaluate"])
def test_a_buffer_flipped_while_the_lock_is_released(name, kind):
    """Another thread flips the caller's array between two states, each flip whole under the
    interpreter lock, for as long as the calls run, and so above all while their work runs with
    the lock released: the array was copied before the release, so each call gives the result of
    one state or of the other, never a mixture of both."""
    np = pytest.importorskip("numpy")
    if not has(name):
        pytest.skip(name + " is not registered yet")
    call = BUFFER_CALLS[name]
    old = np.linspace(-1.0, 1.0, 20_000)
    new = -old
    expected = [call(old.tolist()), call(new.tolist())]
    assert expected[0] != expected[1]
    column = old.copy() if kind == "float64" else array.array("d", old.tolist())
    target, states = memoryview(column), [memoryview(new), memoryview(old)]
    stop, flips = threading.Event(), [0]

    def flipper():
        while not stop.is_set():
            target[:] = states[flips[0] % 2]
            flips[0] += 1

    thread = threading.Thread(target=flipper)
    thread.start()
    results, flipped_during = [], []
    # On a loaded machine the flipper may not get a core during the first calls: go on until
    # one call has seen flips (bounded in time), at least four calls in all.
    deadline = time.monotonic() + 10.0
    try:
        while len(results) < 4 or (not any(flipped_during) and time.monotonic() < deadline):
            before = flips[0]
            results.append(call(column))
            # Hundreds of flips land within each call, nearly all while its work has the lock
            # released: a reader of the caller's memory there would see both states.
            flipped_during.append(flips[0] - before)
    finally:
        stop.set()
        thread.join()
    assert any(flipped_during)
    assert all(result in expected for result in results)


def hammer(run, expected, seconds, threads=THREADS):
    """Runs `run` from `threads` threads released together until `seconds` have passed; returns
    the failures (wrong results or exceptions) and the number of completed calls."""
    barrier = threading.Barrier(threads)
    failures, counts = [], [0] * threads

    def worker(index):
        barrier.wait()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and not failures:
            try:
                result = run()
            except Exception as error:  # noqa: BLE001 - every error is a finding here
                failures.append(repr(error))
                return
            if result != expected:
                failures.append(f"thread {index}: result differs from the single-threaded run")
                return
            counts[index] += 1

    pool = [threading.Thread(target=worker, args=(i,)) for i in range(threads)]
    for thread in pool:
        thread.start()
    for thread in pool:
        thread.join()
    return failures, sum(counts)


@pytest.mark.parametrize("name", sorted(WORKLOADS))
def test_workload_under_contention(shared, name):
    required, factory = WORKLOADS[name]
    if not has(*required):
        pytest.skip("not registered yet: " + ", ".join(r for r in required if not has(r)))
    run = factory(shared)
    expected = run()
    failures, calls = hammer(run, expected, SECONDS_PER_WORKLOAD)
    assert failures == []
    assert calls >= THREADS


def test_all_workloads_at_once(shared):
    """Every available workload in every thread, each thread starting at a different one, so
    that different operations on the same handles and evaluators overlap."""
    runs = [factory(shared) for required, factory in WORKLOADS.values() if has(*required)]
    if not runs:
        pytest.skip("no lock-releasing operation is registered yet")
    expected = [run() for run in runs]
    turn = itertools.count()
    lock = threading.Lock()

    def mixed():
        with lock:
            offset = next(turn) % len(runs)
        order = list(range(offset, len(runs))) + list(range(offset))
        results = [None] * len(runs)
        for k in order:
            results[k] = runs[k]()
        return results

    failures, calls = hammer(mixed, expected, 4 * SECONDS_PER_WORKLOAD)
    assert failures == []
    assert calls >= THREADS


@pytest.mark.skipif(not has("open_spk_kernel", "NativeSpkKernelHandle.load_segment_evaluator",
                            "SpkSegmentEvaluator.position"), reason="SPK handle not registered yet")
def test_close_while_in_use():
    """A handle closed while seven threads use it: each call either succeeds with the value of
    the open handle or fails with the closed-handle message, and evaluators handed out before
    the close keep working."""
    start_i, end_i, data_type, start_jd, end_jd = spk_segments(JUP310)[1]
    jd = (start_jd + end_jd) / 2
    handle = native.open_spk_kernel(JUP310)
    expected = handle.segment_position(start_i, end_i, data_type, jd)
    held = handle.load_segment_evaluator(start_i, end_i, data_type)
    barrier = threading.Barrier(THREADS)
    outcomes, failures = set(), []

    def user():
        barrier.wait()
        # At least 400 calls, and on until the close has been seen (a fast machine can finish
        # 400 before the closer wakes), within a bound.
        deadline = time.monotonic() + 10.0
        calls = 0
        while calls < 400 or ("closed" not in outcomes and time.monotonic() < deadline):
            calls += 1
            try:
                result = handle.segment_position(start_i, end_i, data_type, jd)
            except RuntimeError as error:
                if str(error) != "native SPK kernel handle is closed":
                    failures.append(repr(error))
                outcomes.add("closed")
            else:
                if result != expected:
                    failures.append("wrong position")
                outcomes.add("open")
            if held.position(jd) != expected:
                failures.append("held evaluator changed")

    def closer():
        barrier.wait()
        time.sleep(0.002)
        handle.close()

    pool = [threading.Thread(target=user) for _ in range(THREADS - 1)] + [threading.Thread(target=closer)]
    for thread in pool:
        thread.start()
    for thread in pool:
        thread.join()
    assert failures == []
    assert "closed" in outcomes
    assert handle.segment_cache_size() == 0


DE430 = str(DATA / "de430-2015-03-02.bsp")
# (target, centre) of the planetary evaluator's 14 public slots and of each body's routes.
PUBLIC_PAIRS = [(10, 0), (3, 0), (399, 3), (301, 3), (1, 0), (199, 1), (2, 0), (299, 2), (4, 0), (5, 0), (6, 0),
                (7, 0), (8, 0), (9, 0)]
BODY_PAIRS = {"Sun": [(10, 0)], "Moon": [(3, 0), (301, 3)], "Mercury": [(1, 0), (199, 1)], "Venus": [(2, 0), (299, 2)],
              "Mars": [(4, 0)], "Jupiter": [(5, 0)], "Saturn": [(6, 0)], "Uranus": [(7, 0)], "Neptune": [(8, 0)],
              "Pluto": [(9, 0)]}


@workload("open_spk_kernel", "NativePlanetaryEvaluator",
          "NativePlanetaryEvaluator.evaluate_all_planets_apparent_geocentric_ecliptic",
          "NativePlanetaryEvaluator.evaluate_all_planets_apparent_with_speed")
def planetary_evaluator(shared):
    # One long-lived evaluator shared by all threads, and a fresh one per call over the same
    # handle (a small segment cache), so that route misses race in the handle as well.
    mp = pytest.MonkeyPatch()
    mp.setenv("TOVRA_NATIVE_SEGMENT_CACHE_MAX", "3")
    handle = native.open_spk_kernel(DE430)
    mp.undo()
    by_pair = {}
    for s in native.read_daf_catalog(DE430)["summaries"]:
        _, _, target, centre, _, data_type, start_i, end_i = s["descriptor"]
        by_pair[(target, centre)] = (start_i, end_i, data_type)
    public = [by_pair[p] for p in PUBLIC_PAIRS]
    body_specs = {name: [by_pair[p] for p in pairs] for name, pairs in BODY_PAIRS.items()}
    bodies = list(BODY_PAIRS)
    evaluator = native.NativePlanetaryEvaluator(handle)
    m = [[1.0, 0.0, 0.0], [0.0, 0.9174821430652418, 0.397776969112606], [0.0, -0.397776969112606, 0.9174821430652418]]

    def run():
        out = []
        for k, jd in enumerate((2457081.25, 2457084.5, 2457087.75)):
            ev = evaluator if k % 2 == 0 else native.NativePlanetaryEvaluator(handle)
            out.append(ev.evaluate_all_planets_apparent_geocentric_ecliptic(bodies, public, body_specs, jd, 23.4, m))
            out.append(ev.evaluate_all_planets_apparent_with_speed(bodies, public, body_specs, jd, 23.4, m, 0.25,
                                                                   jd - 0.25, 23.4, m, jd + 0.25, 23.4, m))
        return out

    return run


@workload("set_nutation_2000a_tables", "nutation_2000a")
def nutation(shared):
    # More dates than the eight ring slots: most calls compute, some hit.
    tovra_tables.register_nutation_2000a(native)
    epochs = [2451545.0 + 36.525 * k for k in range(-6, 7)]
    return lambda: [native.nutation_2000a(jd) for jd in epochs + epochs[:3]]


@pytest.mark.skipif(not has("set_nutation_2000a_tables", "nutation_2000a"), reason="nutation not registered yet")
def test_nutation_while_the_series_is_replaced():
    """Seven threads evaluate nutation while the main thread keeps registering one of two
    series: every pair comes whole from one of them, never one value from each."""
    standard = tovra_tables.load_nutation_2000a_tables()
    changed = ([[1.5 * r[0], 0.5 * r[1]] + r[2:] for r in standard[0]], [[0.5 * r[0], 1.5 * r[1]] + r[2:]
                                                                           for r in standard[1]]) + standard[2:]
    epochs = [2451545.0 + 100.0 * k for k in range(12)]
    expected = {}
    for tables in (standard, changed):
        native.set_nutation_2000a_tables(*tables)
        for jd in epochs:
            expected.setdefault(jd, set()).add(native.nutation_2000a(jd))
    assert all(len(pairs) == 2 for pairs in expected.values())
    stop, failures, calls = threading.Event(), [], [0]
    barrier = threading.Barrier(THREADS)

    def reader():
        barrier.wait()
        while not stop.is_set() and not failures:
            for jd in epochs:
                try:
                    pair = native.nutation_2000a(jd)
                except Exception as error:  # noqa: BLE001 - every error is a finding here
                    failures.append(repr(error))
                    return
                if pair not in expected[jd]:
                    failures.append(f"mixed or wrong nutation at {jd}: {pair}")
                calls[0] += 1

    pool = [threading.Thread(target=reader) for _ in range(THREADS - 1)]
    for thread in pool:
        thread.start()
    barrier.wait()
    try:
        for k in range(30):
            native.set_nutation_2000a_tables(*(changed if k % 2 == 0 else standard))
            time.sleep(0.002)
    finally:
        stop.set()
        for thread in pool:
            thread.join()
        native.set_nutation_2000a_tables(*standard)
    assert failures == []
    assert calls[0] > 0
