"""The majority vote and Dawid-Skene: against a vote counted by hand and an
EM written here in numpy, and the API they share with IBCC."""

import warnings

import numpy as np
import pandas as pd
import pytest

import ibcc
from conftest import read_exact, run_program

SMOOTHING = 0.01
# Small crowds are weak consensus; the warning itself is tested below.
pytestmark = pytest.mark.filterwarnings("ignore:the consensus is weak")


def frame(rows):
    return pd.DataFrame(rows, columns=["task", "worker", "label"])


# Three classes; t2 is a tie of a and b; t5 is of class b, known against its vote.
VOTES = frame([("t1", "w1", "a"), ("t1", "w2", "a"), ("t1", "w3", "b"),
               ("t2", "w1", "a"), ("t2", "w2", "b"),
               ("t3", "w1", "b"), ("t3", "w2", "c"), ("t3", "w3", "c"), ("t3", "w4", "c"),
               ("t5", "w1", "a")])


@pytest.mark.parametrize("classes, tie", [(None, "a"), (["c", "b", "a"], "b")])
def test_vote_counted_by_hand(classes, tie):
    # t4 has no answer, only its known class.
    vote = ibcc.MajorityVote(classes=classes).fit(VOTES, pd.Series({"t4": "c", "t5": "b"}))
    shares = {"t1": {"a": 2 / 3, "b": 1 / 3, "c": 0}, "t2": {"a": 0.5, "b": 0.5, "c": 0},
              "t3": {"a": 0, "b": 0.25, "c": 0.75}, "t5": {"a": 0, "b": 1, "c": 0}, "t4": {"a": 0, "b": 0, "c": 1}}
    expected = pd.DataFrame(shares).T[list(classes or "abc")]
    pd.testing.assert_frame_equal(vote.probas_, expected, check_names=False, rtol=0, atol=1e-15)
    # The tie goes to the class that comes first in the order of the classes.
    assert vote.labels_.to_dict() == {"t1": "a", "t2": tie, "t3": "c", "t5": "b", "t4": "c"}
    assert not hasattr(vote, "errors_") and not hasattr(vote, "skills_")


def test_vote_of_scores_adds_them():
    soft = pd.DataFrame({"task": ["t1", "t1", "t2"], "worker": ["w1", "w2", "w1"],
                         "p_x": [0.75, 0.25, 0.0], "p_y": [0.25, 0.5, 0.0]})
    probas = ibcc.MajorityVote().fit(soft).probas_
    np.testing.assert_array_equal(probas.loc["t1"], [1 / 1.75, 0.75 / 1.75])
    # Scores all 0 are no vote: 1/K.
    np.testing.assert_array_equal(probas.loc["t2"], [0.5, 0.5])


def random_crowd(seed, soft, no_tasks=80, no_workers=7, no_classes=3):
    """Answers of workers of varied skill, each task answered by 3 to 5 of them."""
    rng = np.random.default_rng(seed)
    truth = rng.integers(no_classes, size=no_tasks)
    skill = rng.uniform(0.3, 0.9, size=no_workers)
    rows = []
    for t in range(no_tasks):
        for w in rng.choice(no_workers, size=rng.integers(3, 6), replace=False):
            right = rng.random() < skill[w]
            label = truth[t] if right else rng.integers(no_classes)
            row = {"task": f"t{t}", "worker": f"w{w}"}
            if soft:
                scores = rng.dirichlet(np.ones(no_classes) * 0.5)
                scores[label] += 1
                row.update({f"p_{k}": s / scores.sum() for k, s in enumerate(scores)})
            else:
                row["label"] = int(label)
            rows.append(row)
    return pd.DataFrame(rows), pd.Series(truth, index=[f"t{t}" for t in range(no_tasks)])


def numpy_ds(data, classes, n_iter, gold):
    """Dawid-Skene's EM in numpy: start from the vote shares, then n_iter
    rounds of an M-step (each count + SMOOTHING, as proportions) and an
    E-step. Returns the posteriors, and the matrices [worker, true, label]
    and proportions of the last E-step."""
    tasks = pd.Index(pd.unique(data["task"]))
    workers = pd.Index(pd.unique(data["worker"]))
    t = tasks.get_indexer(data["task"])
    w = workers.get_indexer(data["worker"])
    K = len(classes)
    if "label" in data:
        scores = np.eye(K)[classes.get_indexer(data["label"])]
    else:
        # The core keeps scores as 32-bit floats.
        scores = data[[f"p_{c}" for c in classes]].to_numpy().astype(np.float32).astype(np.float64)
    votes = np.zeros((len(tasks), K))
    np.add.at(votes, t, scores)
    posteriors = votes / votes.sum(axis=1, keepdims=True)
    fixed = tasks.get_indexer(gold.index)
    posteriors[fixed] = np.eye(K)[classes.get_indexer(gold.to_numpy())]
    for _ in range(n_iter):
        counts = np.zeros((len(workers), K, K))
        np.add.at(counts, w, posteriors[t][:, :, None] * scores[:, None, :])
        matrices = (counts + SMOOTHING) / (counts + SMOOTHING).sum(axis=2, keepdims=True)
        proportions = (posteriors.sum(axis=0) + SMOOTHING) / (len(tasks) + K * SMOOTHING)
        logs = np.tile(np.log(proportions), (len(tasks), 1))
        np.add.at(logs, t, np.einsum("al,ajl->aj", scores, np.log(matrices[w])))
        fresh = np.exp(logs - logs.max(axis=1, keepdims=True))
        fresh /= fresh.sum(axis=1, keepdims=True)
        fresh[fixed] = posteriors[fixed]
        posteriors = fresh
    return (pd.DataFrame(posteriors, index=tasks, columns=classes), matrices, proportions, workers)


@pytest.mark.parametrize("soft", [False, True], ids=["labels", "scores"])
@pytest.mark.parametrize("with_gold", [False, True], ids=["no-gold", "gold"])
@pytest.mark.parametrize("n_iter", [1, 4, 40])
def test_dawid_skene_is_the_numpy_em(soft, with_gold, n_iter):
    data, truth = random_crowd(7 + n_iter, soft)
    # Score columns p_0, p_1, ... name the classes as text.
    gold = (truth.astype(str) if soft else truth).iloc[::5] if with_gold else truth.iloc[:0]
    model = ibcc.DawidSkene(n_iter=n_iter).fit(data, gold if with_gold else None)
    classes = model.probas_.columns
    posteriors, matrices, proportions, workers = numpy_ds(data, classes, n_iter, gold)
    # Counts are kept in steps of 2^-32: they differ from float sums by about that.
    pd.testing.assert_frame_equal(model.probas_, posteriors.loc[model.probas_.index], check_names=False,
                                  rtol=0, atol=1e-8)
    on_model = workers.get_indexer(model.skills_.index)
    errors = model.errors_.to_numpy().reshape(len(workers), len(classes), len(classes))  # [worker, label, true]
    np.testing.assert_allclose(errors.transpose(0, 2, 1), matrices[on_model], rtol=0, atol=1e-9)
    np.testing.assert_allclose(model.priors_, proportions, rtol=0, atol=1e-9)
    skills = np.einsum("c,wcc->w", proportions, matrices[on_model])
    np.testing.assert_allclose(model.skills_, skills, rtol=0, atol=1e-9)
    assert model.n_iter_ == n_iter and model.converged_ is None


def test_dawid_skene_converges_below_the_tolerance():
    data, _ = random_crowd(3, soft=False)
    model = ibcc.DawidSkene(tol=1e-7).fit(data)
    assert model.converged_ and model.changes_[-1] < 1e-7 <= model.changes_[-2]
    assert model.n_iter_ == len(model.changes_)
    # It settles where the numpy EM does.
    posteriors, *_ = numpy_ds(data, model.probas_.columns, model.n_iter_, pd.Series(dtype=object))
    np.testing.assert_allclose(model.probas_, posteriors.loc[model.probas_.index], rtol=0, atol=1e-8)


@pytest.mark.parametrize("soft", [False, True], ids=["labels", "scores"])
def test_dawid_skene_the_same_on_any_thread_count(soft):
    data, _ = random_crowd(11, soft, no_tasks=3000, no_workers=40)
    fits = [ibcc.DawidSkene(threads=threads).fit(data) for threads in (1, 2, 3)]
    for other in fits[1:]:
        pd.testing.assert_frame_equal(other.probas_, fits[0].probas_, rtol=0, atol=0)
        pd.testing.assert_frame_equal(other.errors_, fits[0].errors_, rtol=0, atol=0)
        assert other.n_iter_ == fits[0].n_iter_


ESTIMATORS = [(ibcc.MajorityVote, {"classes": [0, 1, 2]}), (ibcc.DawidSkene, {"n_iter": 3, "threads": 2})]


@pytest.mark.parametrize("estimator, params", ESTIMATORS)
def test_the_api_of_ibcc(estimator, params):
    data, truth = random_crowd(5, soft=False)
    model = estimator(**params)
    assert model.get_params() == {**estimator().get_params(), **params}
    assert repr(model) == f"{estimator.__name__}({', '.join(f'{k}={v!r}' for k, v in params.items())})"
    assert model.fit(data) is model
    pd.testing.assert_series_equal(estimator(**params).fit_predict(data), model.labels_)
    pd.testing.assert_frame_equal(estimator(**params).fit_predict_proba(data), model.probas_)
    assert model.labels_.dtype == data["label"].dtype
    with pytest.raises(ValueError, match="is not a parameter of"):
        model.set_params(confusion_prior=(2, 1))


@pytest.mark.parametrize("estimator", [ibcc.MajorityVote, ibcc.DawidSkene])
def test_column_arguments_and_refusals_by_the_index(estimator):
    renamed = VOTES.rename(columns={"task": "Q", "worker": "W", "label": "L"})
    named = estimator(task="Q", worker="W", label="L").fit(renamed)
    pd.testing.assert_frame_equal(named.probas_, estimator().fit(VOTES).probas_)
    repeated = pd.concat([VOTES, frame([("t1", "w1", "b")])]).set_axis(range(10, 21))
    with pytest.raises(ValueError, match='^row 20: source "w1" already answered item "t1" on row 10$'):
        estimator().fit(repeated)


@pytest.mark.parametrize("estimator, method", [(ibcc.MajorityVote, "vote"), (ibcc.DawidSkene, "ds")])
def test_the_numbers_of_ibcc_labels(estimator, method, crowd, tmp_path):
    gold = crowd.drop_duplicates("item").set_index("item")["label"].iloc[::7].rename("class")
    gold.rename_axis("item").reset_index().to_csv(tmp_path / "gold.csv", index=False)
    crowd.to_csv(tmp_path / "answers.csv", index=False)
    outputs = ["--confusion", "confusion.csv", "--sources", "sources.csv"] if method == "ds" else []
    status, stderr = run_program("LABELS_BIN", ["--method", method, "answers.csv", "--gold", "gold.csv", "-o",
                                                "predictions.csv"] + outputs, tmp_path)
    assert status == 0, stderr
    model = estimator().fit(crowd, gold)
    predictions = read_exact(tmp_path / "predictions.csv").set_index("item")
    classes = list(model.probas_.columns)
    np.testing.assert_array_equal(predictions.loc[model.probas_.index, classes], model.probas_)
    assert (predictions.loc[model.labels_.index, "predicted"] == model.labels_).all()
    if method == "vote":
        return
    confusion = read_exact(tmp_path / "confusion.csv").set_index(["source", "label", "true_class"])["probability"]
    np.testing.assert_array_equal(confusion.unstack().loc[model.errors_.index, classes], model.errors_)
    sources = read_exact(tmp_path / "sources.csv").set_index("source")
    np.testing.assert_array_equal(sources.loc[model.skills_.index, "accuracy"], model.skills_)


@pytest.mark.parametrize("estimator, warns", [(ibcc.IBCC, True), (ibcc.DawidSkene, True),
                                              (ibcc.MajorityVote, False)])
def test_answers_at_random_warn_at_the_line_of_fit(estimator, warns):
    rng = np.random.default_rng(8)
    noise = pd.DataFrame({"task": np.repeat(np.arange(100), 5), "worker": np.tile(np.arange(5), 100),
                          "label": rng.choice(list("xyz"), 500)})
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        estimator().fit(noise)
    # The vote learns nothing of the workers to judge them by.
    assert bool(caught) == warns
    for warning in caught:
        assert warning.category is RuntimeWarning and str(warning.message).startswith("the consensus is weak")
        assert warning.filename == __file__
