#!/usr/bin/env python3
"""Accuracy of ibcc-labels' confusion priors on generated crowds of mixed
reliability: the fixed default (2,1), `--confusion-prior auto`, and the numpy
Dawid-Skene peer (bench/ds_peer.py), against the generator's true classes.

    prior_eval.py [--build DIR] [--seeds 1,2,3]

Each family is one set of generator options (build/bench/ibcc_gen_labels),
run once per seed. Prints one row per family and seed, then the mean over the
seeds, and the line `auto-default: ...` that says whether auto was at least as
accurate as the default on every family (on the means) and better on
average. Run by `make bench-prior`; about two minutes on 2 cores.
"""

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# Small enough to run in seconds each; each family departs from the mixed crowd
# in one way.
FAMILIES = [
    ("mixed", ["--sources", "100", "--items", "1000", "--classes", "3", "--answers", "5000"]),
    ("spammers", ["--sources", "100", "--items", "1000", "--classes", "3", "--answers", "5000",
                  "--spammers", "40"]),
    ("adversarial", ["--sources", "100", "--items", "1000", "--classes", "3", "--answers", "5000",
                     "--always-wrong", "20"]),
    ("few-answers", ["--sources", "800", "--items", "1000", "--classes", "3", "--answers", "4000"]),
    ("imbalanced", ["--sources", "100", "--items", "1000", "--classes", "3", "--answers", "5000",
                    "--first-class", "80"]),
    ("binary-crowd", ["--sources", "300", "--items", "2000", "--classes", "2", "--answers", "10000",
                      "--spammers", "20", "--always-wrong", "10"]),
]
METHODS = ("default", "auto", "ds-peer")


def run(command):
    return subprocess.run(command, check=True, capture_output=True, text=True)


def accuracy(truth, predictions):
    line = run([sys.executable, os.path.join(HERE, "accuracy.py"), truth, predictions, "predicted"]).stdout
    return float(line.split("predicted=")[1])


def evaluate(build, options, seed, work):
    answers, truth = os.path.join(work, "answers.csv"), os.path.join(work, "truth.csv")
    run([os.path.join(build, "bench", "ibcc_gen_labels"), "--seed", str(seed), *options,
         "--out", answers, "--truth", truth])
    scores = {}
    for method, prior in (("default", []), ("auto", ["--confusion-prior", "auto"])):
        predictions = os.path.join(work, method + ".csv")
        run([os.path.join(build, "ibcc-labels"), answers, *prior, "-o", predictions])
        scores[method] = accuracy(truth, predictions)
    predictions = os.path.join(work, "peer.csv")
    run([sys.executable, os.path.join(HERE, "ds_peer.py"), answers, "-o", predictions])
    scores["ds-peer"] = accuracy(truth, predictions)
    return scores


def row(name, seed, scores):
    return "%-13s %-5s " % (name, seed) + " ".join("%8.4f" % scores[m] for m in METHODS)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--seeds", default="1,2,3")
    args = parser.parse_args()
    seeds = [int(s) for s in args.seeds.split(",")]
    print("%-13s %-5s " % ("family", "seed") + " ".join("%8s" % m for m in METHODS))
    means = {}
    with tempfile.TemporaryDirectory() as work:
        for name, options in FAMILIES:
            per_seed = [evaluate(args.build, options, seed, work) for seed in seeds]
            for seed, scores in zip(seeds, per_seed):
                print(row(name, seed, scores), flush=True)
            means[name] = {m: sum(s[m] for s in per_seed) / len(seeds) for m in METHODS}
    print()
    for name, _ in FAMILIES:
        print(row(name, "mean", means[name]))
    overall = {m: sum(means[f][m] for f in means) / len(means) for m in METHODS}
    print(row("all", "mean", overall))
    never_worse = all(means[f]["auto"] >= means[f]["default"] for f in means)
    print("auto-default: never worse on a family's mean: %s; better on average: %s"
          % ("yes" if never_worse else "no", "yes" if overall["auto"] > overall["default"] else "no"))


if __name__ == "__main__":
    main()
