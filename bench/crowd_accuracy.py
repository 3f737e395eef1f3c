#!/usr/bin/env python3
"""Accuracy and iterations of ibcc-labels' defaults and of each of their
parts on real crowds and on generated ones, beside a majority vote and an
independent Dawid-Skene (bench/ds_peer.py: EM from the vote, 0.01 added to
every count, 50 iterations).

    crowd_accuracy.py [--build DIR] [--crowd DIR] [--seeds 1,2,3] [--gold 10]

The real crowds are the folders of DIR (default ../shared/crowd from the
project root), each with answer.csv (question,worker,answer) and truth.csv
(question,truth); without DIR they are skipped, saying so. Each row gives a
method's accuracy over the items of known class and, for ibcc-labels, its
iterations to converge at tolerance 1e-6 (plain and extrapolated steps
alike). The generated crowds (bench/ibcc_gen_labels) run once per seed; their
rows give the mean over the seeds and the spread (max - min). Last, with
--gold percent of each real crowd's items given as gold, the mean confidence
against the accuracy on the other items, before and after --calibrate.
Run by `make bench-accuracy`.
"""

import argparse
import os
import sys
import tempfile

import numpy as np
import pandas as pd

from prior_eval import FAMILIES as PRIOR_FAMILIES, run

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

OLD = ["--confusion-prior", "2,1", "--start", "uniform", "--acceleration", "none"]
# The old defaults, each part of the new ones alone, then all of them.
VARIANTS = [
    ("old: 2,1 uniform plain", OLD),
    ("2,1 + vote start", ["--confusion-prior", "2,1", "--start", "vote", "--acceleration", "none"]),
    ("2,1 + squarem", ["--confusion-prior", "2,1", "--start", "uniform", "--acceleration", "squarem"]),
    ("auto (uniform, plain)", ["--confusion-prior", "auto", "--start", "uniform", "--acceleration", "none"]),
    ("pooled (uniform, plain)", ["--confusion-prior", "pooled", "--start", "uniform", "--acceleration", "none"]),
    ("pooled + vote (plain)", ["--confusion-prior", "pooled", "--start", "vote", "--acceleration", "none"]),
    ("new defaults", []),
]

# Generated crowds: prior_eval's families, each departing from a mixed crowd
# in one way, then many classes and few answers an item.
FAMILIES = PRIOR_FAMILIES + [
    ("K=8, 3 answers an item", ["--sources", "50", "--items", "1000", "--classes", "8", "--answers", "3000"]),
    ("K=12, 2 answers an item", ["--sources", "40", "--items", "1500", "--classes", "12", "--answers", "3000"]),
]


def iterations_of(log):
    for line in log.splitlines():
        for word in ("converged after ", "did not converge in "):
            if word in line:
                return int(line.split(word)[1].split()[0])
    return -1


def fit(build, answers, options, output):
    log = run([os.path.join(build, "ibcc-labels"), answers, *options, "-o", output]).stderr
    return pd.read_csv(output, dtype={"item": str, "predicted": str}).set_index("item"), iterations_of(log)


def accuracy(predicted, truth):
    return float((predicted.reindex(truth.index) == truth).mean())


def evaluate(build, answers, truth, work):
    """{method: (accuracy, iterations or None)} over one crowd in long form (item,source,label)."""
    scores = {}
    for name, options in VARIANTS:
        predictions, iterations = fit(build, answers, options, os.path.join(work, "fit.csv"))
        scores[name] = (accuracy(predictions["predicted"], truth), iterations)
    peer = os.path.join(work, "peer.csv")
    run([sys.executable, os.path.join(HERE, "ds_peer.py"), answers, "-o", peer, "--iterations", "50"])
    peer_rows = pd.read_csv(peer, dtype=str).set_index("item")
    scores["majority vote"] = (accuracy(peer_rows["majority"], truth), None)
    scores["Dawid-Skene (50 EM)"] = (accuracy(peer_rows["predicted"], truth), None)
    return scores


def long_form(folder, work):
    """The crowd of `folder` as item,source,label, and its truth as a Series by item."""
    answers = pd.read_csv(os.path.join(folder, "answer.csv"), dtype=str)
    answers.columns = ["item", "source", "label"]
    path = os.path.join(work, os.path.basename(folder) + ".csv")
    answers.to_csv(path, index=False)
    truth = pd.read_csv(os.path.join(folder, "truth.csv"), dtype=str)
    return path, truth.set_index("question")["truth"].rename_axis("item")


METHODS = [name for name, _ in VARIANTS] + ["majority vote", "Dawid-Skene (50 EM)"]


def table(title, columns, cells):
    """Prints one row per method, one column per crowd, with a mean column."""
    print("\n" + title)
    width = max(len(c) for c in columns) + 2
    print("%-26s" % "method" + "".join("%*s" % (max(width, 14), c) for c in columns + ["mean"]))
    for method in METHODS:
        row = cells[method]
        print("%-26s" % method + "".join("%*s" % (max(width, 14), text) for text in row), flush=True)


def real_crowds(build, crowd, work):
    names = sorted(n for n in os.listdir(crowd) if os.path.isfile(os.path.join(crowd, n, "truth.csv")))
    results = {}
    for name in names:
        answers, truth = long_form(os.path.join(crowd, name), work)
        results[name] = evaluate(build, answers, truth, work)
    cells = {}
    for method in METHODS:
        row = []
        for name in names:
            value, iterations = results[name][method]
            row.append("%.4f" % value + ("" if iterations is None else "/%d" % iterations))
        row.append("%.4f" % np.mean([results[n][method][0] for n in names]))
        cells[method] = row
    table("real crowds: accuracy/iterations", names, cells)
    return names


def generated_crowds(build, seeds, work):
    cells = {method: [] for method in METHODS}
    means = {method: [] for method in METHODS}
    for family, options in FAMILIES:
        per_seed = []
        for seed in seeds:
            answers, truth = os.path.join(work, "gen.csv"), os.path.join(work, "gen-truth.csv")
            run([os.path.join(build, "bench", "ibcc_gen_labels"), "--seed", str(seed), *options,
                 "--out", answers, "--truth", truth])
            known = pd.read_csv(truth, dtype=str).set_index("item")["class"]
            per_seed.append(evaluate(build, answers, known, work))
        for method in METHODS:
            values = [s[method][0] for s in per_seed]
            iterations = [s[method][1] for s in per_seed if s[method][1] is not None]
            text = "%.4f±%.4f" % (np.mean(values), (max(values) - min(values)) / 2)
            if iterations:
                text += "/%d" % round(np.mean(iterations))
            cells[method].append(text)
            means[method].append(np.mean(values))
    for method in METHODS:
        cells[method].append("%.4f" % np.mean(means[method]))
    table("generated crowds (seeds %s): mean accuracy±half the spread/iterations" % ",".join(map(str, seeds)),
          [f for f, _ in FAMILIES], cells)


def calibration(build, crowd, names, percent, work):
    print("\ncalibration with %d%% gold: mean confidence and accuracy on the other items" % percent)
    print("%-24s%12s%12s%14s%10s" % ("crowd", "accuracy", "confidence", "calibrated", "gap"))
    rng = np.random.default_rng(1)
    for name in names:
        answers, truth = long_form(os.path.join(crowd, name), work)
        known = truth.index[rng.random(len(truth)) < percent / 100]
        gold = os.path.join(work, "gold.csv")
        truth[known].rename("class").to_csv(gold)
        held = truth.drop(known)
        row = []
        for options in ([], ["--calibrate"]):
            predictions, _ = fit(build, answers, ["--gold", gold, *options], os.path.join(work, "fit.csv"))
            scored = predictions.reindex(held.index)
            row.append((accuracy(scored["predicted"], held), float(scored["confidence"].mean())))
        (plain_accuracy, plain_confidence), (_, calibrated) = row
        print("%-24s%12.4f%12.4f%14.4f%10.4f" % (name, plain_accuracy, plain_confidence, calibrated,
                                                  calibrated - plain_accuracy), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--crowd", default=os.path.join(ROOT, "..", "shared", "crowd"))
    parser.add_argument("--seeds", default="1,2,3")
    parser.add_argument("--gold", type=int, default=10)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        names = []
        if os.path.isdir(args.crowd):
            names = real_crowds(args.build, args.crowd, work)
        else:
            print("real crowds skipped: no folder %s" % args.crowd)
        generated_crowds(args.build, [int(s) for s in args.seeds.split(",")], work)
        if names:
            calibration(args.build, args.crowd, names, args.gold, work)


if __name__ == "__main__":
    main()
