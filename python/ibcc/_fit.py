"""What the fits of every method share: the checks of their counts, the call
of the core, the refusals named by the data's index, the warnings, and the
results as pandas objects."""

import collections
import math
import numbers
import warnings

import numpy as np
import pandas as pd

from . import _ibcc
from ._answers import Answers
from ._classes import class_names, in_dtype
from .exceptions import ConvergenceWarning, NotFittedError

# Counts of iterations and threads are C ints.
MAX_WHOLE = 2**31 - 1


def whole(value, name, allow_none):
    """A count as the core takes it: 0 for None where that is allowed."""
    if value is None and allow_none:
        return 0
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral) or value < 1:
        raise ValueError(f"{name}: {value!r} is not a whole number of 1 or more")
    if value > MAX_WHOLE:
        raise ValueError(f"{name}: {value!r} is too large; give at most {MAX_WHOLE}")
    return int(value)


def tolerance(value):
    """`tol` for the core: None is NaN, the core's default for the arithmetic."""
    if value is None:
        return math.nan
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real) or not value >= 0 or \
            not np.isfinite(value):
        raise ValueError(f"tol: {value!r} is not a finite number of 0 or more")
    return float(value)


# The core's arguments that only IBCC sets, as the baselines leave them.
CORE_DEFAULTS = {"class_prior": "1.0", "confusion_prior": [], "n_iter": 0, "tol": math.nan, "max_iter": 1000,
                 "threads": 0, "init": None, "init_strength": 1.0, "arithmetic": "exact", "start": "",
                 "acceleration": "", "calibrate": False}


def is_dask(data):
    """Whether `data` is a Dask collection; only such data brings Dask in."""
    return type(data).__module__.split(".")[0] == "dask"


def check_callback(callback):
    if callback is not None and not callable(callback):
        raise ValueError(f"callback: {callback!r} is not callable")


# The core's arguments of a fit (_ibcc.fit_labels before verbose, callback and report).
CoreArguments = collections.namedtuple("CoreArguments", [
    "items", "sources", "no_items", "no_sources", "source_ids", "labels", "class_of_label", "scores", "classes",
    "gold_items", "gold_classes", "class_prior", "confusion_prior", "n_iter", "tol", "max_iter", "threads", "init",
    "init_strength", "arithmetic", "start", "acceleration", "calibrate", "method"])


def fit_answers(estimator, data, true_labels, method, arguments, verbose=False, callback=None):
    """(answers, the core's result, the core's arguments) of `method` over
    `data`, read with the estimator's classes and columns;
    `arguments(answers)` gives the core's arguments by name, beside
    CORE_DEFAULTS, checked once the answers are read. `verbose` and
    `callback` watch the iterations. Warnings name the line that called the
    estimator's fit."""
    check_callback(callback)
    answers = Answers(data, estimator.classes, estimator.task, estimator.worker, estimator.label)
    gold_items, gold_classes = answers.gold(true_labels)
    given = {**CORE_DEFAULTS, **arguments(answers)}
    core = CoreArguments(
        answers.items, answers.sources, len(answers.item_values), len(answers.source_values), answers.source_values,
        answers.labels, answers.class_of_label, answers.scores, class_names(answers.classes), gold_items, gold_classes,
        given["class_prior"], given["confusion_prior"], given["n_iter"], given["tol"], given["max_iter"],
        given["threads"], given["init"], given["init_strength"], given["arithmetic"], given["start"],
        given["acceleration"], given["calibrate"], method)
    try:
        result = _ibcc.fit_labels(*core, bool(verbose), callback, None)
    # Rows are named by the data's index, as a file's are by their line.
    except _ibcc.RefusedRow as refused:
        row, cause = refused.args
        raise ValueError(f"row {data.index[row]}: {cause}") from None
    except _ibcc.RepeatedAnswer as repeat:
        first, second = repeat.args
        worker = data[answers.worker].iloc[second]
        task = data[answers.task].iloc[second]
        raise ValueError(f'row {data.index[second]}: source "{worker}" already answered item "{task}" '
                         f'on row {data.index[first]}') from None
    warn_of(result, given["n_iter"] > 0, 4)
    return answers, result, core


def warn_of(result, fixed_iterations, stacklevel):
    """The warnings of a fit's `result`, shown at `stacklevel` (that of the
    line that called the estimator's fit); `fixed_iterations`: n_iter fixed
    their number, so that max_iter did not end the fit."""
    if not (fixed_iterations or result["converged"] or result["stopped"]):
        warnings.warn(f"did not converge in max_iter={result['n_iter']} iterations (the last one's change: "
                      f"{result['changes'][-1]:g}); raise max_iter or tol", ConvergenceWarning, stacklevel=stacklevel)
    if result["classes_alike"]:
        warnings.warn("no task has a known class and the priors treat every class alike, so nothing "
                      "tells the classes apart: every task gets the same probability for each class; "
                      "give confusion_prior a larger diagonal than the rest (such as (2, 1)), "
                      "start=\"vote\", or true_labels", RuntimeWarning, stacklevel=stacklevel)
    elif result["items_alike"]:
        warnings.warn("every task got the same class probabilities: the answers carry nothing that "
                      "tells the tasks apart", RuntimeWarning, stacklevel=stacklevel)
    # The baselines fit no temperature.
    for line in result.get("calibration_warnings", ()):
        warnings.warn(line, RuntimeWarning, stacklevel=stacklevel)
    for line in result["weak_consensus"]:
        warnings.warn(line, RuntimeWarning, stacklevel=stacklevel)


# The attributes that crowd_attributes() makes.
TASK_ATTRIBUTES = ("labels_", "probas_", "confidence_", "entropy_")
SOURCE_ATTRIBUTES = ("priors_", "errors_", "skills_", "answers_", "skill_intervals_", "spammer_scores_")
RUN_ATTRIBUTES = ("changes_", "n_iter_", "converged_")


def crowd_attributes(answers, result, names, fixed_iterations):
    """The attributes `names` of a fit, by name, as IBCC's docstring
    describes them. `fixed_iterations`: n_iter fixed their number, so that
    converged_ is None."""
    classes = pd.Index(answers.classes, name="label")
    tasks = pd.Index(answers.item_values.take(result["item_codes"]), name="task")
    workers = pd.Index(answers.source_values.take(result["source_codes"]), name="worker")
    posteriors = result["posteriors"]
    makers = {
        "labels_": lambda: pd.Series(in_dtype(classes, answers.label_dtype).take(posteriors.argmax(axis=1)),
                                     index=tasks, name="agg_label"),
        "probas_": lambda: pd.DataFrame(posteriors, index=tasks, columns=classes),
        "confidence_": lambda: pd.Series(result["confidence"], index=tasks, name="confidence"),
        "entropy_": lambda: pd.Series(result["entropy"], index=tasks, name="entropy"),
    }
    model = [name for name in names if name not in makers]
    fitted = {name: makers[name]() for name in names if name in makers}
    return {**fitted, **model_attributes(result, classes, workers, model, fixed_iterations)}


def model_attributes(result, classes, workers, names, fixed_iterations):
    """The attributes `names` of a fit that are not per task, by name, from
    the core's `result` over `classes` and `workers` (indexes)."""
    makers = {
        "priors_": lambda: pd.Series(result["priors"], index=classes, name="prior"),
        "errors_": lambda: pd.DataFrame(
            result["errors"].reshape(-1, len(classes)),
            index=pd.MultiIndex.from_product([workers, classes], names=["worker", "label"]),
            columns=classes.rename("true_label")),
        "skills_": lambda: pd.Series(result["skills"], index=workers, name="skill"),
        "answers_": lambda: pd.Series(result["answers"], index=workers, name="answers"),
        "skill_intervals_": lambda: pd.DataFrame({"low": result["skill_low"], "high": result["skill_high"]},
                                                 index=workers),
        "spammer_scores_": lambda: pd.Series(result["spammer_scores"], index=workers, name="spammer_score"),
        "changes_": lambda: result["changes"],
        "n_iter_": lambda: result["n_iter"],
        "converged_": lambda: None if fixed_iterations else result["converged"],
    }
    return {name: makers[name]() for name in names}


class Learned:
    """An estimator whose learned attributes, NAMES, read before fit, raise
    a NotFittedError that says so rather than a bare AttributeError."""

    NAMES = ()

    def __getattr__(self, name):
        # Called only where an attribute is missing.
        if name in type(self).NAMES:
            raise NotFittedError(f"this {type(self).__name__} is not fitted yet: call fit before reading {name}")
        raise AttributeError(f"{type(self).__name__!r} object has no attribute {name!r}")
