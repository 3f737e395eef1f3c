"""ibcc.accuracy and ibcc.evaluate: counted by hand, and against ibcc-eval's
report on the predictions of ibcc-labels over the same answers."""

import pathlib
import re
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import ibcc
from conftest import EXAMPLES, run_program

EVAL = pathlib.Path(__file__).resolve().parents[2] / "tools" / "ibcc-eval"
TRUTH = pd.Series({"t1": "a", "t2": "b", "t3": "b", "t4": "a"})


@pytest.mark.parametrize("labels, expected", [
    (pd.Series({"t1": "a", "t2": "b", "t3": "a", "t4": "a"}), 3 / 4),
    # t4 has no label: it counts as wrong.
    (pd.Series({"t1": "a", "t2": "b", "t3": "b"}), 3 / 4),
    # Tasks that truth does not know are not scored.
    (pd.Series({"t1": "b", "t2": "b", "t3": "b", "t4": "a", "t9": "a"}), 3 / 4),
])
def test_accuracy_by_hand(labels, expected):
    assert ibcc.accuracy(labels, TRUTH) == expected


def test_evaluate_labels_by_hand():
    labels = pd.Series({"t1": "a", "t2": "a", "t3": "b"})
    scores = ibcc.evaluate(labels, TRUTH)
    assert scores.summary.to_dict() == {"tasks": 4, "missing": 1, "accuracy": 0.5, "macro_f1": pytest.approx(2 / 3)}
    # Over the three predicted: a is right once of 2 predicted, b once of 1.
    assert scores.per_class.loc["a"].tolist() == [1, 2, 0.5, 1.0, pytest.approx(2 / 3)]
    assert scores.per_class.loc["b"].tolist() == [2, 1, 1.0, 0.5, pytest.approx(2 / 3)]
    assert scores.confusion.to_numpy().tolist() == [[1, 0], [1, 1]]


def eval_report(predictions, gold):
    done = subprocess.run([sys.executable, str(EVAL), str(predictions), "--gold", str(gold)], capture_output=True,
                          text=True, check=True, timeout=120)
    return done.stdout


def figure(report, name):
    return float(re.search(rf"^{name}:\s+(\S+)", report, re.M).group(1))


@pytest.mark.parametrize("estimator, method", [(ibcc.MajorityVote, "vote"), (ibcc.DawidSkene, "ds"),
                                               (ibcc.IBCC, "ibcc")])
def test_evaluate_is_ibcc_eval(estimator, method, crowd, crowd_gold, tmp_path):
    status, stderr = run_program("LABELS_BIN", ["--method", method, EXAMPLES / "crowd" / "answers.csv", "-o",
                                                "predictions.csv"], tmp_path)
    assert status == 0, stderr
    report = eval_report(tmp_path / "predictions.csv", EXAMPLES / "crowd" / "gold.csv")
    scores = ibcc.evaluate(estimator().fit(crowd), crowd_gold)
    for name, printed in [("accuracy", "accuracy"), ("macro_f1", "macro-F1"), ("log_loss", "log loss"),
                          ("brier", "Brier score")]:
        assert round(scores.summary[name], 4) == figure(report, printed), name
    rows = re.findall(r"^\s+(\w+)\s+(\d+)\s+(\d+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)$", report, re.M)
    assert [row[0] for row in rows] == list(scores.per_class.index)
    for name, known, chosen, *figures in rows:
        ours = scores.per_class.loc[name]
        assert [int(known), int(chosen)] == [ours["known"], ours["predicted"]]
        assert [float(f) for f in figures] == [round(ours[c], 4) for c in ("precision", "recall", "f1")]
    matrix = re.search(r"known\\predicted.*\n((?:\s+\w+(?:\s+\d+)+\n)+)", report).group(1)
    counts = [[int(n) for n in line.split()[1:]] for line in matrix.splitlines()]
    assert counts == scores.confusion.to_numpy().tolist()


def test_evaluate_takes_probabilities_and_refuses_an_unknown_class():
    probas = pd.DataFrame({"a": [0.8, 0.5], "b": [0.2, 0.5]}, index=["t1", "t2"])
    summary = ibcc.evaluate(probas, TRUTH.iloc[:2]).summary
    # t2's tie goes to a, the first column: wrong.
    assert summary["accuracy"] == 0.5
    assert summary["log_loss"] == pytest.approx((-np.log(0.8) - np.log(0.5)) / 2)
    assert summary["brier"] == pytest.approx((0.04 + 0.04 + 0.25 + 0.25) / 2)
    with pytest.raises(ValueError, match="class 'c' is not one of the predictions' classes"):
        ibcc.evaluate(probas, pd.Series({"t1": "c"}))
