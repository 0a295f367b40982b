"""Results of many Python containers: the cyclic collector as the caller left it.

The functions below build a list (or tuple, or dict) per row or record. While they build it the
collector is paused, so their allocations schedule no collection; afterwards it is enabled or
disabled exactly as the caller had it, also when the build fails or other threads switch it. With
the collection threshold lowered to a few containers, every entry point below would run a
collection (and call gc.callbacks) right after returning if its build were not paused; the
bulk functions build a few containers only and are in the table for the state they leave.
"""

import gc
import pathlib
import sys
import threading
import time

import pytest

import _tovra_native as native

DATA = pathlib.Path(__file__).parent / "data"
DE430 = str(DATA / "de430-2015-03-02.bsp")
MOON_PCK = str(DATA / "moon_pa_de421_1900-2050.bpc")
# Europa's type-3 segment: two records of six series, fourteen tuples.
JUP310 = str(DATA / "jup310-2015-03-02.bsp")
EUROPA = (1049, 1248, 3)
ROWS = 300


@pytest.fixture(scope="module")
def kernel():
    handle = native.open_spk_kernel(DE430)
    for summary in handle.catalog()["summaries"]:
        start_et, end_et, target, _, _, data_type, start_i, end_i = summary["descriptor"]
        if target == 301:
            break
    route = (start_i, end_i, data_type)
    start, end = start_et / 86400 + 2451545, end_et / 86400 + 2451545
    epochs = [start + (end - start) * (k + 0.5) / ROWS for k in range(ROWS)]
    pck = native.open_pck_kernel(MOON_PCK)
    jupiter = native.open_spk_kernel(JUP310)
    yield handle, route, epochs, pck, jupiter
    for opened in (handle, pck, jupiter):
        opened.close()


def points(n):
    return [native.NativeSpeculumPoint(ra=7.0 * k, dec=k % 11 - 5.0, ha=3.0 * k - 40.0, dsa=90.0, nsa=90.0)
            for k in range(n)]


# name -> factory(kernel) -> a call with every argument built in advance.
CALLS = {
    "IEvaluator.evaluate_batch": lambda k: (lambda ev=k[0].load_segment_evaluator(*k[1]), e=k[2]:
                                            ev.evaluate_batch(e)),
    "batch_segment_position_and_velocity": lambda k: (lambda h=k[0], s=[k[1]] * ROWS, jd=k[2][0]:
                                                      h.batch_segment_position_and_velocity(s, jd)),
    "batch_segment_position_requests": lambda k: (lambda h=k[0], r=[(*k[1], jd, 0.0) for jd in k[2]]:
                                                  h.batch_segment_position_requests(r)),
    "spk_chebyshev_series_bulk_evaluate": lambda k: (
        lambda r=[[[1.0, 0.5, 0.25]] * 3], i=[0] * ROWS, s=[0.5] * ROWS:
        native.spk_chebyshev_series_bulk_evaluate(r, i, s, s, True)),
    "compute_placidian_arcs_matrix": lambda k: (lambda p=points(20): native.compute_placidian_arcs_matrix(p)),
    "compute_under_pole_arcs_matrix": lambda k: (lambda p=points(20):
                                                 native.compute_under_pole_arcs_matrix(p, 40.0, "R")),
    "harmogram_compute_components": lambda k: (lambda h=list(range(1, ROWS)):
                                               native.harmogram_compute_components([10.0, 75.0], h, False)),
    "harmogram_intensity_components": lambda k: (lambda: native.harmogram_intensity_components(
        4, 0, 200, 720, "gaussian", 30.0, True, "equated_to_harmonic_one", 12.0, False)),
    "harmogram_trace_batch": lambda k: (lambda s=[[10.0, 80.0, 200.0]] * 60, h=[1, 2, 3, 4, 5],
                                        c=[(1, 0.5, 10.0)] * 5:
                                        native.harmogram_trace_batch(s, s, True, False, False, False, 0.0, h, c)),
    "read_spk_chebyshev_segment_payload": lambda k: (lambda: native.read_spk_chebyshev_segment_payload(
        JUP310, *EUROPA[:2], True, EUROPA[2])),
    "SpkSegmentEvaluator.chebyshev_records": lambda k: (lambda ev=k[4].load_segment_evaluator(*EUROPA):
                                                        ev.chebyshev_records(0, 2)),
    "read_daf_catalog": lambda k: (lambda: native.read_daf_catalog(DE430)),
    "NativeSpkKernelHandle.catalog": lambda k: (lambda h=k[0]: h.catalog()),
    "NativePckKernelHandle.catalog": lambda k: (lambda h=k[3]: h.catalog()),
    "cartesian_to_spherical_bulk": lambda k: (lambda x=[1.0, 2.0] * ROWS: native.cartesian_to_spherical_bulk(x, x, x)),
    "normalize_longitude_bulk": lambda k: (lambda x=[370.0] * ROWS: native.normalize_longitude_bulk(x)),
}


@pytest.fixture
def collector():
    """The collector's settings restored after the test; a threshold of a few containers meanwhile,
    and a record of every collection gc.callbacks sees."""
    enabled, threshold = gc.isenabled(), gc.get_threshold()
    seen = []

    def callback(phase, info):
        seen.append((phase, info["generation"]))

    gc.set_threshold(10, 10, 10)
    gc.callbacks.append(callback)
    try:
        yield seen
    finally:
        gc.callbacks.remove(callback)
        gc.set_threshold(*threshold)
        (gc.enable if enabled else gc.disable)()


@pytest.mark.parametrize("enabled", [True, False], ids=["enabled", "disabled"])
@pytest.mark.parametrize("name", list(CALLS))
def test_the_collector_is_left_as_the_caller_set_it(kernel, collector, name, enabled):
    call = CALLS[name](kernel)
    (gc.enable if enabled else gc.disable)()
    gc.collect()
    collector.clear()
    result = call()
    assert collector == [] and gc.isenabled() is enabled
    assert result


def test_the_collection_a_kept_result_schedules_comes_with_the_next_allocation(kernel, collector):
    class Box:
        pass

    call = CALLS["IEvaluator.evaluate_batch"](kernel)
    gc.collect()
    collector.clear()
    kept = call()
    assert collector == []
    later = [Box() for _ in range(3)]
    assert ("start", 0) in collector and len(kept) == ROWS and later


@pytest.mark.parametrize("enabled", [True, False], ids=["enabled", "disabled"])
@pytest.mark.parametrize("name", ["IEvaluator.evaluate_batch", "batch_segment_position_and_velocity",
                                  "compute_placidian_arcs_matrix", "read_spk_chebyshev_segment_payload",
                                  "read_daf_catalog"])
def test_a_build_that_runs_out_of_memory_restores_the_collector(kernel, name, enabled):
    testcapi = pytest.importorskip("_testcapi")
    call = CALLS[name](kernel)
    assert len(call()) > 0  # what the build needs is loaded before memory runs out
    previous = gc.isenabled()
    (gc.enable if enabled else gc.disable)()
    try:
        for start in (5, 30):
            assert isinstance(out_of_memory_after(testcapi, start, call), (MemoryError, RuntimeError))
            assert gc.isenabled() is enabled
    finally:
        (gc.enable if previous else gc.disable)()


def out_of_memory_after(testcapi, start, call):
    """What call() raises when every allocation from the start-th on fails (as little as
    possible runs meanwhile: the test machinery itself cannot allocate either)."""
    testcapi.set_nomemory(start, 0)
    try:
        call()
    except (MemoryError, RuntimeError) as error:
        return error
    finally:
        testcapi.remove_mem_hooks()
    return None


def test_builds_on_threads_never_undo_a_callers_switch(kernel):
    """Builders on four threads while a fifth switches the collector off and on: every time the
    switching thread reads the state back (after giving the builders the lock), it finds what it
    set, and the collector ends as it left it."""
    calls = [CALLS[name](kernel) for name in ("IEvaluator.evaluate_batch", "batch_segment_position_requests",
                                              "compute_under_pole_arcs_matrix", "read_daf_catalog")]
    previous, interval = gc.isenabled(), sys.getswitchinterval()
    stop = threading.Event()
    lost = []
    errors = []

    def build(call):
        try:
            while not stop.is_set():
                call()
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    def switch():
        deadline = time.monotonic() + 0.3
        while time.monotonic() < deadline:
            for state, action in ((False, gc.disable), (True, gc.enable)):
                action()
                time.sleep(0)
                if gc.isenabled() is not state:
                    lost.append(state)

    sys.setswitchinterval(1e-5)
    builders = [threading.Thread(target=build, args=(call,)) for call in calls]
    try:
        for thread in builders:
            thread.start()
        switch()
    finally:
        stop.set()
        for thread in builders:
            thread.join()
        sys.setswitchinterval(interval)
        ended_enabled = gc.isenabled()
        (gc.enable if previous else gc.disable)()
    assert errors == [] and lost == [] and ended_enabled
