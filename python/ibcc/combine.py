"""IBCC over the scores of a classifier ensemble, as the ibcc and sibcc
programs fit it."""

import numpy as np

from . import _ibcc
from ._fit import whole
from .model import _number_text


# The model keeps scores as 32-bit floats.
MAX_SCORE = float(np.finfo(np.float32).max)


def _prior_numbers(values, shape, name):
    if values is None:
        return []
    array = np.asarray(values, dtype=object)
    if array.shape != shape:
        raise ValueError(f"{name}: expected shape {shape}, found {array.shape}")
    return [_number_text(v, name) for v in array.ravel()]


def _scores(scores):
    if np.iscomplexobj(scores):
        raise ValueError("scores: complex numbers; a score is a real number, 0 or more")
    try:
        scores = np.ascontiguousarray(scores, dtype=np.float64)
    except (TypeError, ValueError):
        raise ValueError("scores: expected an array of numbers") from None
    if scores.ndim != 3 or scores.shape[2] < 2:
        raise ValueError(f"scores: expected shape (sources, items, classes) with 2 classes or more, "
                         f"found {scores.shape}")
    if scores.shape[0] == 0 or scores.shape[1] == 0:
        raise ValueError(f"scores: no sources or no items, shape {scores.shape}")
    if not np.isfinite(scores).all() or (scores < 0).any():
        raise ValueError("scores: a score must be a finite number, 0 or more")
    largest = scores.max()
    with np.errstate(over="ignore"):
        if np.isinf(np.float32(largest)):
            raise ValueError(f"scores: {largest!r} is beyond the range of the 32-bit floats that the model "
                             f"keeps scores in; give at most {MAX_SCORE!r}")
    return scores


def combine(scores, known=None, *, discrete=False, outputs=None, class_prior=None, confusion_prior=None,
            n_iter=5, unsupervised=False, threads=None):
    """The class posteriors of every item, as `ibcc` (or `sibcc`) gives them.

    The result is bit for bit what `ibcc` writes for its test epochs when it
    reads the same records (source by source, item by item) with the same
    priors and iterations.

    scores : array of shape (sources, items, classes)
        Each source's score for each class of each item (0 or more).
    known : array of shape (items,), optional
        The known class of each training item, -1 for the items to infer,
        which come last (they are ibcc's test epochs). None: all are inferred.
    discrete : bool
        Count each source's one output per item (as `sibcc`), not its scores.
    outputs : array of shape (sources, items), optional
        The discrete outputs; by default each source's highest-scoring class.
    class_prior : array of shape (classes,), optional
        Pseudo-counts of the class proportions (ibcc's -nu0); by default
        derived from the known classes, as ibcc does.
    confusion_prior : array of shape (classes, classes), optional
        Pseudo-counts of each source's confusion matrix by [true class,
        output] (ibcc's -alp0); by default derived as ibcc does.
    n_iter : int, default 5
        Iterations (ibcc's -vb).
    unsupervised : bool
        Fix no training item to its class (ibcc's -unsup).
    threads : int or None
        Threads to use; the result does not depend on it.

    Returns an array of shape (items, classes), float64.
    """
    scores = _scores(scores)
    no_sources, no_items, no_classes = scores.shape
    if known is None:
        known = np.full(no_items, -1)
    known = np.asarray(known)
    if known.shape != (no_items,) or not np.issubdtype(known.dtype, np.integer):
        raise ValueError(f"known: expected {no_items} whole numbers, one per item")
    unknown = known == -1
    no_test = no_items if unknown.all() else int(np.argmin(unknown[::-1]))  # the trailing -1s
    training = known[: no_items - no_test]
    wrong = (training < 0) | (training >= no_classes)
    if wrong.any():
        item = int(np.flatnonzero(wrong)[0])
        raise ValueError(f"known: item {item} has class {int(training[item])}, but the classes are 0 to "
                         f"{no_classes - 1}, and the items to infer (-1) must come after every known one")
    if discrete:
        if outputs is None:
            outputs = scores.argmax(axis=2)
        outputs = np.asarray(outputs)
        if outputs.shape != (no_sources, no_items) or not np.issubdtype(outputs.dtype, np.integer) or \
                (outputs < 0).any() or (outputs >= no_classes).any():
            raise ValueError(f"outputs: expected shape {(no_sources, no_items)} of classes 0 to {no_classes - 1}")
        outputs = np.ascontiguousarray(outputs, dtype=np.float64)
    elif outputs is not None:
        raise ValueError("outputs: only the discrete model reads them (discrete=True)")
    return _ibcc.combine(
        scores, outputs, np.ascontiguousarray(known, dtype=np.float32), no_test, bool(discrete),
        bool(unsupervised), _prior_numbers(class_prior, (no_classes,), "class_prior"),
        _prior_numbers(confusion_prior, (no_classes, no_classes), "confusion_prior"),
        whole(n_iter, "n_iter", False), whole(threads, "threads", True))
