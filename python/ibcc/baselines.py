"""The baselines that a crowd is usually aggregated with, beside IBCC: the
majority vote and Dawid-Skene, read from the same answers by the same core,
with IBCC's API."""

from ._fit import RUN_ATTRIBUTES, SOURCE_ATTRIBUTES, TASK_ATTRIBUTES, Learned, crowd_attributes, fit_answers, \
    is_dask, tolerance, whole
from ._params import Parameters


class _Baseline(Learned, Parameters):
    """fit, fit_predict and fit_predict_proba of a method, whose attributes
    are NAMES."""

    METHOD = None

    def _arguments(self, answers):
        return {}

    def _fixed(self):
        """Whether n_iter fixed the number of iterations, so that converged_ is None."""
        return getattr(self, "n_iter", None) is not None

    def fit(self, data, true_labels=None, client=None):
        """Fits the method; returns self.

        data : DataFrame
            The answers, as IBCC.fit takes them: columns task, worker and
            label (or their aliases, or those that `task`, `worker` and
            `label` name), or task, worker and one score column per class.
        true_labels : Series indexed by task, optional
            The known classes of some tasks; they stay fixed.
        client : distributed.Client, optional
            For a Dask data frame: the client to fit on, by default the
            current one. See ibcc.dask.
        """
        if is_dask(data):
            from . import dask as _dask
            return _dask.fit_baseline(self, data, true_labels, client)
        answers, result, _ = fit_answers(self, data, true_labels, self.METHOD, self._arguments)
        for name, value in crowd_attributes(answers, result, self.NAMES, self._fixed()).items():
            setattr(self, name, value)
        return self

    def fit_predict(self, data, true_labels=None):
        """Fits as fit does and returns `labels_`: a Series of classes indexed by task."""
        return self.fit(data, true_labels).labels_

    def fit_predict_proba(self, data, true_labels=None):
        """Fits as fit does and returns `probas_`: a DataFrame, tasks x classes."""
        return self.fit(data, true_labels).probas_


class MajorityVote(_Baseline):
    """The majority vote: each task's share of the votes of its answers, as
    `ibcc-labels --method vote` gives it.

    Each hard answer is one vote for its label, each soft answer votes its
    scores. A task of `true_labels` keeps its class. The label is the first
    of the most voted classes in the order of the classes (`probas_`'s
    columns): a tie goes to the class that comes first. The vote learns
    nothing about the workers, so it has no errors_ or skills_.

    Parameters
    ----------
    classes, task, worker, label : as for IBCC

    Attributes (after fit)
    ----------------------
    labels_ : Series indexed by task, named "agg_label"
        The most voted class of each task, of the labels' dtype as in IBCC.
    probas_ : DataFrame, tasks x classes
        Each task's share of the votes for each class (1/K where it has no
        answer).
    """

    METHOD = "vote"
    NAMES = ("labels_", "probas_")

    def __init__(self, classes=None, task=None, worker=None, label=None):
        self.classes = classes
        self.task = task
        self.worker = worker
        self.label = label


class DawidSkene(_Baseline):
    """Dawid and Skene's EM with point estimates, as `ibcc-labels --method
    ds` fits it, with the same numbers.

    Starts every task from its share of the votes. Each M-step takes each
    worker's confusion rows and the class proportions as proportions of the
    expected counts, 0.01 added to every count first (so that no cell is 0);
    each E-step the tasks' class probabilities under them. The counts are
    kept exactly, so the results are the same on any number of threads.
    errors_ and priors_ are those that the last E-step used.

    Parameters
    ----------
    n_iter, tol, max_iter, threads : as for IBCC
    classes, task, worker, label : as for IBCC

    Attributes (after fit)
    ----------------------
    labels_, probas_, confidence_, entropy_ : as for IBCC
    priors_ : Series indexed by class, named "prior"
        The class proportions.
    errors_ : DataFrame indexed by (worker, label), one column per true class
        Each worker's confusion matrix: the probability that it answers
        `label` for a task of that true class.
    skills_ : Series indexed by worker, named "skill"
        Each worker's accuracy under its matrix and the class proportions.
    answers_, spammer_scores_ : as for IBCC
    skill_intervals_ : DataFrame indexed by worker, columns "low" and "high"
        The 90% interval of each skill with the smoothed counts taken as a
        Dirichlet, the smoothing standing for its prior.
    changes_, n_iter_, converged_ : as for IBCC
    """

    METHOD = "ds"
    NAMES = TASK_ATTRIBUTES + SOURCE_ATTRIBUTES + RUN_ATTRIBUTES

    def __init__(self, n_iter=None, tol=None, max_iter=1000, threads=None, classes=None, task=None, worker=None,
                 label=None):
        self.n_iter = n_iter
        self.tol = tol
        self.max_iter = max_iter
        self.threads = threads
        self.classes = classes
        self.task = task
        self.worker = worker
        self.label = label

    def _arguments(self, answers):
        return {"n_iter": whole(self.n_iter, "n_iter", True), "tol": tolerance(self.tol),
                "max_iter": whole(self.max_iter, "max_iter", False), "threads": whole(self.threads, "threads", True)}
