#!/usr/bin/env python3
"""Accuracy of predictions against the generator's true classes.

    accuracy.py TRUTH PREDICTIONS COLUMN... [--class-counts]

TRUTH is ibcc_gen_labels' --truth file (item,class); PREDICTIONS a CSV with an
item column and the named columns of predicted classes (ibcc-labels'
`predicted`, the peer's `predicted` and `majority`). Prints one line,
`accuracy COLUMN=FRACTION ...`, over the items that have a true class; an item
missing from PREDICTIONS counts as wrong. With --class-counts the line goes on
with each class's count in PREDICTIONS (the sum of its column of
probabilities over the items), its count in TRUTH and the count's error
relative to the truth's, `count_C=... truth_C=... error_C=...`, and then
`largest_error=...`, the largest error in absolute value.
"""

import sys

import pandas as pd


def main():
    arguments = sys.argv[1:]
    counts = "--class-counts" in arguments
    if counts:
        arguments.remove("--class-counts")
    if len(arguments) < 3:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    truth_file, predictions_file, columns = arguments[0], arguments[1], arguments[2:]
    truth = pd.read_csv(truth_file, dtype=str).set_index("item")["class"]
    classes = sorted(truth.unique()) if counts else []
    predictions = pd.read_csv(predictions_file, usecols=["item", *columns, *classes],
                              dtype={"item": str, **{column: str for column in columns}}).set_index("item")
    scored = predictions.reindex(truth.index)
    fields = ["%s=%.7f" % (column, (scored[column] == truth).mean()) for column in columns]
    errors = []
    for name in classes:
        count, true_count = predictions[name].sum(), (truth == name).sum()
        errors.append((count - true_count) / true_count)
        fields += ["count_%s=%.6f" % (name, count), "truth_%s=%d" % (name, true_count),
                   "error_%s=%.9f" % (name, errors[-1])]
    if counts:
        fields.append("largest_error=%.9f" % max(abs(error) for error in errors))
    print("accuracy " + " ".join(fields))


if __name__ == "__main__":
    try:
        main()
    except (OSError, ValueError, KeyError) as error:  # a missing file or column, a malformed file
        sys.exit("%s: %s" % (sys.argv[0], error))
