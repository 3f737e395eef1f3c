#!/usr/bin/python3
"""Regenerate examples/wcOutput, the sample input shipped with ibcc.

The data is scikit-learn's bundled copy of the handwritten digits set
(8x8 images, 10 classes).  After a seeded shuffle it is split in two:
the first part trains five deliberately weak classifiers, and the rest
becomes the epochs that those classifiers score.  The last TEST epochs
are the ones ibcc is asked to predict (run it with -t TEST).

Output line format (TAB separated):
    source  epoch  p_0 .. p_{N-1}  discrete_output  true_class
with all epochs of source 0 first, then source 1, and so on.

Run with Debian's interpreter (needs the python3-sklearn package):
    /usr/bin/python3 examples/make_example.py
"""
import os

import numpy as np
from sklearn.datasets import load_digits
from sklearn.dummy import DummyClassifier
from sklearn.linear_model import LogisticRegression
from sklearn.naive_bayes import GaussianNB
from sklearn.neighbors import KNeighborsClassifier
from sklearn.tree import DecisionTreeClassifier

SEED = 20240601
FIT = 600      # samples used only to fit the weak classifiers
TEST = 400     # last epochs of the file, left for ibcc to predict

rng = np.random.RandomState(SEED)
X, y = load_digits(return_X_y=True)
order = rng.permutation(len(y))
X, y = X[order], y[order]
X_fit, y_fit = X[:FIT], y[:FIT]
X_ep, y_ep = X[FIT:], y[FIT:]
n_classes = len(np.unique(y))


def pixels(n):
    """A fixed random choice of n of the 64 pixel columns."""
    return np.sort(rng.choice(X.shape[1], n, replace=False))


# Each source sees only part of the image (or nothing useful at all),
# so they make different mistakes.
sources = [
    ("naive Bayes, 20 pixels", GaussianNB(), pixels(20)),
    ("decision tree, depth 3", DecisionTreeClassifier(max_depth=3, random_state=SEED), np.arange(64)),
    ("logistic regression, 6 pixels", LogisticRegression(max_iter=2000), pixels(6)),
    ("5-NN, 5 pixels", KNeighborsClassifier(n_neighbors=5), pixels(5)),
    ("stratified guesser", DummyClassifier(strategy="stratified", random_state=SEED), np.arange(64)),
]


def fmt(p):
    """4 significant digits; negligible values become a plain 0 so the
    file never holds subnormal numbers that some parsers refuse."""
    return "%.4g" % p if p >= 1e-12 else "0"


out_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wcOutput")
votes = []
with open(out_path, "w", newline="\n") as out:
    for s, (name, clf, cols) in enumerate(sources):
        clf.fit(X_fit[:, cols], y_fit)
        proba = np.zeros((len(y_ep), n_classes))
        proba[:, clf.classes_] = clf.predict_proba(X_ep[:, cols])
        guess = proba.argmax(axis=1)
        votes.append(guess)
        for e in range(len(y_ep)):
            fields = [str(s), str(e)] + [fmt(p) for p in proba[e]]
            fields += [str(guess[e]), str(y_ep[e])]
            out.write("\t".join(fields) + "\n")
        acc = (guess[-TEST:] == y_ep[-TEST:]).mean()
        print("source %d (%s): test accuracy %.3f" % (s, name, acc))

votes = np.array(votes)
majority = np.array([np.bincount(v, minlength=n_classes).argmax() for v in votes.T])
print("majority vote: test accuracy %.3f" % (majority[-TEST:] == y_ep[-TEST:]).mean())
train_counts = np.bincount(y_ep[:-TEST], minlength=n_classes)
print("S=%d E=%d T=%d N=%d, training epochs per class: %s"
      % (len(sources), len(y_ep), TEST, n_classes, train_counts.tolist()))
