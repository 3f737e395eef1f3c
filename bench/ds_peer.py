#!/usr/bin/env python3
"""Dawid-Skene by EM in vectorised numpy: the plain Python way of combining
crowd labels that `make bench` runs beside ibcc-labels.

    ds_peer.py ANSWERS -o PREDICTIONS [--iterations N] [--vb]

ANSWERS is CSV with the columns item, source and label. The posteriors start
from the majority vote (each item's share of votes per class), then N EM
iterations (default 10) run in float64. With --vb, ibcc-labels' own model
instead, as a reference of its results with every count in float64, in its
plain fit (--confusion-prior 2,1 --start uniform --acceleration none): the
posteriors start uniform, and each iteration takes the expected logarithms
of Dirichlet posteriors (pseudo-counts 1 a class, and 2 on a confusion
matrix's diagonal, 1 off it) in place of the logarithms of proportions.
PREDICTIONS gets one row per item:
item, one probability per class, the predicted class and the majority vote
(ties go to the first class in sorted order). Standard output gets one line of
seconds: `peer read=... iter1=... ... iterN=... write=...`.
"""

import argparse
import sys
import time

import numpy as np
import pandas as pd

SMOOTHING = 0.01  # added to every confusion count: no answer has probability 0
CLASS_PRIOR = 1.0  # --vb: ibcc-labels' default pseudo-counts
DIAGONAL_PRIOR, OFF_DIAGONAL_PRIOR = 2.0, 1.0


def digamma(x):
    """psi of an array of values from 1: steps up to 10, then the asymptotic
    series, within 1e-14 there."""
    x = np.array(x, dtype=np.float64)
    shift = np.zeros_like(x)
    while (low := x < 10).any():
        shift[low] -= 1 / x[low]
        x[low] += 1
    inverse = 1 / (x * x)
    series = inverse * (1 / 12 - inverse * (1 / 120 - inverse * (1 / 252 - inverse * (1 / 240 - inverse / 132))))
    return shift + np.log(x) - 0.5 / x - series


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("answers")
    parser.add_argument("-o", "--output", required=True)
    parser.add_argument("--iterations", type=int, default=10)
    parser.add_argument("--vb", action="store_true", help="ibcc-labels' model, in float64")
    args = parser.parse_args()
    clock = [time.perf_counter()]
    timings = []

    def lap(name):
        clock.append(time.perf_counter())
        timings.append("%s=%.6f" % (name, clock[-1] - clock[-2]))

    answers = pd.read_csv(args.answers, usecols=["item", "source", "label"], dtype="category")
    items, sources, labels = (answers[c].cat.codes.to_numpy(np.int64) for c in ("item", "source", "label"))
    item_names = answers["item"].cat.categories
    classes = answers["label"].cat.categories
    n_items, n_sources, n_classes = len(item_names), len(answers["source"].cat.categories), len(classes)
    lap("read")

    votes = np.bincount(items * n_classes + labels, minlength=n_items * n_classes)
    votes = votes.reshape(n_items, n_classes).astype(np.float64)
    majority = votes.argmax(axis=1)
    if args.vb:
        posterior = np.full((n_items, n_classes), 1 / n_classes)
    else:
        posterior = votes / votes.sum(axis=1, keepdims=True)
    cells = sources * n_classes + labels  # (source, label) of each answer
    # [true class, label] pseudo-counts of every source
    confusion_prior = np.where(np.eye(n_classes, dtype=bool), DIAGONAL_PRIOR, OFF_DIAGONAL_PRIOR)[:, None, :]
    for iteration in range(1, args.iterations + 1):
        # M step: class proportions and each source's confusion rows.
        counts = np.stack([np.bincount(cells, weights=posterior[items, k], minlength=n_sources * n_classes)
                           for k in range(n_classes)]).reshape(n_classes, n_sources, n_classes)
        if args.vb:
            class_counts = posterior.sum(axis=0) + CLASS_PRIOR
            log_prior = digamma(class_counts) - digamma(class_counts.sum())
            counts += confusion_prior
            log_confusion = (digamma(counts) - digamma(counts.sum(axis=2, keepdims=True))).reshape(n_classes, -1)
        else:
            log_prior = np.log(posterior.mean(axis=0))
            counts += SMOOTHING
            log_confusion = np.log(counts / counts.sum(axis=2, keepdims=True)).reshape(n_classes, -1)
        # E step: each item's log posterior, summed over its answers.
        log_post = np.stack([np.bincount(items, weights=log_confusion[k, cells], minlength=n_items)
                             for k in range(n_classes)], axis=1) + log_prior
        log_post -= log_post.max(axis=1, keepdims=True)
        posterior = np.exp(log_post)
        posterior /= posterior.sum(axis=1, keepdims=True)
        lap("iter%d" % iteration)

    table = pd.DataFrame(posterior, columns=classes)
    table.insert(0, "item", item_names)
    table["predicted"] = classes[posterior.argmax(axis=1)]
    table["majority"] = classes[majority]
    table.to_csv(args.output, index=False)
    lap("write")
    print("peer " + " ".join(timings), flush=True)


if __name__ == "__main__":
    try:
        main()
    except (OSError, ValueError, KeyError) as error:  # a missing file or column, a malformed file
        sys.exit("%s: %s" % (sys.argv[0], error))
