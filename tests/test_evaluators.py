"""IEvaluator's Python methods and the combinators, over in-memory Chebyshev evaluators."""

import gc
import random
import threading

import pytest

import _tovra_native as native
from _tovra_native import IEvaluator, NegateEvaluator, RelativeEvaluator, SumEvaluator

J2000 = 2451545.0
RECORDS = 4


def chebyshev(seed):
    # Four one-day records of three components, five coefficients each.
    r = random.Random(seed)
    coefficients = [r.uniform(-1e5, 1e5) for _ in range(RECORDS * 3 * 5)]
    return native.ChebyshevEvaluator(0.0, 86400.0, RECORDS, 3, 5, coefficients)


def epochs(n, seed=3):
    r = random.Random(seed)
    return [J2000 + r.uniform(0.0, RECORDS) for _ in range(n)]


def bits(states):
    return [[v.hex() for v in s] for s in states]


@pytest.mark.parametrize(
    "build, error, message",
    [
        (lambda e: NegateEvaluator(None), ValueError, "NegateEvaluator requires a source evaluator"),
        (lambda e: IEvaluator(), TypeError, "_tovra_native.IEvaluator: No constructor defined!"),
        (lambda e: SumEvaluator(None, e), TypeError, None),
        (lambda e: SumEvaluator(e, None), TypeError, None),
        (lambda e: RelativeEvaluator(None, e), TypeError, None),
        (lambda e: RelativeEvaluator(e, None), TypeError, None),
        (lambda e: NegateEvaluator(1.0), TypeError, None),
        (lambda e: SumEvaluator(e), TypeError, None),
        (lambda e: NegateEvaluator(source=e), TypeError, None),
    ],
)
def test_construction_errors(build, error, message):
    with pytest.raises(error) as err:
        build(chebyshev(1))
    if message is not None:
        assert str(err.value) == message


@pytest.mark.parametrize("bad", [float("nan"), float("inf"), -float("inf")])
def test_non_finite_epoch(bad):
    a = chebyshev(1)
    for call in (lambda: a.evaluate(bad), lambda: a.evaluate_batch([J2000, bad]),
                 lambda: NegateEvaluator(a).evaluate(bad)):
        with pytest.raises(ValueError) as err:
            call()
        assert str(err.value) == "native evaluator epoch must be finite"


def test_combinators_bit_for_bit():
    a, b = chebyshev(1), chebyshev(2)
    relative = RelativeEvaluator(a, b)
    summed = SumEvaluator(a, NegateEvaluator(b))
    same = RelativeEvaluator(a, a)
    negated = NegateEvaluator(b)
    for t in epochs(200):
        sa, sb = a.evaluate(t), b.evaluate(t)
        assert bits([relative.evaluate(t)]) == bits([summed.evaluate(t)])
        assert bits([relative.evaluate(t)]) == bits([[x - y for x, y in zip(sa, sb)]])
        assert bits([SumEvaluator(a, b).evaluate(t)]) == bits([[x + y for x, y in zip(sa, sb)]])
        assert bits([negated.evaluate(t)]) == bits([[-y for y in sb]])
        assert same.evaluate(t) == [0.0] * 6


def test_batch_matches_single_evaluations():
    e = RelativeEvaluator(chebyshev(1), NegateEvaluator(chebyshev(2)))
    ts = epochs(50)
    ts[10] = ts[11]
    rows = e.evaluate_batch(ts)
    assert len(rows) == len(ts) and all(len(r) == 6 for r in rows)
    assert bits(rows) == bits([e.evaluate(t) for t in ts])
    assert rows[10] == rows[11]
    assert e.evaluate_batch([]) == []
    assert e.evaluate_batch((J2000 + 1, J2000 + 1)) == [e.evaluate(J2000 + 1)] * 2


def test_operands_outlive_their_python_references():
    a, b = chebyshev(1), chebyshev(2)
    expected = RelativeEvaluator(a, b).evaluate(J2000 + 0.5)
    nested = NegateEvaluator(NegateEvaluator(RelativeEvaluator(a, b)))
    del a, b
    gc.collect()
    assert nested.evaluate(J2000 + 0.5) == expected
    assert isinstance(nested, IEvaluator)


def test_threads_sharing_one_evaluator_see_single_threaded_results():
    a, b = chebyshev(1), chebyshev(2)
    shared = SumEvaluator(RelativeEvaluator(a, b), NegateEvaluator(a))
    ts = epochs(300, seed=11)
    ts += ts[:50]  # revisits, so cache hits and misses interleave across threads
    reference = bits(
        [SumEvaluator(RelativeEvaluator(chebyshev(1), chebyshev(2)), NegateEvaluator(chebyshev(1))).evaluate(t)
         for t in ts]
    )
    workers = 8
    barrier = threading.Barrier(workers)
    results = [None] * workers

    def run(w):
        barrier.wait()
        order = list(range(len(ts)))
        random.Random(w).shuffle(order)
        got = {}
        for _ in range(5):
            for i in order:
                got.setdefault(i, set()).add(tuple(v.hex() for v in shared.evaluate(ts[i])))
            for i, row in enumerate(shared.evaluate_batch(ts)):
                got[i].add(tuple(v.hex() for v in row))
        results[w] = got

    threads = [threading.Thread(target=run, args=(w,)) for w in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got in results:
        assert all(got[i] == {tuple(reference[i])} for i in range(len(ts)))
