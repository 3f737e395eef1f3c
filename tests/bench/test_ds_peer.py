"""Tests of bench/ds_peer.py, the numpy Dawid-Skene that the bench runs beside
ibcc-labels, on a small hand-made crowd. The expected posteriors come from a
plain loop over the answers written here, not from numpy; those of --vb from
ibcc-labels itself (LABELS_BIN, else the build of GEN_LABELS_BIN, else build/).

Run from the repository root:  python3 -m unittest discover -s tests/bench
"""

import csv
import math
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
PEER = REPO / "bench" / "ds_peer.py"
SMOOTHING = 0.01
GEN = os.environ.get("GEN_LABELS_BIN", str(REPO / "build" / "bench" / "ibcc_gen_labels"))
LABELS = os.environ.get("LABELS_BIN", str(pathlib.Path(GEN).parents[1] / "ibcc-labels"))


def peer_python():
    """An interpreter that imports numpy and pandas (the one running the tests may not)."""
    for candidate in ["/usr/bin/python3", sys.executable]:
        if os.path.exists(candidate) and subprocess.run(
                [candidate, "-c", "import numpy, pandas"], capture_output=True).returncode == 0:
            return candidate
    raise unittest.SkipTest("no python3 here imports numpy and pandas")


# Two sources that agree, one that always says the other class, one item that
# only the contrary source answered, and one item split evenly.
ANSWERS = [
    *[(f"i{n}", "good1", "a") for n in (1, 2, 3)], *[(f"i{n}", "good2", "a") for n in (1, 2, 3)],
    *[(f"i{n}", "contrary", "b") for n in (1, 2, 3)],
    *[(f"i{n}", "good1", "b") for n in (4, 5, 6)], *[(f"i{n}", "good2", "b") for n in (4, 5, 6)],
    *[(f"i{n}", "contrary", "a") for n in (4, 5, 6)],
    ("i7", "contrary", "a"),
    ("i8", "good1", "b"), ("i8", "good2", "a"),
]


def dawid_skene(answers, iterations):
    """Majority vote and EM posteriors, one answer at a time."""
    items = sorted({item for item, _, _ in answers})
    sources = sorted({source for _, source, _ in answers})
    classes = sorted({label for _, _, label in answers})
    votes = {item: [0] * len(classes) for item in items}
    for item, _, label in answers:
        votes[item][classes.index(label)] += 1
    majority = {item: classes[max(range(len(classes)), key=lambda k: (v[k], -k))] for item, v in votes.items()}
    posterior = {item: [count / sum(v) for count in v] for item, v in votes.items()}
    for _ in range(iterations):
        prior = [sum(posterior[item][k] for item in items) / len(items) for k in range(len(classes))]
        counts = {(s, k, l): SMOOTHING for s in sources for k in range(len(classes)) for l in classes}
        for item, source, label in answers:
            for k in range(len(classes)):
                counts[source, k, label] += posterior[item][k]
        confusion = {(s, k, l): counts[s, k, l] / sum(counts[s, k, m] for m in classes)
                     for s, k, l in counts}
        log_post = {item: [math.log(p) for p in prior] for item in items}
        for item, source, label in answers:
            for k in range(len(classes)):
                log_post[item][k] += math.log(confusion[source, k, label])
        for item, values in log_post.items():
            top = max(values)
            weights = [math.exp(v - top) for v in values]
            posterior[item] = [w / sum(weights) for w in weights]
    return classes, posterior, majority


def write_answers(folder):
    (folder / "answers.csv").write_text("item,source,label\n" + "".join(f"{i},{s},{l}\n" for i, s, l in ANSWERS))
    return folder / "answers.csv"


def read_rows(path):
    with open(path, newline="") as handle:
        return list(csv.reader(handle))


class Peer(unittest.TestCase):
    RUNS = {}  # (iterations, options) -> (standard output, rows of the predictions), one run each

    def run_peer(self, iterations, *options):
        if (iterations, options) not in self.RUNS:
            with tempfile.TemporaryDirectory() as name:
                folder = pathlib.Path(name)
                done = subprocess.run([peer_python(), str(PEER), str(write_answers(folder)), "-o",
                                       str(folder / "out.csv"), "--iterations", str(iterations), *options],
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.RUNS[iterations, options] = done.stdout, read_rows(folder / "out.csv")
        return self.RUNS[iterations, options]

    def test_matches_a_loop_over_the_answers(self):
        for iterations in (0, 1, 10):
            with self.subTest(iterations=iterations):
                classes, posterior, majority = dawid_skene(ANSWERS, iterations)
                _, rows = self.run_peer(iterations)
                self.assertEqual(rows[0], ["item", *classes, "predicted", "majority"])
                self.assertEqual([row[0] for row in rows[1:]], sorted(posterior))
                for item, *values, predicted, voted in rows[1:]:
                    expected = posterior[item]
                    for got, want in zip(values, expected):
                        self.assertAlmostEqual(float(got), want, places=12, msg=item)
                    self.assertEqual(predicted, classes[expected.index(max(expected))], item)
                    self.assertEqual(voted, majority[item], item)

    def test_em_overrules_the_vote_of_a_contrary_source(self):
        _, rows = self.run_peer(10)
        by_item = {row[0]: row[-2:] for row in rows[1:]}
        # i7: the contrary source said a; i8: a tie, which the vote gives to the first class.
        self.assertEqual(by_item["i7"], ["b", "a"])
        self.assertEqual(by_item["i8"][1], "a")
        self.assertEqual(by_item["i1"], ["a", "a"])

    def test_vb_is_the_model_of_ibcc_labels(self):
        # ibcc-labels' exact counts round each term to 2^-33: the same
        # posteriors as the peer's float64, well within 1e-9.
        if not os.access(LABELS, os.X_OK):
            self.skipTest(f"no ibcc-labels at {LABELS}")
        for iterations in (1, 10):
            with self.subTest(iterations=iterations), tempfile.TemporaryDirectory() as name:
                folder = pathlib.Path(name)
                done = subprocess.run([LABELS, str(write_answers(folder)), "-o", str(folder / "labels.csv"),
                                       "--iterations", str(iterations), "--arithmetic", "exact",
                                       "--confusion-prior", "2,1", "--start", "uniform", "--acceleration", "none"],
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr)
                engine = {row[0]: row for row in read_rows(folder / "labels.csv")}
                _, rows = self.run_peer(iterations, "--vb")
                self.assertEqual(rows[0][:3], engine["item"][:3])
                for item, *values, predicted, _ in rows[1:]:
                    expected = [float(value) for value in engine[item][1:3]]
                    for got, want in zip(values, expected):
                        self.assertAlmostEqual(float(got), want, delta=1e-9, msg=item)
                    self.assertEqual(predicted, engine[item][3], item)

    def test_refuses_answers_without_a_label_column(self):
        with tempfile.TemporaryDirectory() as name:
            answers = pathlib.Path(name) / "answers.csv"
            answers.write_text("item,source,answer\ni1,s1,a\n")
            done = subprocess.run([peer_python(), str(PEER), str(answers), "-o", str(pathlib.Path(name) / "out.csv")],
                                  capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 1)
            self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
            self.assertIn("label", done.stderr)
            self.assertFalse((pathlib.Path(name) / "out.csv").exists())

    def test_timings_line(self):
        for iterations in (0, 1, 10):
            with self.subTest(iterations=iterations):
                stdout, _ = self.run_peer(iterations)
                laps = "".join(f" iter{n}=\\d+\\.\\d{{6}}" for n in range(1, iterations + 1))
                self.assertRegex(stdout, rf"\Apeer read=\d+\.\d{{6}}{laps} write=\d+\.\d{{6}}\n\Z")


if __name__ == "__main__":
    unittest.main()
