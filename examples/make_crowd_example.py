#!/usr/bin/env python3
"""Regenerate examples/crowd/answers.csv and examples/crowd/gold.csv.

A made-up crowd of workers labels images as bird, cat or dog. Each worker
answers only a random part of the images, with a reliability of its own:
careful, sloppy, a random clicker, one who always says "cat" and one who
swaps the classes on purpose. answers.csv holds one answer per line
(item,source,label), in a shuffled order; gold.csv holds the true class of
every image, for scoring only.

Deterministic (seeded, Python's own generator), needs only the standard
library:
    python3 examples/make_crowd_example.py
"""
import csv
import os
import random

SEED = 20240917
CLASSES = ["bird", "cat", "dog"]
PROPORTIONS = [0.25, 0.40, 0.35]
ITEMS = 300
MIN_ANSWERS = 3        # every image gets at least this many answers
COMMA_EVERY = 37       # every 37th image has a comma in its id (CSV quoting)

# (kind, accuracy or None, share of the images the worker answers)
WORKERS = [("careful", 0.90, 0.6), ("careful", 0.85, 0.4), ("careful", 0.80, 0.7),
           ("careful", 0.80, 0.3), ("good", 0.75, 0.5), ("good", 0.70, 0.6),
           ("good", 0.70, 0.25), ("good", 0.65, 0.5), ("sloppy", 0.55, 0.6),
           ("sloppy", 0.50, 0.35), ("sloppy", 0.45, 0.5), ("random", None, 0.5),
           ("random", None, 0.3), ("always cat", None, 0.4), ("swapper", None, 0.5)]


def answer(rng, kind, accuracy, truth):
    """The label a worker of this kind gives for an image of class truth."""
    if kind == "random":
        return rng.randrange(len(CLASSES))
    if kind == "always cat":
        return CLASSES.index("cat")
    if kind == "swapper":   # mostly the next class in the list, never the true one
        return (truth + 1) % len(CLASSES) if rng.random() < 0.8 else (truth + 2) % len(CLASSES)
    if rng.random() < accuracy:
        return truth
    return rng.choice([k for k in range(len(CLASSES)) if k != truth])


def main():
    rng = random.Random(SEED)
    items = []
    for n in rng.sample(range(1, 10000), ITEMS):
        suffix = ",crop" if len(items) % COMMA_EVERY == COMMA_EVERY - 1 else ""
        items.append(f"img-{n:04d}{suffix}")
    truth = {item: rng.choices(range(len(CLASSES)), PROPORTIONS)[0] for item in items}
    workers = [f"w{n}" for n in rng.sample(range(1, 60), len(WORKERS))]

    rows = []
    for item in items:
        chosen = [w for w, (_, _, share) in enumerate(WORKERS) if rng.random() < share]
        while len(chosen) < MIN_ANSWERS:
            extra = rng.randrange(len(WORKERS))
            if extra not in chosen:
                chosen.append(extra)
        for w in chosen:
            kind, accuracy, _ = WORKERS[w]
            rows.append((item, workers[w], CLASSES[answer(rng, kind, accuracy, truth[item])]))
    rng.shuffle(rows)   # answers arrive in no particular order

    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "crowd")
    os.makedirs(folder, exist_ok=True)
    for name, header, body in (("answers.csv", ("item", "source", "label"), rows),
                               ("gold.csv", ("item", "class"),
                                [(item, CLASSES[truth[item]]) for item in items])):
        with open(os.path.join(folder, name), "w", newline="") as out:
            writer = csv.writer(out, lineterminator="\n")
            writer.writerow(header)
            writer.writerows(body)

    print(f"{len(items)} items, {len(workers)} workers, {len(rows)} answers")
    for w, (kind, accuracy, share) in enumerate(WORKERS):
        given = [(item, label) for item, worker, label in rows if worker == workers[w]]
        right = sum(CLASSES.index(label) == truth[item] for item, label in given)
        print(f"{workers[w]:>4}  {kind:<10}  {len(given):3d} answers  accuracy {right / len(given):.3f}")


if __name__ == "__main__":
    main()
