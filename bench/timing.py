"""Best-of-N wall-clock timing shared by the bench/ scripts (seconds, time.perf_counter)."""

import time


def best_time(run, repeat=5):
    """Best wall time of `repeat` calls of run(). Each call's result is dropped inside its own
    timing, as a caller that discards it pays for freeing it."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def best_time_and_result(run, repeat):
    """(best wall time of `repeat` calls of run(), the last call's result). Each result is freed
    after its clock has stopped (freeing a large result is not part of the call)."""
    best = float("inf")
    result = None
    for _ in range(repeat):
        result = None
        start = time.perf_counter()
        result = run()
        best = min(best, time.perf_counter() - start)
    return best, result
