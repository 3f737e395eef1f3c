"""IBCC over crowd answers in a data frame, with scikit-learn's conventions."""

import copy
import numbers

import numpy as np
import pandas as pd

from . import _ibcc
from ._fit import RUN_ATTRIBUTES, SOURCE_ATTRIBUTES, TASK_ATTRIBUTES, Learned, check_callback, crowd_attributes, \
    fit_answers, is_dask, model_attributes, tolerance, whole
from ._params import Parameters


AUTO_PRIOR = "auto"
POOLED_PRIOR = "pooled"


def _number_text(value, name):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise ValueError(f"{name}: {value!r} is not a number")
    # The shortest text that reads back as the same double: the programs read it alike.
    return repr(float(value))


def confusion_prior_texts(prior, no_classes):
    """The confusion prior as numbers in text, row by row: two (diagonal,
    off-diagonal) or a K x K matrix; or the word auto or pooled; or none, for
    the arithmetic's default."""
    if prior is None:
        return []
    if isinstance(prior, str) and prior in (AUTO_PRIOR, POOLED_PRIOR):
        return [prior]
    values = np.asarray(prior, dtype=object)
    if values.ndim == 2 and values.shape != (no_classes, no_classes):
        raise ValueError(f"confusion_prior: a {values.shape[0]} x {values.shape[1]} matrix for {no_classes} "
                         f"classes; give a {no_classes} x {no_classes} matrix, or (diagonal, off-diagonal)")
    if values.ndim not in (1, 2) or (values.ndim == 1 and values.size != 2):
        raise ValueError("confusion_prior: expected (diagonal, off-diagonal) or a K x K matrix")
    return [_number_text(v, "confusion_prior") for v in values.ravel()]


def _positive(value, name):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real) or not value > 0 or \
            not np.isfinite(value):
        raise ValueError(f"{name}: {value!r} is not a positive number")
    return float(value)


def _arithmetic(value):
    if not isinstance(value, str):
        raise ValueError(f"arithmetic: {value!r} is not an arithmetic; give exact or ibcc")
    return value


def _choice(value, name, words):
    """The word `value` names, or "" for None (the arithmetic's default)."""
    if value is None:
        return ""
    if not isinstance(value, str) or not value:
        raise ValueError(f"{name}: {value!r} is not one of {' and '.join(words)}")
    return value


def _warm_start(init, answers):
    """An earlier fit's arrays as it holds them, and where this fit's tasks,
    workers and classes are in them (-1 where not): (probabilities [task]
    [class], task rows, matrices [worker][label * K + true class], worker
    rows, classes); or None. No index of the matrices' cells is built: at
    over 100 bytes a cell, it would outweigh the fit."""
    if init is None:
        return None
    if not isinstance(init, IBCC) or not hasattr(init, "probas_"):
        raise ValueError("init: expected a fitted IBCC")
    classes = init.probas_.columns
    errors = np.ascontiguousarray(init.errors_.to_numpy(dtype=np.float64)).reshape(-1, len(classes) ** 2)
    return (np.ascontiguousarray(init.probas_.to_numpy(dtype=np.float64)),
            init.probas_.index.get_indexer(answers.item_values), errors,
            init.skills_.index.get_indexer(answers.source_values), classes.get_indexer(answers.classes))


class IBCC(Learned, Parameters):
    """Independent Bayesian Classifier Combination, fitted by variational Bayes.

    Combines the answers of several workers (annotators, classifiers) into a
    class per task, learning a confusion matrix per worker. The results equal
    those of the `ibcc-labels` program on the same answers (with the same
    `arithmetic`), bit for bit.

    A scikit-learn estimator without scikit-learn: the parameters are the
    constructor's, kept as given, so that get_params, set_params and
    sklearn.base.clone work, and the repr shows those changed from their
    defaults. The names of the data's columns are parameters too, as every
    setting of an estimator is, so that a clone reads the same frames: fit
    takes the data alone.

    Parameters
    ----------
    class_prior : float, default 1.0
        Pseudo-count of every class in the prior of the class proportions.
    confusion_prior : None, "pooled", (float, float), array of shape (K, K) or "auto", default None
        The prior of each worker's confusion matrix. "pooled" (the default of
        the exact arithmetic) is the crowd's typical matrix: the mean over
        the workers of each one's rows as proportions, beside one worker who
        answers every label alike, 3 pseudo-answers a row, refitted at every
        step. Else pseudo-counts: the diagonal and the rest (the ibcc
        arithmetic's default is (2, 1)), or the whole matrix by [true class,
        label]. "auto" fits the diagonal and the rest to the answers by
        empirical Bayes, as `ibcc-labels --confusion-prior auto` does
        (labels only, not scores).
    n_iter : int or None, default None
        Run exactly this many iterations; None runs until an iteration's
        change falls below `tol`, or `max_iter`.
    tol : float or None, default None
        The change of an iteration below which the fit has converged. In the
        exact arithmetic (and for DawidSkene) the change is the mean over the
        tasks without a known class of how far the iteration moved their
        class probabilities (half the sum of the absolute changes): an
        average, which needs no more iterations for a larger crowd of the
        same kind; None is 1e-7. In the ibcc arithmetic, as ibcc measures
        it, the largest change of any task's probability; None is 1e-6.
    max_iter : int, default 1000
        A fit that it ends before it converges warns with a ConvergenceWarning.
    threads : int or None, default None
        The most threads to use, started once a fit; None takes IBCC_THREADS,
        else every core. The results do not depend on it.
    init_strength : float, default 1.0
        With fit(..., init=earlier), the pseudo-counts that each row of an
        earlier worker matrix adds to the worker's confusion prior.
    arithmetic : "exact" or "ibcc", default "exact"
        "exact" keeps the counts exactly (in whole steps of 2**-32), so that
        they stay right at any scale and the results are the same on any
        number of threads; "ibcc" is the `ibcc` program's arithmetic, with its
        results over the same answers to the bit.
    start : None, "vote" or "uniform", default None
        Where each task starts: "vote" (the exact arithmetic's default), its
        share of the votes; "uniform", 1/K for every class (the ibcc
        arithmetic starts as `ibcc` does).
    acceleration : None, "squarem" or "none", default None
        "squarem" (the exact arithmetic's default) puts a step from a point
        extrapolated from two plain ones after every two plain steps, towards
        the same fixed point in fewer iterations; convergence is only judged
        on plain steps. "none": plain steps only (the ibcc arithmetic's way).
    calibrate : bool, default False
        With true_labels: temper every task's probabilities by one
        temperature fitted on the known tasks (judged from their answers
        alone), so that their confidence matches their accuracy. The labels
        stay. Without it, the confidences are the model's, not calibrated.
    classes : list-like or None, default None
        The classes and their order, as `ibcc-labels --classes`: every label
        must be one of them, and a class that no answer gives is one still
        (its column of `probas_` is there). Labels are matched by value; soft
        answers need a score column per class, named by the class or p_CLASS.
        None takes the categories of a categorical label column, in their
        order, used or not; else the labels given, in numeric order when every
        one is a number, else in the order of their text.
    task, worker, label : column names or None, default None
        The data's columns of the task ids, the worker ids and the labels, as
        `ibcc-labels --item-column`, `--source-column` and `--label-column`.
        None takes the usual names: task, item or question; worker, source or
        annotator; label or answer (without one, the answers are soft: a
        score column per class). Once any is named, the columns that play no
        role are skipped, but for score columns named p_CLASS (or by a class
        of `classes`).
    verbose : bool, default False
        Show the progress of the fit on sys.stderr: one line that rewrites
        itself (a carriage return before each state, at most five a second)
        with the iteration, its change (see `tol`) and the time,
        as `ibcc-labels --progress` shows it; a newline ends it. A write
        that fails (a pipe whose reader has gone) ends the line, not the fit.
    callback : callable or None, default None
        Called as callback(iteration, change) after every iteration (from 1;
        extrapolated steps, whose change may be larger, as well as plain
        ones), with the GIL held; `change` is the iteration's change (see
        `tol`). Returning False (or any false value but None) ends
        the fit there, as `n_iter` would: the results are those of the
        iterations run, and converged_ is False unless that iteration
        converged. What it raises ends the fit with that exception. Neither
        it nor `verbose` sees the fits that confusion_prior="auto" tries.

    Attributes (after fit)
    ----------------------
    Read before fit, each raises a NotFittedError.

    labels_ : Series indexed by task (name "task"), named "agg_label"
        The most probable class of each task, of the label column's dtype
        (int32 stays int32, a categorical keeps its categories) where that
        holds every class; for soft answers, the classes as the score
        columns name them (without p_), or as `classes` gives them.
    probas_ : DataFrame, tasks x classes (columns named "label"), float64
        The posterior probability of each class.
    priors_ : Series indexed by class, named "prior"
        The expected class proportions.
    errors_ : DataFrame indexed by (worker, label), one column per true class
        Each worker's expected confusion matrix: the probability that the
        worker answers `label` for a task of that true class. Rows of the same
        worker and columns sum to 1 over the labels.
    skills_ : Series indexed by worker, named "skill"
        Each worker's expected accuracy: the chance of answering a task's
        true class, as `ibcc-labels --sources` gives it.
    skill_intervals_ : DataFrame indexed by worker, columns "low" and "high"
        The 90% credible interval of each skill (a Beta of the skill's
        posterior mean and variance).
    spammer_scores_ : Series indexed by worker, named "spammer_score"
        How much a worker's answers say about the true class: the mean total
        variation distance between the rows of its matrix; 0 for a spammer.
    confidence_ : Series indexed by task, named "confidence"
        The probability of each task's predicted class.
    entropy_ : Series indexed by task, named "entropy"
        The entropy of each task's class probabilities, in bits.
    changes_ : ndarray
        The change (see `tol`) of each iteration (log it to see the
        convergence); empty where `n_iter` fixed the number of
        iterations, which are not measured then, as in `ibcc-labels`, unless
        `verbose` or `callback` asked for them.
    answers_ : Series indexed by worker, named "answers"
        The number of answers of each worker.
    confusion_prior_ : "pooled", (float, float) or the prior given
        With confusion_prior="auto", the fitted (diagonal, off-diagonal)
        pseudo-counts; with None, the arithmetic's default; else
        confusion_prior as given.
    n_iter_ : int
        The iterations run (plain and extrapolated steps alike).
    temperature_ : float
        The temperature that `calibrate` fitted; 1.0 without it.
    calibration_ : Series or None
        With true_labels, how the known tasks' confidences, judged from
        their answers alone, match their classes: "tasks", "confidence"
        (their mean), "accuracy", and "calibrated_confidence" (the mean
        after the temperature).
    converged_ : bool or None
        Whether the change fell below `tol`; None where `n_iter` fixed the
        count; False where `callback` ended the fit before it converged.
    """

    NAMES = TASK_ATTRIBUTES + SOURCE_ATTRIBUTES + RUN_ATTRIBUTES + ("confusion_prior_", "temperature_",
                                                                   "calibration_")

    def __init__(self, class_prior=1.0, confusion_prior=None, n_iter=None, tol=None, max_iter=1000,
                 threads=None, init_strength=1.0, arithmetic="exact", start=None, acceleration=None,
                 calibrate=False, classes=None, task=None, worker=None, label=None, verbose=False, callback=None):
        self.class_prior = class_prior
        self.confusion_prior = confusion_prior
        self.n_iter = n_iter
        self.tol = tol
        self.max_iter = max_iter
        self.threads = threads
        self.init_strength = init_strength
        self.arithmetic = arithmetic
        self.start = start
        self.acceleration = acceleration
        self.calibrate = calibrate
        self.classes = classes
        self.task = task
        self.worker = worker
        self.label = label
        self.verbose = verbose
        self.callback = callback

    def fit(self, data, true_labels=None, init=None, client=None):
        """Fits the model; returns self.

        data : DataFrame
            One row per answer: columns task, worker and label (or their
            aliases item/question, source/annotator, answer, or the columns
            that `task`, `worker` and `label` name), or, for soft answers,
            task, worker and one column of scores per class (named by the
            class, or p_CLASS). Categorical columns are read by their codes.
            A refused row is named by its label in the data's index.
        true_labels : Series indexed by task, optional
            The known classes of some tasks (gold); they stay fixed.
        init : IBCC, optional
            An earlier fit, for a warm start when answers were added: its
            tasks start from its probabilities and its workers' matrices join
            their priors (`init_strength`), so the fit converges in fewer
            iterations. Tasks and workers it lacks start as usual.
        client : distributed.Client, optional
            For a Dask data frame: the client to fit on, by default the
            current one. See ibcc.dask.
        """
        if is_dask(data):
            from . import dask as _dask
            check_callback(self.callback)
            self._refit = None  # its answers stay on the cluster
            return _dask.fit(self, data, true_labels, init, client)
        answers, result, core = fit_answers(self, data, true_labels, "ibcc", lambda answers: {
            "class_prior": _number_text(self.class_prior, "class_prior"),
            "confusion_prior": confusion_prior_texts(self.confusion_prior, len(answers.classes)),
            "n_iter": whole(self.n_iter, "n_iter", True), "tol": tolerance(self.tol),
            "max_iter": whole(self.max_iter, "max_iter", False), "threads": whole(self.threads, "threads", True),
            "init": _warm_start(init, answers), "init_strength": _positive(self.init_strength, "init_strength"),
            "arithmetic": _arithmetic(self.arithmetic), "start": _choice(self.start, "start", ("vote", "uniform")),
            "acceleration": _choice(self.acceleration, "acceleration", ("squarem", "none")),
            "calibrate": bool(self.calibrate)}, self.verbose, self.callback)
        for name, value in crowd_attributes(answers, result, TASK_ATTRIBUTES, False).items():
            setattr(self, name, value)
        self._take_model(result, pd.Index(answers.classes, name="label"),
                         pd.Index(answers.source_values.take(result["source_codes"]), name="worker"))
        # What report() fits again: the settled prior, and the iterations this fit ran, which a callback may
        # have cut short.
        ran = {"n_iter": self.n_iter_} if core.n_iter else {"max_iter": self.n_iter_}
        self._refit = (answers, core._replace(confusion_prior=result["confusion_prior"], **ran))
        return self

    def _take_model(self, result, classes, workers):
        """The fit's results that are not per task, from the core's `result`
        over `classes` and `workers` (indexes)."""
        fitted = model_attributes(result, classes, workers, SOURCE_ATTRIBUTES + RUN_ATTRIBUTES,
                                  self.n_iter is not None)
        for name, value in fitted.items():
            setattr(self, name, value)
        auto = isinstance(self.confusion_prior, str) and self.confusion_prior == AUTO_PRIOR
        settled = result["confusion_prior"]
        self.confusion_prior_ = (tuple(float(v) for v in settled) if auto
                                 else self.confusion_prior if self.confusion_prior is not None
                                 else POOLED_PRIOR if settled == [POOLED_PRIOR] else tuple(float(v) for v in settled))
        self.temperature_ = result["temperature"]
        self.calibration_ = None if result["gold_items"] == 0 else pd.Series(
            {"tasks": result["gold_items"], "confidence": result["gold_confidence"],
             "accuracy": result["gold_accuracy"], "calibrated_confidence": result["gold_calibrated_confidence"]},
            name="calibration")

    def report(self, path, truth=None, name="the data frame", workers=3):
        """Writes the HTML report of the fit to `path`: the page that
        `ibcc-labels --report` writes, from the same code, byte for byte
        where the input has the same name.

        The fit is run again over the answers that fit kept, to the same
        bits, without `verbose` or `callback`, and with no more iterations
        than it ran; so this takes about as long as fit did. The page names
        the workers as str() gives them, as a file of them would read; two
        that read alike are refused.

        truth : Series indexed by task, optional
            The classes that the page's section of items with a known class
            (accuracy, reliability diagram and calibration) judges the fit
            against, as `--gold` gives them to the program; by default the
            fit's true_labels. Tasks that no answer names are left out; the
            page says whether the fit saw the classes it judges.
        name : str
            The input's name, in the page's title (the program gives its
            file's name).
        workers : int
            The least and the most reliable workers whose matrices the page
            shows, as --report-workers (at most 10 of each).
        """
        if not hasattr(self, "_refit"):
            raise ValueError("report: fit the model first")
        if self._refit is None:
            raise ValueError("report: a fit over a Dask data frame keeps its answers on the cluster; "
                             "fit the computed frame for a report")
        answers, arguments = self._refit
        if truth is None:
            items, classes = arguments.gold_items, arguments.gold_classes
        else:
            # Tasks it names that the fit lacks get codes past the fit's, which the page leaves out.
            items, classes = copy.copy(answers).gold(truth)
        # Named as str() gives them, as a file would.
        workers_named = [str(worker) for worker in answers.source_values]
        if len(set(workers_named)) < len(workers_named):
            raise ValueError("report: two workers read alike as text; give them names of their own")
        page = _ibcc.fit_labels(*arguments, False, None,
                                (str(name), whole(workers, "workers", False), items, classes, workers_named))
        with open(path, "wb") as handle:
            handle.write(page)

    def fit_predict(self, data, true_labels=None, init=None):
        """Fits the model as fit does and returns `labels_`: a Series of classes indexed by task."""
        return self.fit(data, true_labels, init).labels_

    def fit_predict_proba(self, data, true_labels=None, init=None):
        """Fits the model as fit does and returns `probas_`: a DataFrame, tasks x classes."""
        return self.fit(data, true_labels, init).probas_
