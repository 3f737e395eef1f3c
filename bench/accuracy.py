#!/usr/bin/env python3
"""Accuracy of predictions against the generator's true classes.

    accuracy.py TRUTH PREDICTIONS COLUMN...

TRUTH is ibcc_gen_labels' --truth file (item,class); PREDICTIONS a CSV with an
item column and the named columns of predicted classes (ibcc-labels'
`predicted`, the peer's `predicted` and `majority`). Prints one line,
`accuracy COLUMN=FRACTION ...`, over the items that have a true class; an item
missing from PREDICTIONS counts as wrong.
"""

import sys

import pandas as pd


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    truth_file, predictions_file, columns = sys.argv[1], sys.argv[2], sys.argv[3:]
    truth = pd.read_csv(truth_file, dtype=str).set_index("item")["class"]
    predictions = pd.read_csv(predictions_file, usecols=["item", *columns], dtype=str).set_index("item")
    predictions = predictions.reindex(truth.index)
    print("accuracy " + " ".join("%s=%.6f" % (column, (predictions[column] == truth).mean())
                                 for column in columns))


if __name__ == "__main__":
    try:
        main()
    except (OSError, ValueError, KeyError) as error:  # a missing file or column, a malformed file
        sys.exit("%s: %s" % (sys.argv[0], error))
