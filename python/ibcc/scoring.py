"""Scores of crowd predictions against known classes, as ibcc-eval gives
them for the predictions of ibcc-labels."""

import collections

import numpy as np
import pandas as pd

from ._fit import is_dask

# The smallest probability that the log loss takes, as ibcc-eval's.
CLIP = 1e-15

Evaluation = collections.namedtuple("Evaluation", ["summary", "per_class", "confusion"])
Evaluation.__doc__ = """The scores of evaluate(): `summary`, a Series of the
headline figures; `per_class`, a DataFrame indexed by class; `confusion`,
the counts of the scored tasks by known class (rows) and predicted class
(columns)."""


def _computed(value):
    """The pandas object of a Dask collection (a Dask fit's labels_ or
    probas_), or the value as it is."""
    return value.compute() if is_dask(value) else value


def _predictions(labels_or_model):
    """(labels, probabilities or None) of a fitted estimator, a Series of
    labels or a DataFrame of probabilities (tasks x classes), as pandas or
    Dask objects."""
    labels_or_model = _computed(labels_or_model)
    if isinstance(labels_or_model, pd.Series):
        return labels_or_model, None
    if isinstance(labels_or_model, pd.DataFrame):
        probas = labels_or_model
        labels = pd.Series(probas.columns.take(probas.to_numpy().argmax(axis=1)), index=probas.index)
        return labels, probas
    if hasattr(labels_or_model, "labels_"):
        return _computed(labels_or_model.labels_), _computed(getattr(labels_or_model, "probas_", None))
    raise TypeError("expected a fitted estimator, a Series of labels or a DataFrame of probabilities, not "
                    f"{type(labels_or_model).__name__}")


def _known(truth):
    if not isinstance(truth, pd.Series):
        raise TypeError(f"truth must be a pandas Series indexed by task, not {type(truth).__name__}")
    known = truth.dropna()
    if known.empty:
        raise ValueError("truth: no task with a class")
    if known.index.has_duplicates:
        raise ValueError(f"truth: task {known.index[known.index.duplicated()][0]!r} has two classes")
    return known


def _right(labels, known):
    """Whether each task of `known` got its class; a task that `labels` lacks did not."""
    predicted = labels.reindex(known.index)
    return np.asarray(predicted.astype(object).to_numpy() == known.astype(object).to_numpy(), dtype=bool)


def accuracy(labels, truth):
    """The share of the tasks of `truth` whose label in `labels` is their
    class in `truth`.

    labels : Series indexed by task (such as labels_), a DataFrame of
        probabilities (pandas or Dask: a Dask one is computed), or a fitted
        estimator, of a pandas or a Dask fit
    truth : Series indexed by task; tasks whose class is missing (NaN) are
        left out

    A task of `truth` that `labels` lacks counts as wrong, so that a method
    that leaves tasks out is not scored on the easy ones alone.
    """
    labels, _ = _predictions(labels)
    return float(_right(labels, _known(truth)).mean())


def evaluate(labels_or_model, truth):
    """The scores that ibcc-eval gives the predictions of ibcc-labels,
    against the known classes `truth` (a Series indexed by task; NaN is
    unknown), as an Evaluation (summary, per_class, confusion).

    labels_or_model : a fitted estimator (IBCC, DawidSkene, MajorityVote),
        a Series of labels indexed by task, or a DataFrame of probabilities
        (tasks x classes, the label the first most probable class); of a
        pandas or a Dask fit (Dask collections are computed)

    summary: "tasks" (of truth), "missing" (those without a prediction),
    "accuracy" (the share right, the missing ones counting as wrong, as
    accuracy() counts them), "macro_f1" (the mean F1 of the classes that
    occur as known or as predicted class), and with probabilities
    "log_loss" (the mean of -ln p of the known class, p clipped to
    [1e-15, 1]) and "brier" (the mean over tasks of the sum over classes of
    (p - [known])^2). per_class: "known" and "predicted" counts, "precision",
    "recall" and "f1" (NaN for a class that occurs as neither). The figures
    but accuracy are over the tasks predicted; with none missing, all of
    them are ibcc-eval's. Score tasks whose class the fit was not given: a
    task of true_labels keeps its class.
    """
    labels, probas = _predictions(labels_or_model)
    known = _known(truth)
    right = _right(labels, known)
    scored = known[known.index.isin(labels.index)]
    predicted = labels.reindex(scored.index)
    if probas is not None:
        classes = probas.columns
    else:
        classes = pd.Index(pd.unique(np.concatenate([predicted.astype(object).to_numpy(),
                                                    scored.astype(object).to_numpy()])))
        try:
            classes = classes.sort_values()
        except TypeError:
            pass
    known_at = classes.get_indexer(scored.astype(object).to_numpy())
    if (known_at < 0).any():
        raise ValueError(f"truth: class {scored.iloc[int(np.flatnonzero(known_at < 0)[0])]!r} is not one of the "
                         f"predictions' classes {list(classes)!r}")
    predicted_at = classes.get_indexer(predicted.astype(object).to_numpy())
    counts = np.zeros((len(classes), len(classes)), dtype=np.int64)
    np.add.at(counts, (known_at, predicted_at), 1)
    hits = np.diag(counts)
    support, chosen = counts.sum(axis=1), counts.sum(axis=0)
    with np.errstate(invalid="ignore", divide="ignore"):
        f1 = np.where(support + chosen > 0, 2 * hits / (support + chosen), np.nan)
        per_class = pd.DataFrame({"known": support, "predicted": chosen,
                                  "precision": np.where(chosen > 0, hits / chosen, 0.0),
                                  "recall": np.where(support > 0, hits / support, 0.0), "f1": f1},
                                 index=classes.rename("label"))
    per_class.loc[np.isnan(f1), ["precision", "recall"]] = np.nan
    summary = {"tasks": len(known), "missing": len(known) - len(scored), "accuracy": float(right.mean()),
               "macro_f1": float(np.nanmean(f1)) if len(scored) else np.nan}
    if probas is not None:
        p = probas.reindex(index=scored.index, columns=classes).to_numpy(dtype=np.float64)
        truth_of = np.zeros_like(p)
        truth_of[np.arange(len(scored)), known_at] = 1
        summary["log_loss"] = float(np.mean(-np.log(np.clip(p[np.arange(len(scored)), known_at], CLIP, 1.0))))
        summary["brier"] = float(np.mean(((p - truth_of) ** 2).sum(axis=1)))
    confusion = pd.DataFrame(counts, index=classes.rename("known"), columns=classes.rename("predicted"))
    return Evaluation(pd.Series(summary, name="scores", dtype=object), per_class, confusion)
