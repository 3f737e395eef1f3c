"""Tests of bench/labels_bench.sh at tiny sizes: a quick run of the stall
crowd, whose runs beside the peer are those of the long form and many
sources too, with the table of targets; the methods side by side; the small
crowds at several threads and one; and its refusals.

The binaries are those of the build of GEN_LABELS_BIN (CTest sets it), else
build/, taken as they are; the labels baseline is left out (building it takes
minutes).

Run from the repository root:  python3 -m unittest discover -s tests/bench
"""

import os
import pathlib
import re
import subprocess
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = REPO / "bench" / "labels_bench.sh"
GEN = os.environ.get("GEN_LABELS_BIN", str(REPO / "build" / "bench" / "ibcc_gen_labels"))
BUILD = pathlib.Path(GEN).resolve().parents[1]

TINY = {
    "BENCH_PAIRS": "2", "BENCH_LABEL_SOURCES": "40", "BENCH_LABEL_ITEMS": "400", "BENCH_LABEL_ANSWERS": "2000",
    "BENCH_STALL_ITEMS": "600", "BENCH_SCALE_SOURCES": "60", "BENCH_LABELS_BASELINE": "none",
}


def bench(folder, *sections, **settings):
    environment = {**os.environ, **TINY, "BENCH_BUILD": str(BUILD), "BENCH_OUT": str(folder), **settings}
    return subprocess.run(["bash", str(SCRIPT), *sections], env=environment, capture_output=True, text=True,
                          timeout=600)


def table_row(text, label):
    """The cells of the row that starts with `label`, split at runs of two spaces or more."""
    for line in text.splitlines():
        if line.strip().startswith(label):
            return re.split(r"\s{2,}", line.strip())
    raise AssertionError(f"no row {label!r} in:\n{text}")


class QuickRun(unittest.TestCase):
    """One run of the stall crowd, two pairs."""

    @classmethod
    def setUpClass(cls):
        if not (BUILD / "ibcc-labels").exists():
            raise unittest.SkipTest(f"no ibcc-labels in {BUILD}")
        cls.folder = tempfile.TemporaryDirectory()
        cls.done = bench(cls.folder.name, "stall")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_completes(self):
        # It fails on outputs that differ across pairs or with one thread.
        self.assertEqual(self.done.returncode, 0, self.done.stderr[-3000:])
        self.assertNotIn("BENCH FAILED", self.done.stderr)

    def test_both_arithmetics_beside_the_peer(self):
        for label in ("one iteration (mean of 2..10)", "whole run (read, 10 iterations, write)", "peak RSS"):
            with self.subTest(label=label):
                cells = table_row(self.done.stdout, label)
                # exact, ibcc and the peer, then two ratios, median [min, max] of the 2 pairs
                self.assertEqual(len(cells), 6, cells)
                for ratio in cells[4:]:
                    median, low, high = map(float, re.fullmatch(r"(\S+) \[(\S+), (\S+)\]", ratio).groups())
                    self.assertLessEqual(low, median)
                    self.assertLessEqual(median, high)

    def test_stall_scores(self):
        truth = [int(count) for count in table_row(self.done.stdout, "the truth")[1:]]
        self.assertEqual(sum(truth), 600)
        for label in ("--arithmetic exact", "--arithmetic ibcc", "the same model, counts in float64",
                      "peer Dawid-Skene"):
            with self.subTest(label=label):
                accuracy, *counts = table_row(self.done.stdout, label)[1:]
                self.assertTrue(0.5 < float(accuracy) <= 1, accuracy)
                counts = [re.fullmatch(r"(\S+) \((\S+)%\)", cell).groups() for cell in counts]
                self.assertEqual(len(counts), 2)
                # Counts to 0.1, each within 0.05: their errors to 0.05 / true.
                self.assertAlmostEqual(sum(float(count) for count, _ in counts), 600, delta=0.1)
                for (count, error), true in zip(counts, truth):
                    self.assertAlmostEqual(float(error), 100 * (float(count) - true) / true, delta=5.1 / true)

    def test_targets(self):
        targets = self.done.stdout.split("Targets of --arithmetic exact")[1]
        _, figure, target, verdict = table_row(targets, "600 items x 3 answers, K=2: iteration")
        self.assertEqual(target, "<= 0.15")
        self.assertEqual(verdict, "met" if float(figure.split()[0]) <= 0.15 else "missed")
        for label, bound in (("400 items x 5 answers, 40 sources, K=5: iteration", 0.2),
                             ("400 items x 5 answers: whole run", 0.3), ("1M sources, 2k answers, K=5: iteration", 0.4)):
            with self.subTest(label=label):
                self.assertEqual(table_row(targets, label)[1:], ["not run", f"<= {bound}", "-"])
        # The exact counts give the accuracy of the same model in float64.
        accuracy = table_row(targets, "600 items x 3 answers, 10 iterations: accuracy")
        self.assertEqual(accuracy[-1], "met")
        exact, float64 = re.fullmatch(r"(\S+) \(float64 counts (\S+)\)", accuracy[1]).groups()
        self.assertEqual(exact, float64)
        self.assertLess(float(table_row(targets, "class counts: off float64 counts' by")[1].split("%")[0]), 1e-6)
        self.assertEqual(table_row(targets, "a crowd of 100M answers")[1:], ["not run (make bench-scale)",
                                                                              "< 25 s, < 1.6 GB", "-"])


class Methods(unittest.TestCase):
    """The vote, Dawid-Skene and IBCC side by side on two tiny crowds."""

    def test_each_method_beside_the_peer(self):
        if not (BUILD / "ibcc-labels").exists():
            self.skipTest(f"no ibcc-labels in {BUILD}")
        with tempfile.TemporaryDirectory() as folder:
            done = bench(folder, "crowds", "methods", BENCH_SCALE_ITEMS="300 600")
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        crowds, methods = done.stdout.split("Crowds:")[1].split("Methods:")
        for items in ("300", "600"):
            with self.subTest(items=items):
                cells = table_row(methods, items)[1:]
                self.assertEqual(len(cells), 9, cells)
                vote, ds, ibcc = cells[0:3], cells[3:6], cells[6:9]
                for time, _, accuracy in (vote, ds, ibcc):
                    self.assertRegex(time, r"^\d+\.\d\d s$")
                    self.assertTrue(0.5 < float(accuracy) <= 1, accuracy)
                self.assertEqual(vote[1], "-")
                self.assertGreater(int(ds[1]), 1)
                self.assertGreater(int(ibcc[1]), 1)
                # The peer's majority vote breaks ties alike: the same labels.
                self.assertEqual(vote[2], table_row(crowds, items)[-2].split()[-1])


class SmallCrowds(unittest.TestCase):
    """Two tiny crowds at 3 threads and 1, with their targets."""

    def test_threads_against_one(self):
        if not (BUILD / "ibcc-labels").exists():
            self.skipTest(f"no ibcc-labels in {BUILD}")
        with tempfile.TemporaryDirectory() as folder:
            done = bench(folder, "small", BENCH_SMALL_ITEMS="100 200", BENCH_SMALL_ITERS="20",
                         BENCH_SMALL_THREADS="3")
        # It fails on outputs that differ with the number of threads.
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        small, targets = done.stdout.split("Small crowds:")[1].split("Targets of --arithmetic exact")
        for items, answers in (("100", "1k"), ("200", "2k")):
            with self.subTest(items=items):
                cells = table_row(small, items)
                self.assertEqual(cells[1], answers)
                for time in cells[2:6]:
                    self.assertRegex(time, r"^\d+\.\d\d s$")
                median, low, high = map(float, re.fullmatch(r"(\S+) \[(\S+), (\S+)\]", cells[6]).groups())
                self.assertTrue(0 < low <= median <= high, cells[6])
                _, figure, target, verdict = table_row(targets, f"{answers} answers, 20 iterations: 3 threads / 1")
                self.assertEqual(figure, cells[6])
                self.assertEqual(target, "<= 1.2")
                self.assertEqual(verdict, "met" if median <= 1.2 else "missed")


class Refusals(unittest.TestCase):
    def test_bad_settings(self):
        cases = [({"BENCH_STALL_ITEMS": "0"}, "BENCH_STALL_ITEMS must be a whole number from 1"),
                 ({"BENCH_MANY_SOURCES": "1e6"}, "BENCH_MANY_SOURCES must be a whole number from 1"),
                 ({"BENCH_SMALL_THREADS": "0"}, "BENCH_SMALL_THREADS must be a whole number from 1"),
                 ({"BENCH_SMALL_ITEMS": "10 x"}, "BENCH_SMALL_ITEMS must be whole numbers from 1"),
                 ({"BENCH_LABELS_BASELINE": "old"}, "BENCH_LABELS_BASELINE is none or unset"),
                 ({}, "usage: labels_bench.sh [long-form] [many-sources] [stall]")]
        for settings, message in cases:
            with self.subTest(settings=settings), tempfile.TemporaryDirectory() as folder:
                done = bench(folder, *([] if settings else ["stalls"]), **settings)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stdout, "")
                self.assertIn(message, done.stderr.splitlines()[0])


if __name__ == "__main__":
    unittest.main()
