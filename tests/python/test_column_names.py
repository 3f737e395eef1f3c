"""The columns a fit reads: named by task=, worker= and label= as ibcc-labels'
--item-column, --source-column and --label-column name them, with the usual
names for a role not named, and the other columns skipped once any is."""

import numpy as np
import pytest

import ibcc
from conftest import read_exact, run_program


def same_fit(model, reference):
    assert model.probas_.equals(reference.probas_)
    assert model.errors_.equals(reference.errors_)
    assert model.labels_.equals(reference.labels_)


# Each case: the crowd's columns renamed, extra columns, and the parameters that name them.
CASES = [
    ("all three named", {"item": "Task", "source": "W", "label": "Label"}, {},
     {"task": "Task", "worker": "W", "label": "Label"}),
    ("one named, the others by their usual names", {"label": "Label"}, {}, {"label": "Label"}),
    ("named beside a usual name, which is extra", {"item": "question"}, {"item": "junk"}, {"task": "question"}),
    ("names that are another role's usual ones", {"item": "worker", "source": "task"}, {},
     {"task": "worker", "worker": "task"}),
    ("extra columns of any type", {"label": "response"}, {"timestamp": 1.5, "note": "x"}, {"label": "response"}),
]


@pytest.mark.parametrize("renamed, extra, params", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_named_columns_read_the_same_answers(crowd, renamed, extra, params):
    data = crowd.rename(columns=renamed).assign(**extra)
    same_fit(ibcc.IBCC(**params).fit(data), ibcc.IBCC().fit(crowd))


def test_named_columns_fit_as_the_programs(crowd, tmp_path):
    data = crowd.rename(columns={"item": "id", "source": "annotator_id", "label": "response"}).assign(
        timestamp=np.arange(len(crowd)))
    data.to_csv(tmp_path / "answers.csv", index=False)
    status, stderr = run_program("LABELS_BIN", ["answers.csv", "-o", "out.csv", "--item-column", "id",
                                                "--source-column", "annotator_id", "--label-column", "response"],
                                 tmp_path)
    assert status == 0, stderr
    out = read_exact(tmp_path / "out.csv", dtype={"item": str})
    model = ibcc.IBCC(task="id", worker="annotator_id", label="response").fit(data)
    assert np.array_equal(model.probas_.to_numpy(), out[list(model.probas_.columns)].to_numpy())


@pytest.mark.filterwarnings("ignore:the consensus is weak")
def test_once_a_column_is_named_only_score_columns_are_scores(crowd):
    soft = crowd[["item", "source"]].assign(**{f"p_{c}": (crowd["label"] == c) * 0.8 + 0.1 for c in
                                               ["bird", "cat", "dog"]})
    with_extra = soft.rename(columns={"item": "id"}).assign(rating=4.0)
    reference = ibcc.IBCC(n_iter=3).fit(soft)
    same_fit(ibcc.IBCC(n_iter=3, task="id").fit(with_extra), reference)
    # Unnamed, every other column is a class's scores.
    assert "rating" in ibcc.IBCC(n_iter=3).fit(soft.assign(rating=4.0)).probas_.columns

