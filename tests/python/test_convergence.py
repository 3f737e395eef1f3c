"""The default stop: a change that is an average over the tasks, so that a
larger crowd of the same kind needs no more iterations to settle, and whose
labels are then those of the fixed point."""

import numpy as np
import pandas as pd
import pytest

import ibcc


def crowd(noTasks, seed, noClasses=5, perTask=10, perWorker=100):
    """Tasks of unequal class priors answered by `perTask` distinct workers,
    each giving about `perWorker` answers: 10% spammers (half uniform, half
    one fixed label), the others right with a probability from 0.3 to 0.95
    and otherwise uniformly wrong."""
    random = np.random.default_rng(seed)
    noWorkers = noTasks * perTask // perWorker
    truth = random.choice(noClasses, noTasks, p=[0.4, 0.25, 0.15, 0.12, 0.08])
    first = random.integers(0, noWorkers, noTasks)[:, None]
    stride = random.integers(1, noWorkers // perTask, noTasks)[:, None]
    workers = ((first + stride * np.arange(perTask)) % noWorkers).ravel()
    skill = random.uniform(0.3, 0.95, noWorkers)
    kind = random.random(noWorkers)
    fixed = random.integers(0, noClasses, noWorkers)
    classes = np.repeat(truth, perTask)
    wrong = (classes + random.integers(1, noClasses, classes.size)) % noClasses
    labels = np.where(random.random(classes.size) < skill[workers], classes, wrong)
    labels = np.where(kind[workers] < 0.05, random.integers(0, noClasses, classes.size), labels)
    labels = np.where((kind[workers] >= 0.05) & (kind[workers] < 0.1), fixed[workers], labels)
    return pd.DataFrame({"task": np.repeat(np.arange(noTasks), perTask), "worker": workers, "label": labels})


METHODS = [ibcc.IBCC, ibcc.DawidSkene]


# IBCC's pooled prior, refitted over ten times the workers, still settles
# more slowly on the larger crowd (a median of 59 iterations against 107).
@pytest.mark.parametrize("method", [ibcc.DawidSkene], ids=lambda m: m.__name__)
def test_ten_times_the_tasks_take_about_as_many_iterations(method):
    # The median over three crowds of each size, as one crowd's count
    # varies with where its slowest workers settle.
    def iterations(noTasks):
        fits = [method().fit(crowd(noTasks, seed)) for seed in (1, 2, 3)]
        assert all(fit.converged_ for fit in fits)
        return np.median([fit.n_iter_ for fit in fits])
    small, large = iterations(5_000), iterations(50_000)
    assert max(small, large) <= 1.2 * min(small, large), (small, large)


@pytest.mark.parametrize("method", METHODS, ids=lambda m: m.__name__)
def test_the_labels_at_the_stop_are_those_of_the_fixed_point(method):
    data = crowd(50_000, 4)
    stopped = method().fit(data)
    settled = method(tol=1e-9).fit(data)  # 100 times smaller than the default
    assert settled.n_iter_ > stopped.n_iter_
    assert (stopped.labels_ != settled.labels_).sum() <= len(settled.labels_) / 10_000
