"""The package's fit over crowd answers against ibcc-labels over the same
answers as a file, in each arithmetic: the same doubles, labels and worker
matrices."""

import copy
import csv
import re
import tracemalloc

import numpy as np
import pandas as pd
import pytest

import ibcc
from conftest import ARITHMETICS, read_exact, run_program


def soft_answers(answers, seed=7):
    """Each hard answer as a row of scores, most of the weight on its label."""
    rng = np.random.default_rng(seed)
    classes = sorted(answers["label"].unique())
    scores = rng.dirichlet(np.ones(len(classes)), size=len(answers)) * 0.5
    for k, cls in enumerate(classes):
        scores[:, k] += np.where(answers["label"].to_numpy() == cls, 0.5, 0.0)
    soft = answers[["item", "source"]].copy()
    for k, cls in enumerate(classes):
        soft["p_" + cls] = scores[:, k]
    # One row of zeros: an answer that says nothing.
    soft.iloc[3, 2:] = 0.0
    return soft


def program_results(data, gold, tmp_path, arithmetic, extra=()):
    """ibcc-labels over `data` (and `gold`) written as CSV, in `arithmetic`:
    the predictions, confusion matrices, per-source accuracies and iterations."""
    data.to_csv(tmp_path / "answers.csv", index=False)
    args = ["answers.csv", "-o", "out.csv", "--confusion", "confusion.csv", "--sources", "sources.csv",
            "--arithmetic", arithmetic, *extra]
    if gold is not None:
        gold.rename_axis("item").rename("class").to_csv(tmp_path / "gold.csv")
        args += ["--gold", "gold.csv"]
    status, stderr = run_program("LABELS_BIN", args, tmp_path)
    assert status == 0, stderr
    iterations = re.search(r"(converged after|ran) (\d+) iterations", stderr)
    return (read_exact(tmp_path / "out.csv", dtype={"item": str}),
            read_exact(tmp_path / "confusion.csv", dtype=str).astype({"probability": float}),
            read_exact(tmp_path / "sources.csv", dtype={"source": str}),
            int(iterations.group(2)))


@pytest.mark.parametrize("soft", [False, True], ids=["hard", "soft"])
@pytest.mark.parametrize("with_gold", [False, True], ids=["no-gold", "gold"])
@pytest.mark.parametrize("categorical", [False, True], ids=["object", "categorical"])
@pytest.mark.parametrize("arithmetic", ARITHMETICS)
def test_same_bits_as_the_program(crowd, crowd_gold, tmp_path, soft, with_gold, categorical, arithmetic):
    data = soft_answers(crowd) if soft else crowd
    gold = crowd_gold if with_gold else None
    out, confusion, sources, iterations = program_results(data, gold, tmp_path, arithmetic)
    if categorical:
        data = data.astype({"item": "category", "source": "category"})
        if not soft:
            data = data.astype({"label": "category"})
    model = ibcc.IBCC(arithmetic=arithmetic).fit(data, gold)

    classes = [c for c in out.columns if c not in ("item", "predicted", "confidence", "entropy", "gold")]
    assert list(model.probas_.columns) == classes
    assert list(model.probas_.index) == list(out["item"])
    assert np.array_equal(model.probas_.to_numpy(), out[classes].to_numpy())
    assert list(model.labels_) == list(out["predicted"])
    assert np.array_equal(model.confidence_.to_numpy(), out["confidence"].to_numpy())
    assert np.array_equal(model.entropy_.to_numpy(), out["entropy"].to_numpy())
    assert model.n_iter_ == iterations and model.converged_
    tolerance = 1e-7 if arithmetic == "exact" else 1e-6  # the arithmetic's default
    assert len(model.changes_) == iterations and model.changes_[-1] < tolerance <= model.changes_[:-1].min(initial=1)

    expected = confusion.set_index(["source", "label", "true_class"])["probability"]
    errors = model.errors_.stack()
    assert np.array_equal(errors.to_numpy(), expected.loc[errors.index].to_numpy())
    assert list(model.skills_.index) == list(sources["source"])
    assert np.array_equal(model.skills_.to_numpy(), sources["accuracy"].to_numpy())
    assert np.array_equal(model.answers_.to_numpy(), sources["answers"].to_numpy())
    assert np.array_equal(model.skill_intervals_["low"].to_numpy(), sources["accuracy_low"].to_numpy())
    assert np.array_equal(model.skill_intervals_["high"].to_numpy(), sources["accuracy_high"].to_numpy())
    assert np.array_equal(model.spammer_scores_.to_numpy(), sources["spammer_score"].to_numpy())


def test_the_default_arithmetic_is_the_programs(crowd, tmp_path):
    """Without arithmetic named, the package and the program both fit in the exact one."""
    out, _, _, _ = program_results(crowd, None, tmp_path, "exact")
    status, stderr = run_program("LABELS_BIN", ["answers.csv", "-o", "default.csv"], tmp_path)
    assert status == 0, stderr
    assert (tmp_path / "default.csv").read_bytes() == (tmp_path / "out.csv").read_bytes()
    model = ibcc.IBCC().fit(crowd)
    assert np.array_equal(model.probas_.to_numpy(), out[list(model.probas_.columns)].to_numpy())


@pytest.mark.parametrize("arithmetic", ARITHMETICS)
def test_fixed_iterations_and_priors_as_the_program(crowd, tmp_path, arithmetic):
    prior = np.array([[3, 1, 0.5], [1, 4, 1], [0.25, 1, 2]])
    out, _, _, iterations = program_results(
        crowd, None, tmp_path, arithmetic,
        ["--iterations", "4", "--class-prior", "2.5", "--confusion-prior", ",".join(map(repr, prior.ravel()))])
    model = ibcc.IBCC(class_prior=2.5, confusion_prior=prior, n_iter=4, arithmetic=arithmetic).fit(crowd)
    assert model.n_iter_ == iterations == 4 and model.converged_ is None and model.changes_.size == 0
    assert np.array_equal(model.probas_.to_numpy(), out[list(model.probas_.columns)].to_numpy())


@pytest.mark.parametrize("with_gold", [False, True], ids=["no-gold", "gold"])
@pytest.mark.parametrize("arithmetic", ARITHMETICS)
def test_fitted_prior_as_the_program(crowd, crowd_gold, tmp_path, with_gold, arithmetic):
    gold = crowd_gold if with_gold else None
    out, _, _, iterations = program_results(crowd, gold, tmp_path, arithmetic, ["--confusion-prior", "auto"])
    model = ibcc.IBCC(confusion_prior="auto", arithmetic=arithmetic).fit(crowd, gold)
    assert model.n_iter_ == iterations
    assert model.confusion_prior_ != (2, 1)
    if not with_gold:
        _, stderr = run_program("LABELS_BIN", ["answers.csv", "--confusion-prior", "auto", "-o", "-",
                                               "--arithmetic", arithmetic], tmp_path)
        fitted = re.search(r"confusion prior auto: diagonal (\S+), off-diagonal (\S+)", stderr)
        assert model.confusion_prior_ == (float(fitted.group(1)), float(fitted.group(2)))
    assert np.array_equal(model.probas_.to_numpy(), out[list(model.probas_.columns)].to_numpy())


def test_the_toolkit_conventions(crowd, crowd_gold):
    numbered = crowd.rename(columns={"item": "task", "source": "worker"})
    numbered["label"] = numbered["label"].map({"bird": 10, "cat": 2, "dog": 1})
    model = ibcc.IBCC()
    assert model.fit(numbered) is model
    noTasks = numbered["task"].nunique()
    noWorkers = numbered["worker"].nunique()

    assert model.labels_.index.name == "task" and model.labels_.name == "agg_label"
    assert model.labels_.dtype == np.int64 and len(model.labels_) == noTasks
    # Numbers are classes in numeric order, not in the order of their text.
    assert list(model.probas_.columns) == [1, 2, 10]
    assert np.allclose(model.probas_.sum(axis=1), 1)
    assert list(model.priors_.index) == [1, 2, 10] and np.isclose(model.priors_.sum(), 1)
    assert model.errors_.shape == (noWorkers * 3, 3)
    assert model.errors_.index.names == ["worker", "label"]
    assert np.allclose(model.errors_.groupby(level="worker").sum(), 1)
    assert model.skills_.index.name == "worker" and len(model.skills_) == noWorkers
    assert model.fit_predict(numbered).equals(model.labels_)
    assert model.fit_predict_proba(numbered).equals(model.probas_)


@pytest.mark.parametrize("arithmetic", ARITHMETICS)
def test_gold_items_without_answers_join_the_tasks(crowd, crowd_gold, arithmetic):
    gold = pd.concat([crowd_gold, pd.Series(["dog"], index=["img-new"])])
    model = ibcc.IBCC(arithmetic=arithmetic).fit(crowd, gold)
    assert model.labels_.index[-1] == "img-new" and model.labels_.iloc[-1] == "dog"
    assert model.probas_.loc["img-new", "dog"] == 1.0


@pytest.mark.filterwarnings("ignore:the consensus is weak")
@pytest.mark.parametrize("threads", [2, 3])
@pytest.mark.parametrize("arithmetic", ARITHMETICS)
def test_thread_counts_give_the_same_bits(threads, arithmetic):
    rng = np.random.default_rng(3)
    noAnswers = 60000
    truth = rng.integers(0, 4, size=6000)
    items = rng.integers(0, 6000, size=noAnswers)
    right = rng.random(noAnswers) < 0.7
    labels = np.where(right, truth[items], rng.integers(0, 4, size=noAnswers))
    data = pd.DataFrame({"task": items, "worker": rng.integers(0, 400, size=noAnswers), "label": labels})
    data = data.drop_duplicates(["task", "worker"])
    one = ibcc.IBCC(n_iter=5, threads=1, arithmetic=arithmetic).fit(data)
    more = ibcc.IBCC(n_iter=5, threads=threads, arithmetic=arithmetic).fit(data)
    assert np.array_equal(one.probas_.to_numpy(), more.probas_.to_numpy())
    assert np.array_equal(one.errors_.to_numpy(), more.errors_.to_numpy())


@pytest.mark.parametrize("gold, options, warning", [
    (None, {"confusion_prior": (1, 1), "start": "uniform"}, "nothing tells the classes apart"),
    (pd.Series(["q"], index=["c"]), {}, "every task got the same class probabilities"),
])
@pytest.mark.parametrize("arithmetic", ARITHMETICS)
def test_a_fit_that_cannot_tell_apart_warns(gold, options, warning, arithmetic):
    # Tasks a and b have the same answers; c, the other class, is known where given.
    data = pd.DataFrame({"task": ["a", "b", "c"], "worker": ["x", "x", "x"], "label": ["p", "p", "q"]})
    with pytest.warns(RuntimeWarning, match=warning):
        ibcc.IBCC(arithmetic=arithmetic, **options).fit(data, gold)


@pytest.mark.parametrize("arithmetic", ARITHMETICS)
def test_answers_at_random_are_a_weak_consensus(arithmetic):
    rng = np.random.default_rng(8)
    noise = pd.DataFrame({"task": np.repeat(np.arange(100), 5), "worker": np.tile(np.arange(5), 100),
                          "label": rng.choice(list("xyz"), 500)})
    with pytest.warns(RuntimeWarning, match="the consensus is weak"):
        ibcc.IBCC(arithmetic=arithmetic).fit(noise)


@pytest.mark.parametrize("arithmetic", ARITHMETICS)
def test_a_warm_start_equals_the_programs(crowd, tmp_path, arithmetic):
    """init=an earlier fit does what --init-predictions and --init-confusion do
    with the files of the same earlier run."""
    program_results(crowd, None, tmp_path, arithmetic)
    earlier = ibcc.IBCC(arithmetic=arithmetic).fit(crowd)
    # New answers arrived: a fresh worker on the first 40 tasks.
    more = pd.concat([crowd, pd.DataFrame({"item": crowd["item"].unique()[:40], "source": "w-new",
                                           "label": "cat"})], ignore_index=True)
    more.to_csv(tmp_path / "more.csv", index=False)
    status, stderr = run_program("LABELS_BIN", ["more.csv", "-o", "warm.csv", "--init-predictions", "out.csv",
                                                "--init-confusion", "confusion.csv", "--init-strength", "3",
                                                "--arithmetic", arithmetic], tmp_path)
    assert status == 0, stderr
    warm = ibcc.IBCC(init_strength=3, arithmetic=arithmetic).fit(more, init=earlier)
    out = read_exact(tmp_path / "warm.csv")
    assert np.array_equal(warm.probas_.to_numpy(), out[list(warm.probas_.columns)].to_numpy())
    assert warm.n_iter_ == int(re.search(r"converged after (\d+) iterations", stderr).group(1))
    assert warm.n_iter_ < earlier.n_iter_


@pytest.mark.parametrize("arithmetic", ARITHMETICS)
def test_a_warm_start_reads_the_earlier_classes_by_name(crowd, arithmetic):
    earlier = ibcc.IBCC(arithmetic=arithmetic).fit(crowd)
    # Without bird, which comes first: the earlier fit's classes sit one place further on.
    fewer = crowd[crowd["label"] != "bird"]
    kept = ["cat", "dog"]
    cut = copy.copy(earlier)
    cut.probas_ = earlier.probas_[kept]
    cut.errors_ = earlier.errors_.loc[earlier.errors_.index.get_level_values("label").isin(kept), kept]
    from_all = ibcc.IBCC(init_strength=3, arithmetic=arithmetic).fit(fewer, init=earlier)
    from_cut = ibcc.IBCC(init_strength=3, arithmetic=arithmetic).fit(fewer, init=cut)
    assert list(from_all.probas_.columns) == kept
    assert np.array_equal(from_all.probas_.to_numpy(), from_cut.probas_.to_numpy())
    # The earlier fit was used: its matrices joined the priors.
    cold = ibcc.IBCC(init_strength=3, arithmetic=arithmetic).fit(fewer)
    assert not np.array_equal(from_all.probas_.to_numpy(), cold.probas_.to_numpy())


@pytest.mark.filterwarnings("ignore:the consensus is weak")
def test_a_warm_start_takes_no_memory_per_matrix_cell():
    # 20,000 workers x 10 classes: 2 million cells of the earlier matrices,
    # which a table of the cells would take over 100 bytes each for.
    rng = np.random.default_rng(4)
    workers = np.repeat(np.arange(20000), 3)
    data = pd.DataFrame({"task": rng.integers(0, 5000, len(workers)), "worker": workers,
                         "label": rng.integers(0, 10, len(workers))}).drop_duplicates(["task", "worker"])
    earlier = ibcc.IBCC(n_iter=1).fit(data)
    tracemalloc.start()
    try:
        ibcc.IBCC(n_iter=1).fit(data, init=earlier)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < 8 * earlier.errors_.size


@pytest.mark.filterwarnings("ignore:the consensus is weak")
def test_ids_that_differ_after_a_nul_byte_stay_apart_as_in_the_program(tmp_path):
    # Alike up to the NUL byte, which pandas' table of texts stops at: "t"
    # comes after the others, so that the merged id would lack the byte.
    data = pd.DataFrame({"item": ["t\0a", "t\0b", "t", "t\0a", "t\0b", "t"],
                         "source": ["x", "x", "x", "y\0", "y\0", "y\0"],
                         "label": ["c\0a", "c\0b", "c\0a", "c\0a", "c\0b", "c\0b"]})
    gold = pd.Series(["c\0b"], index=["t\0b"])
    data.to_csv(tmp_path / "answers.csv", index=False)
    gold.rename_axis("item").rename("class").to_csv(tmp_path / "gold.csv")
    status, stderr = run_program("LABELS_BIN", ["answers.csv", "--gold", "gold.csv", "-o", "out.csv"], tmp_path)
    assert status == 0, stderr
    # pandas would read each field only to its NUL byte.
    with open(tmp_path / "out.csv", newline="") as out:
        header, *rows = list(csv.reader(out))
    model = ibcc.IBCC().fit(data, gold)
    assert list(model.probas_.columns) == header[1:3]
    assert list(model.probas_.index) == [row[0] for row in rows]
    assert np.array_equal(model.probas_.to_numpy(), np.array([row[1:3] for row in rows], dtype=float))


@pytest.mark.filterwarnings("ignore:the consensus is weak")
def test_nullable_columns_without_na_read_as_their_numbers(crowd):
    soft = soft_answers(crowd)
    scores = [c for c in soft.columns if c.startswith("p_")]
    nullable = soft.astype({c: "Float64" for c in scores})
    assert np.array_equal(ibcc.IBCC(n_iter=3).fit(nullable).probas_.to_numpy(),
                          ibcc.IBCC(n_iter=3).fit(soft).probas_.to_numpy())
    numbered = crowd.assign(label=crowd["label"].map({"bird": 10, "cat": 2, "dog": 1}))
    model = ibcc.IBCC(n_iter=3).fit(numbered.astype({"label": "Int64"}))
    assert np.array_equal(model.probas_.to_numpy(), ibcc.IBCC(n_iter=3).fit(numbered).probas_.to_numpy())
