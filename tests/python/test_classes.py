"""The classes of a fit: fixed by classes= as ibcc-labels --classes fixes
them (with classes no answer gives), taken from a categorical's categories,
and labels_ in the labels' own dtype."""

import numpy as np
import pandas as pd
import pytest

import ibcc
from conftest import ARITHMETICS, EXAMPLES, read_exact, run_program


def program_probabilities(data, tmp_path, args):
    """ibcc-labels' probabilities over `data` written as CSV, a column per class."""
    data.to_csv(tmp_path / "answers.csv", index=False)
    status, stderr = run_program("LABELS_BIN", ["answers.csv", "-o", "out.csv", *args], tmp_path)
    assert status == 0, stderr
    out = read_exact(tmp_path / "out.csv", dtype={"item": str})
    return out.drop(columns=["item", "predicted", "confidence", "entropy"])


def numbered(crowd):
    """The crowd's labels as the numbers 1 to 3: no answer of class 0."""
    return crowd.assign(label=crowd["label"].map({"bird": 1, "cat": 2, "dog": 3}))


@pytest.mark.parametrize("classes", [[0, 1, 2, 3], [3, 0, 2, 1]], ids=["in order", "out of order"])
@pytest.mark.parametrize("arithmetic", ARITHMETICS)
def test_fixed_classes_with_one_no_answer_gives_as_the_program(crowd, tmp_path, classes, arithmetic):
    data = numbered(crowd)
    model = ibcc.IBCC(classes=classes, arithmetic=arithmetic).fit(data)
    expected = program_probabilities(data, tmp_path, ["--classes", ",".join(map(str, classes)),
                                                      "--arithmetic", arithmetic])
    assert list(model.probas_.columns) == classes == [int(c) for c in expected.columns]
    assert np.array_equal(model.probas_.to_numpy(), expected.to_numpy())
    assert list(model.priors_.index) == classes and model.errors_.shape[1] == len(classes)
    # No answer says 0: under the pooled prior its row is the alike-answering
    # source's alone, so it keeps a little of every task, never the most.
    assert model.probas_[0].max() < 0.1
    assert (model.labels_ != 0).all()


@pytest.mark.parametrize("arithmetic", ARITHMETICS)
def test_a_categoricals_categories_are_the_classes_in_their_order(crowd, tmp_path, arithmetic):
    order = ["dog", "fish", "cat", "bird"]
    data = crowd.assign(label=pd.Categorical(crowd["label"], categories=order))
    model = ibcc.IBCC(arithmetic=arithmetic).fit(data)
    expected = program_probabilities(crowd, tmp_path, ["--classes", ",".join(order), "--arithmetic", arithmetic])
    assert list(model.probas_.columns) == order == list(expected.columns)
    assert np.array_equal(model.probas_.to_numpy(), expected.to_numpy())
    assert model.labels_.dtype == data["label"].dtype


def test_the_empty_category_is_no_class(crowd):
    labels = crowd["label"].mask(crowd.index % 7 == 0, "")
    data = crowd.assign(label=pd.Categorical(labels, categories=["", "bird", "cat", "dog"]))
    model = ibcc.IBCC().fit(data[labels != ""])
    assert list(model.probas_.columns) == ["bird", "cat", "dog"]


def test_classes_override_the_categories(crowd):
    data = crowd.assign(label=pd.Categorical(crowd["label"], categories=["dog", "fish", "cat", "bird"]))
    model = ibcc.IBCC(classes=["bird", "cat", "dog"]).fit(data)
    assert model.probas_.equals(ibcc.IBCC().fit(crowd).probas_)


def test_soft_answers_take_their_classes_score_columns(crowd, tmp_path):
    soft = crowd[["item", "source"]].assign(**{f"p_{c}": (crowd["label"] == c) * 0.8 + 0.1 for c in
                                               ["bird", "cat", "dog"]})
    classes = ["dog", "bird", "cat", "fish"]
    soft["fish"] = 0.0
    model = ibcc.IBCC(classes=classes, n_iter=5).fit(soft)
    expected = program_probabilities(soft.rename(columns={"fish": "p_fish"}), tmp_path,
                                     ["--classes", ",".join(classes), "--iterations", "5"])
    assert list(model.probas_.columns) == classes == list(expected.columns)
    assert np.array_equal(model.probas_.to_numpy(), expected.to_numpy())


@pytest.mark.parametrize("dtype", ["int64", "int32", "int8", "uint16", "float32", "Int64", "category", "string"])
def test_labels_keep_their_dtype(crowd, dtype):
    data = numbered(crowd)
    typed = data.astype({"label": dtype})
    model = ibcc.IBCC().fit(typed)
    assert model.labels_.dtype == typed["label"].dtype
    if dtype == "category":
        assert list(model.labels_.cat.categories) == [1, 2, 3]
    assert list(model.labels_.astype("float64")) == list(ibcc.IBCC().fit(data).labels_.astype("float64"))


@pytest.mark.parametrize("classes, label_dtype, kept", [
    (["bird", "cat", "dog"], object, True),
    ([1, 2, 3], "int8", True),
    # Beyond an int8, or beyond the categories: the classes as given.
    ([1, 2, 3, 300], "int8", False),
    ([0, 1, 2, 3], pd.CategoricalDtype([1, 2, 3]), False),
], ids=["texts", "int8", "beyond int8", "beyond the categories"])
def test_labels_keep_their_dtype_where_it_holds_every_class(crowd, classes, label_dtype, kept):
    data = crowd if isinstance(classes[0], str) else numbered(crowd).astype({"label": label_dtype})
    model = ibcc.IBCC(classes=classes).fit(data)
    assert (model.labels_.dtype == data["label"].dtype) == kept
    assert set(model.labels_) <= set(classes)
    assert model.labels_.equals(pd.Series(model.probas_.idxmax(axis=1), name="agg_label").astype(
        model.labels_.dtype))


def few_answer_crowd(seed, noClasses, noTasks=800, noWorkers=160, perTask=10):
    """Tasks of classes 0..K-1 answered by workers of mixed skill, most of
    whom answer only a handful: their rows of a class are near empty."""
    random = np.random.default_rng(seed)
    truth = random.integers(0, noClasses, noTasks)
    skill = random.uniform(0.45, 0.95, noWorkers)
    weight = random.pareto(1.0, noWorkers) + 0.1
    rows = []
    for t in range(noTasks):
        for w in random.choice(noWorkers, perTask, replace=False, p=weight / weight.sum()):
            label = truth[t] if random.random() < skill[w] else random.integers(0, noClasses)
            rows.append((f"t{t}", f"w{w}", int(label)))
    return pd.DataFrame(rows, columns=["task", "worker", "label"])


SHARED_RTE = EXAMPLES.parents[1] / "shared" / "crowd" / "rte" / "answer.csv"


@pytest.mark.parametrize("case", [(0, 2), (2, 3), (4, 2), "rte"], ids=str)
def test_a_class_no_answer_names_takes_no_task(case):
    # Every row of the unused class is empty in every worker: a worker's row
    # that holds almost nothing must not speak for the crowd's typical row.
    if case == "rte":
        if not SHARED_RTE.exists():
            pytest.skip(f"{SHARED_RTE} is missing")
        data = pd.read_csv(SHARED_RTE).set_axis(["task", "worker", "label"], axis=1)
        noClasses = 2
    else:
        data = few_answer_crowd(*case)
        noClasses = case[1]
    unused = noClasses
    classes = list(range(noClasses)) + [unused]
    for method in (ibcc.IBCC(classes=classes), ibcc.IBCC(classes=classes, acceleration="none")):
        model = method.fit(data)
        assert model.probas_[unused].max() <= 0.01, method
        assert (model.labels_ != unused).all()
