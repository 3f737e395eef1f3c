"""Bad input raises an exception with the cause that ibcc-labels gives, and
the process goes on; a long fit stops at Ctrl-C."""

import os
import re
import signal
import threading

import numpy as np
import pandas as pd
import pytest

import ibcc
from conftest import run_program


def answers(**columns):
    return pd.DataFrame({"item": ["a", "a", "b", "b"], "source": ["x", "y", "x", "y"],
                         "label": ["cat", "dog", "cat", "cat"], **columns})


# Each case: the data (or a change to it), the options, and the cause that the
# program gives for the same answers written to a file, or None where only
# the package can be given such input.
CASES = [
    ("no worker column", answers().drop(columns="source"), {}, None, "no worker column"),
    ("two task columns", answers(task=["a"] * 4), {}, None, "two task columns"),
    ("empty item", answers(item=["a", None, "b", "b"]), {}, "empty item id", r"row 1: empty item id"),
    ("empty label", answers(label=["cat", None, "dog", "cat"]), {}, "empty label", r"row 1: empty label"),
    ("repeated answer", answers(source=["x", "x", "x", "y"]), {},
     'source "x" already answered item "a"', r'row 1: source "x" already answered item "a" on row 0'),
    ("one class", answers(label=["cat"] * 4), {}, 'only one class, "cat", found in the label column',
     'only one class, "cat", found in the label column; a run needs at least 2 classes'),
    ("negative score", pd.DataFrame({"item": ["a", "b"], "source": ["x", "x"], "p_cat": [0.5, -1.0],
                                     "p_dog": [0.5, 2.0]}), {},
     'of class "cat" is not a finite number of 0 or more', r'row 1: score -1 of class "cat" is not a finite'),
    ("text scores", pd.DataFrame({"item": ["a"], "source": ["x"], "p_cat": ["1"], "p_dog": ["0"]}), {},
     None, "score column 'p_cat' holds object"),
    ("zero class prior", answers(), {"class_prior": 0}, None, 'class_prior: "0.0" is not a positive number'),
    ("tiny confusion prior", answers(), {"confusion_prior": (2, 1e-45)}, "too small a pseudo-count",
     "confusion_prior: \"1e-45\" is too small a pseudo-count"),
    ("fitted prior over scores", pd.DataFrame({"item": ["a", "a"], "source": ["x", "y"], "p_cat": [0.5, 1.0],
                                               "p_dog": [0.5, 0.0]}), {"confusion_prior": "auto"},
     "auto fits the prior to counts of labels", "confusion_prior: auto fits the prior to counts of labels, "
                                                "and these answers are scores"),
    ("prior matrix of the wrong size", answers(), {"confusion_prior": np.ones((3, 3))}, None,
     "--confusion-prior: expected 2 numbers"),
    ("no iterations", answers(), {"n_iter": 0}, None, "n_iter: 0 is not a whole number of 1 or more"),
]


@pytest.mark.parametrize("name, data, options, program_cause, message", CASES, ids=[c[0] for c in CASES])
def test_bad_input_raises_the_programs_cause(tmp_path, name, data, options, program_cause, message):
    with pytest.raises(ValueError, match=message):
        ibcc.IBCC(**options).fit(data)
    if program_cause is not None:
        data.to_csv(tmp_path / "answers.csv", index=False)
        args = ["answers.csv"]
        if "confusion_prior" in options:
            prior = options["confusion_prior"]
            args += ["--confusion-prior", prior if isinstance(prior, str) else ",".join(str(v) for v in prior)]
        status, stderr = run_program("LABELS_BIN", args, tmp_path)
        assert status != 0 and program_cause in stderr
    # The process goes on, and so does the package.
    assert len(ibcc.IBCC().fit_predict(answers())) == 2


@pytest.mark.parametrize("gold, message", [
    (pd.Series(["fish"], index=["a"]), r"class 'fish' is not one of the classes \(cat, dog\)"),
    (pd.Series(["cat", "dog"], index=["a", "a"]), "item 'a' already has a class at position 0"),
    (pd.Series(["cat"], index=["z"]), "no item of true_labels has answers in the data"),
])
def test_bad_gold_raises(gold, message):
    with pytest.raises(ValueError, match=message):
        ibcc.IBCC().fit(answers(), gold)


def test_a_model_too_large_for_memory_raises_memory_error():
    # As many classes as answers: the confusion matrices grow with their square.
    n = 60000
    data = pd.DataFrame({"item": np.arange(n), "source": np.zeros(n, dtype=int), "label": np.arange(n)})
    with pytest.raises(MemoryError, match=r"the model for 60000 classes, 1 sources and 60000 answers needs about"):
        ibcc.IBCC().fit(data)


@pytest.mark.filterwarnings("ignore:the consensus is weak")
def test_ctrl_c_stops_a_long_fit():
    rng = np.random.default_rng(1)
    data = pd.DataFrame({"item": rng.integers(0, 500, 3000), "source": rng.integers(0, 30, 3000),
                         "label": rng.integers(0, 3, 3000)}).drop_duplicates(["item", "source"])
    # Days of iterations, unless the interrupt ends them.
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            ibcc.IBCC(n_iter=10**9).fit(data)
    finally:
        timer.cancel()
    assert ibcc.IBCC(n_iter=2).fit(data).n_iter_ == 2
