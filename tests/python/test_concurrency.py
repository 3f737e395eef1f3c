"""Fits and combinations run at once on several Python threads: each gives
the bits it gives alone, and none writes to standard error."""

import threading

import numpy as np
import pandas as pd
import pytest

import ibcc
from conftest import ARITHMETICS

THREADS = 4
ROUNDS = 5


@pytest.fixture(scope="module")
def crowd_answers():
    rng = np.random.default_rng(21)
    no_answers = 40000
    truth = rng.integers(0, 3, size=8000)
    tasks = rng.integers(0, 8000, size=no_answers)
    labels = np.where(rng.random(no_answers) < 0.7, truth[tasks], rng.integers(0, 3, size=no_answers))
    data = pd.DataFrame({"task": tasks, "worker": rng.integers(0, 300, size=no_answers), "label": labels})
    return data.drop_duplicates(["task", "worker"])


@pytest.fixture(scope="module")
def scores():
    rng = np.random.default_rng(4)
    values = rng.random((4, 600, 3))
    values[:, np.arange(600), np.arange(600) % 3] += 1.0
    known = np.arange(600) % 3
    known[100:] = -1
    return values, known


def every_result(crowd_answers, scores):
    """A fit in each arithmetic, and a combination."""
    fitted = [ibcc.IBCC(n_iter=4, arithmetic=arithmetic).fit(crowd_answers).probas_.to_numpy()
              for arithmetic in ARITHMETICS]
    return fitted + [np.asarray(ibcc.combine(scores[0], scores[1], n_iter=3))]


def test_fits_at_once_give_their_own_bits_and_write_nothing(crowd_answers, scores, capfd):
    alone = every_result(crowd_answers, scores)
    capfd.readouterr()
    for _ in range(ROUNDS):
        results = [None] * THREADS
        failures = []

        def run(t):
            try:
                results[t] = every_result(crowd_answers, scores)
            except Exception as error:  # reported below, with the thread
                failures.append((t, error))

        threads = [threading.Thread(target=run, args=(t,)) for t in range(THREADS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert not failures
        for result in results:
            for got, expected in zip(result, alone):
                assert np.array_equal(got, expected)
    assert capfd.readouterr().err == ""
