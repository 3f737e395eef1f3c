"""The exact arithmetic's defaults against the plain fit they replaced: the
pooled prior and the vote start where the old prior fell below the vote,
the acceleration, and calibration on gold."""

import os
import warnings

import numpy as np
import pandas as pd
import pytest

import ibcc

pytestmark = pytest.mark.filterwarnings("ignore:the consensus is weak")

PLAIN_FIT = {"confusion_prior": (2, 1), "start": "uniform", "acceleration": "none"}
EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "crowd", "answers.csv")


def crowd(seed, classes, tasks, per_task, workers, accuracy):
    """Workers of accuracies uniform in `accuracy`, a wrong answer at random;
    the answers and the true classes."""
    rng = np.random.default_rng(seed)
    truth = rng.integers(0, classes, tasks)
    skill = rng.uniform(*accuracy, workers)
    rows = []
    for task in range(tasks):
        for worker in rng.choice(workers, per_task, replace=False):
            right = rng.random() < skill[worker]
            rows.append((task, worker, truth[task] if right else rng.integers(0, classes)))
    return pd.DataFrame(rows, columns=["task", "worker", "label"]), pd.Series(truth)


def accuracy(labels, truth):
    return float((labels.reindex(truth.index) == truth).mean())


def vote(answers):
    """The majority vote, ties to the first class."""
    counts = answers.groupby(["task", "label"]).size().unstack(fill_value=0)
    return counts.idxmax(axis=1)


def test_many_classes_and_few_answers_do_not_fall_below_the_vote():
    # 8 classes, 3 answers a task: the old prior, 2 on the diagonal and 1
    # elsewhere, expects the workers right 2/9 of the time, and falls below
    # the vote; over six crowds, the defaults do not.
    scores = {"vote": [], "old": [], "new": []}
    for seed in range(6):
        answers, truth = crowd(seed, 8, 600, 3, 40, (0.35, 0.9))
        scores["vote"].append(accuracy(vote(answers), truth))
        scores["old"].append(accuracy(ibcc.IBCC(**PLAIN_FIT).fit(answers).labels_, truth))
        scores["new"].append(accuracy(ibcc.IBCC().fit(answers).labels_, truth))
    means = {name: np.mean(values) for name, values in scores.items()}
    assert means["old"] < means["vote"] - 0.01, means
    assert means["new"] >= means["vote"], means


@pytest.mark.parametrize("threads", [1, 2, 3])
def test_acceleration_reaches_the_plain_fixed_point_in_fewer_iterations(threads):
    answers = pd.read_csv(EXAMPLE)
    plain = ibcc.IBCC(acceleration="none", threads=threads).fit(answers)
    fast = ibcc.IBCC(threads=threads).fit(answers)
    assert plain.converged_ and fast.converged_
    assert fast.n_iter_ < plain.n_iter_
    assert fast.labels_.equals(plain.labels_)
    # Both stop where no probability moves by 1e-6 a step: near the same point.
    assert np.abs(fast.probas_.to_numpy() - plain.probas_.to_numpy()).max() < 1e-4
    assert np.abs(fast.errors_.to_numpy() - plain.errors_.to_numpy()).max() < 1e-4


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_calibration_matches_confidence_to_accuracy_and_keeps_the_labels(seed):
    answers, truth = crowd(seed, 3, 3000, 4, 60, (0.4, 0.85))
    gold, held = truth.iloc[:300], truth.iloc[300:]
    model = ibcc.IBCC().fit(answers, gold)
    calibrated = ibcc.IBCC(calibrate=True).fit(answers, gold)
    assert calibrated.labels_.equals(model.labels_)
    right = accuracy(model.labels_, held)
    before = model.confidence_.reindex(held.index).mean() - right
    after = calibrated.confidence_.reindex(held.index).mean() - right
    # The model alone is overconfident here by about 3 points.
    assert before > 0.02
    assert abs(after) <= 0.02 and abs(after) < before
    assert calibrated.temperature_ > 1 and model.temperature_ == 1
    assert model.calibration_["tasks"] == 300
    assert calibrated.calibration_["confidence"] == model.calibration_["confidence"]
    np.testing.assert_allclose(calibrated.probas_.sum(axis=1), 1, atol=1e-12)


def test_calibration_needs_known_tasks():
    answers = pd.read_csv(EXAMPLE)
    with pytest.raises(ValueError, match="calibrate fits its temperature on items of known class, and none is known"):
        ibcc.IBCC(calibrate=True).fit(answers)
    assert ibcc.IBCC().fit(answers).calibration_ is None


def test_calibration_on_few_known_tasks_warns_and_stays_near_the_model():
    answers, truth = crowd(0, 3, 600, 4, 30, (0.4, 0.85))
    with pytest.warns(RuntimeWarning, match="^calibrate: the temperature is fitted on 5 items of known class, "
                                            "fewer than 30, and is held nearer 1"):
        few = ibcc.IBCC(calibrate=True).fit(answers, truth.iloc[:5])
    assert 0.5 <= few.temperature_ <= 2
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ibcc.IBCC(calibrate=True).fit(answers, truth.iloc[:30])


@pytest.mark.parametrize("options, message", [
    ({"arithmetic": "ibcc", "start": "vote"}, "start: vote needs the exact arithmetic"),
    ({"arithmetic": "ibcc", "acceleration": "squarem"}, "acceleration: squarem needs the exact arithmetic"),
    ({"arithmetic": "ibcc", "confusion_prior": "pooled"}, "confusion_prior: pooled needs the exact arithmetic"),
    ({"start": "random"}, 'start: "random" is not one of vote and uniform'),
    ({"acceleration": 3}, "acceleration: 3 is not one of squarem and none"),
])
def test_choices_that_cannot_run_are_refused(options, message):
    with pytest.raises(ValueError, match=message):
        ibcc.IBCC(**options).fit(pd.read_csv(EXAMPLE))


def test_the_ibcc_arithmetic_keeps_its_plain_fit():
    answers = pd.read_csv(EXAMPLE)
    default = ibcc.IBCC(arithmetic="ibcc").fit(answers)
    plain = ibcc.IBCC(arithmetic="ibcc", **PLAIN_FIT).fit(answers)
    assert np.array_equal(default.probas_.to_numpy(), plain.probas_.to_numpy())
    assert default.confusion_prior_ == (2.0, 1.0)
    assert ibcc.IBCC().fit(answers).confusion_prior_ == "pooled"
