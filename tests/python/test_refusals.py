"""Bad input raises an exception with the cause that ibcc-labels gives, and
the process goes on; a long fit stops at Ctrl-C."""

import os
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


def past_a_count(scores):
    """Soft answers whose source w1 gives `scores` for cat on two tasks."""
    return pd.DataFrame({"item": ["a", "a", "b"], "source": ["w0", "w1", "w1"], "p_cat": [0.5, *scores],
                         "p_dog": [0.5, 0.0, 0.0]})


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
     r"confusion_prior: a 3 x 3 matrix for 2 classes; give a 2 x 2 matrix, or \(diagonal, off-diagonal\)"),
    ("no iterations", answers(), {"n_iter": 0}, None, "n_iter: 0 is not a whole number of 1 or more"),
    ("scores past an exact count", past_a_count([3e9, 3e9]), {},
     'the scores of label "cat" from source "w1" could reach 6e+09 whole answers',
     'the scores of label "cat" from source "w1" could reach 6e\\+09 whole answers, more than the 4294967295'),
    ("a score past an exact count", past_a_count([5e9, 0.5]), {},
     'a single score of label "cat" from source "w1" is 4294967296 or more',
     'a single score of label "cat" from source "w1" is 4294967296 or more, more than the 4294967295'),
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


def labelled(frame):
    """The frame with an index of labels, by which a refusal names its rows."""
    return frame.set_axis([f"r{n}" for n in range(len(frame))])


def scored(p_cat):
    return labelled(pd.DataFrame({"item": ["a", "b"], "source": ["x", "x"], "p_cat": p_cat, "p_dog": [0.5, 0.5]}))


SCORES = np.full((2, 3, 2), 0.5)


def filtered_with_nan_at_6():
    """Ten answers without the one at index 3: the NaN label at index 6 is on the sixth row."""
    frame = pd.DataFrame({"item": list("aabbccddee"), "source": list("xyxyxyxyxy"), "label": list("pqppqqpqqp")})
    frame.loc[6, "label"] = np.nan
    return frame.drop(index=3)


def numbered_tasks():
    return answers(item=[1, 1, 2, 2])


# Each case: a call, and the line it raises, which names the parameter as
# the caller wrote it and what is wrong with it.
NAMED = [
    ("score beyond a float", lambda: ibcc.combine(np.where(SCORES > 0, 1e39, 0)),
     r"scores: 1e\+39 is beyond the range of the 32-bit floats that the model keeps scores in; give at most 3.40"),
    ("complex scores", lambda: ibcc.combine(SCORES + 1j), "scores: complex numbers"),
    ("complex score column", lambda: ibcc.IBCC().fit(scored([0.5 + 1j, 0.5])),
     "score column 'p_cat' holds complex128, not real numbers"),
    ("score beyond a float in fit", lambda: ibcc.IBCC().fit(scored([0.5, 1e39])),
     'row r1: score 1e\\+39 of class "cat" is beyond the range of the 32-bit floats that the model keeps scores in'),
    ("NA in a Float64 column", lambda: ibcc.IBCC().fit(scored(pd.array([0.5, None], dtype="Float64"))),
     'row r1: score nan of class "cat" is not a finite number of 0 or more'),
    ("NA in an Int64 column", lambda: ibcc.IBCC().fit(scored(pd.array([1, None], dtype="Int64"))),
     'row r1: score nan of class "cat" is not a finite number of 0 or more'),
    ("NA in an Int64 label", lambda: ibcc.IBCC().fit(labelled(answers(label=pd.array([1, None, 2, 1], dtype="Int64")))),
     "row r1: empty label"),
    ("repeated answer", lambda: ibcc.IBCC().fit(labelled(answers(source=["x", "x", "x", "y"]))),
     'row r1: source "x" already answered item "a" on row r0'),
    ("empty task", lambda: ibcc.IBCC().fit(answers(item=["a", "", "b", "b"])), "row 1: empty item id"),
    ("NaN label in a filtered frame", lambda: ibcc.IBCC().fit(filtered_with_nan_at_6()), "row 6: empty label"),
    ("label beyond the classes", lambda: ibcc.IBCC(classes=["cat", "fish"]).fit(labelled(answers())),
     r"row r1: label 'dog' is not one of classes \['cat', 'fish'\]$"),
    ("labels of another type than the classes", lambda: ibcc.IBCC(classes=[0, 1]).fit(answers()),
     r"row 0: label 'cat' is not one of classes \[0, 1\]; the label column holds string values, such as 'cat', "
     r"and classes integer ones, such as 0, which never compare equal"),
    ("gold tasks of another type", lambda: ibcc.IBCC().fit(numbered_tasks(), pd.Series(["cat"], index=["1"])),
     "true_labels: no item of true_labels has answers in the data; the index of true_labels holds string "
     "values, such as '1', and the task column integer ones, such as 1, which never compare equal"),
    ("gold classes of another type", lambda: ibcc.IBCC().fit(answers(), pd.Series([1], index=["a"])),
     r"true_labels: class 1 is not one of the classes \(cat, dog\); true_labels holds integer values"),
    ("one class", lambda: ibcc.IBCC(classes=["cat"]).fit(answers()),
     "classes: a fit needs at least 2 classes, found 1"),
    ("a class twice", lambda: ibcc.IBCC(classes=["cat", "dog", "cat"]).fit(answers()),
     "classes: class 'cat' is given twice"),
    ("an empty class", lambda: ibcc.IBCC(classes=["cat", ""]).fit(answers()), "classes: class '' is empty"),
    ("classes not a list", lambda: ibcc.IBCC(classes="cat,dog").fit(answers()),
     "classes: 'cat,dog' is not a list of classes"),
    ("no score column of a class", lambda: ibcc.IBCC(classes=["cat", "dog", "eel"]).fit(scored([0.5, 0.5])),
     "classes: no score column of class 'eel'; name it 'eel' or 'p_eel'"),
    ("a prior matrix for fewer classes than fixed",
     lambda: ibcc.IBCC(classes=["cat", "dog", "eel"], confusion_prior=np.ones((2, 2))).fit(answers()),
     r"confusion_prior: a 2 x 2 matrix for 3 classes; give a 3 x 3 matrix"),
    ("a named column missing", lambda: ibcc.IBCC(label="Label").fit(answers()),
     r"label='Label': no such column; the data has \['item', 'source', 'label'\]"),
    ("empty worker", lambda: ibcc.IBCC().fit(answers(source=["x", "y", "", "y"])), "row 2: empty source id"),
    ("empty label", lambda: ibcc.IBCC().fit(answers(label=["cat", "dog", "", "cat"]).astype("category")),
     "row 2: empty label"),
    ("NaN task of a known class", lambda: ibcc.IBCC().fit(answers(), pd.Series(["cat", "dog"], index=["a", np.nan])),
     r"true_labels: empty task id \(nan\) at position 1 of the index"),
    ("empty task of a known class", lambda: ibcc.IBCC().fit(answers(), pd.Series(["cat", "dog"], index=["", "a"])),
     r"true_labels: empty task id \(''\) at position 0 of the index"),
    ("iterations beyond an int", lambda: ibcc.IBCC(n_iter=2**31).fit(answers()),
     "n_iter: 2147483648 is too large; give at most 2147483647"),
    ("combine's iterations beyond an int", lambda: ibcc.combine(SCORES, n_iter=2**31),
     "n_iter: 2147483648 is too large; give at most 2147483647"),
    ("NaN tolerance", lambda: ibcc.IBCC(tol=np.nan).fit(answers()), "tol: nan is not a finite number of 0 or more"),
    ("negative tolerance", lambda: ibcc.IBCC(tol=-1e-6).fit(answers()), "tol: -1e-06 is not a finite number of 0"),
    ("infinite tolerance", lambda: ibcc.IBCC(tol=np.inf).fit(answers()), "tol: inf is not a finite number of 0"),
    ("infinite class prior", lambda: ibcc.IBCC(class_prior=np.inf).fit(answers()),
     'class_prior: "inf" is not a finite number; give a pseudo-count of 3.4e38 or less'),
    ("combine's infinite class prior", lambda: ibcc.combine(SCORES, class_prior=[np.inf, 1]),
     'class_prior: "inf" is not a finite number; give a pseudo-count of 3.4e38 or less'),
    ("combine's class prior beyond a float", lambda: ibcc.combine(SCORES, class_prior=[1e300, 1]),
     'class_prior: "1e\\+300" is too large a pseudo-count: it is beyond the range of a 32-bit float; give 3.4e38'),
    ("combine's NaN class prior", lambda: ibcc.combine(SCORES, class_prior=[np.nan, 1]),
     'class_prior: "nan" is not a number'),
    ("combine's negative confusion prior", lambda: ibcc.combine(SCORES, confusion_prior=[[2, -1], [1, 2]]),
     'confusion_prior: "-1.0" is negative; give 0 or more'),
    ("combine's tiny class prior", lambda: ibcc.combine(SCORES, class_prior=[1, 1e-45]),
     'class_prior: "1e-45" is too small a pseudo-count'),
    ("unknown arithmetic", lambda: ibcc.IBCC(arithmetic="x").fit(answers()),
     'arithmetic: "x" is not an arithmetic; give exact or ibcc'),
    ("arithmetic not a name", lambda: ibcc.IBCC(arithmetic=None).fit(answers()),
     "arithmetic: None is not an arithmetic"),
]


def test_a_count_that_stays_zero_is_explained():
    # No source ever scores output 1, and no prior adds to it.
    scores = np.zeros((2, 3, 2))
    scores[:, :, 0] = 1.0
    with pytest.raises(ValueError, match=r"^the pseudo-count of source 0, class 0, output 1 is 0: it has no prior "
                                         r"and gained no count from the data; give it a positive prior$"):
        ibcc.combine(scores, confusion_prior=np.zeros((2, 2)))


@pytest.mark.filterwarnings("ignore:the consensus is weak")
@pytest.mark.parametrize("name, call, message", NAMED, ids=[c[0] for c in NAMED])
def test_a_refusal_names_the_parameter(name, call, message):
    with pytest.raises(ValueError, match="^" + message) as refusal:
        call()
    assert "\n" not in str(refusal.value) and "--" not in str(refusal.value)


def many_classes():
    """As many classes as answers: the confusion matrices grow with their square."""
    return pd.DataFrame({"item": np.arange(60000), "source": np.zeros(60000, dtype=int), "label": np.arange(60000)})


@pytest.mark.parametrize("call", [
    lambda: ibcc.IBCC().fit(many_classes()),
    lambda: ibcc.IBCC(arithmetic="ibcc").fit(many_classes()),
    lambda: ibcc.combine(np.full((1, 1, 60000), 0.5)),
], ids=["fit", "fit in ibcc's arithmetic", "combine"])
def test_a_model_too_large_for_memory_raises_memory_error(call):
    with pytest.raises(MemoryError, match=r"the model for (60000 classes, 1 sources and 60000 answers|the arrays "
                                          r"\(60000 outputs\)) needs about \d+ MB, more than the \d+ MB of memory"):
        call()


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
