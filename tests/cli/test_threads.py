"""The thread count must not change a single byte: every run of each program
and mode, with 1, 2, 3 and 7 threads, writes the same outputs and standard
error. The inputs are large enough for the work to be shared out, and their
sources, epochs and items do not divide evenly by any of the counts."""

import os
import random
import re
import subprocess
import tempfile
import unittest

from test_cli import GOOD, Run, binary

SOURCES = 5
EPOCHS = 40009
TEST_EPOCHS = 25003
CLASSES = 3
# ibcc-labels' answers: sources enough for each thread to count some of them.
CROWD_ITEMS = 6007
CROWD_SOURCES = 3989
CROWD_CLASSES = ["x", "y", "z"]
THREAD_COUNTS = ["1", "2", "3", "7"]


def make_input(path):
    rng = random.Random(5)
    labels = [rng.randrange(CLASSES) for _ in range(EPOCHS)]
    with open(path, "w") as handle:
        for s in range(SOURCES):
            for e in range(EPOCHS):
                if rng.random() < 0.2:
                    scores = [0.0] * CLASSES  # the source abstains
                else:
                    scores = [rng.random() for _ in range(CLASSES)]
                    scores[labels[e]] += s * 0.3
                handle.write("%d\t%d\t%s\t%d\t%d\n" % (
                    s, e, "\t".join("%.4g" % x for x in scores), rng.randrange(CLASSES), labels[e]))


def make_crowd(folder):
    """ibcc-labels' inputs: five answers per item as labels (hard.csv) and as
    scores (soft.csv), and the known classes of some items, one of them
    without answers (gold.csv)."""
    rng = random.Random(9)
    skills = [rng.choice([0.9, 0.7, 0.5, 0.34]) for _ in range(CROWD_SOURCES)]
    hard = ["item,source,label\n"]
    soft = ["item,source,%s\n" % ",".join("p_" + c for c in CROWD_CLASSES)]
    gold = ["item,class\n", "no answers,y\n"]
    for i in range(CROWD_ITEMS):
        truth = rng.randrange(len(CROWD_CLASSES))
        if i % 50 == 0:
            gold.append("i%d,%s\n" % (i, CROWD_CLASSES[truth]))
        for s in rng.sample(range(CROWD_SOURCES), 5):
            label = truth if rng.random() < skills[s] else rng.randrange(len(CROWD_CLASSES))
            hard.append("i%d,w%d,%s\n" % (i, s, CROWD_CLASSES[label]))
            scores = [0.5 * rng.random() for _ in CROWD_CLASSES]
            scores[label] += 0.5
            soft.append("i%d,w%d,%s\n" % (i, s, ",".join("%.4g" % x for x in scores)))
    for name, lines in [("hard.csv", hard), ("soft.csv", soft), ("gold.csv", gold)]:
        with open(os.path.join(folder, name), "w") as handle:
            handle.writelines(lines)


IBCC_ARGS = ["-i", "../data", "-o", "out", "-t", str(TEST_EPOCHS), "-vb", "3"]
LABELS_OUTPUTS = ["-o", "out.csv", "--confusion", "confusion.csv", "--sources", "sources.csv"]
LABELS_FILES = ["out.csv", "confusion.csv", "sources.csv"]
GOLD = ["--gold", "../gold.csv"]
# Each case: the program, its arguments (run in a folder beside the inputs),
# the status of a complete run, the files it writes, and the lines of the first.
CASES = [
    ("IBCC_BIN", IBCC_ARGS, 1, ["out"], TEST_EPOCHS),
    ("IBCC_BIN", IBCC_ARGS + ["-unsup"], 1, ["out"], TEST_EPOCHS),
    ("SIBCC_BIN", IBCC_ARGS, 1, ["out"], TEST_EPOCHS),
    ("SIBCC_BIN", IBCC_ARGS + ["-unsup"], 1, ["out"], TEST_EPOCHS),
    # The default arithmetic, and ibcc's; the soft answers run to
    # convergence, which the largest change decides.
    ("LABELS_BIN", ["../hard.csv", "--iterations", "5", "--report", "report.html"] + LABELS_OUTPUTS, 0,
     LABELS_FILES + ["report.html"], CROWD_ITEMS + 1),
    ("LABELS_BIN", ["../soft.csv"] + LABELS_OUTPUTS, 0, LABELS_FILES, CROWD_ITEMS + 1),
    ("LABELS_BIN", ["../hard.csv", "--iterations", "5"] + GOLD + LABELS_OUTPUTS, 0, LABELS_FILES, CROWD_ITEMS + 2),
    ("LABELS_BIN", ["../soft.csv", "--iterations", "3", "--arithmetic", "ibcc"] + GOLD + LABELS_OUTPUTS, 0,
     LABELS_FILES, CROWD_ITEMS + 2),
]


class ThreadCounts(unittest.TestCase):
    def test_every_thread_count_gives_the_same_bytes(self):
        with tempfile.TemporaryDirectory() as scratch:
            make_input(os.path.join(scratch, "data"))
            make_crowd(scratch)
            for program, args, status, outputs, lines in CASES:
                with self.subTest(program=program, args=args):
                    runs = {}
                    for threads in THREAD_COUNTS:
                        folder = tempfile.mkdtemp(dir=scratch)
                        done = subprocess.run([binary(program)] + args, cwd=folder, capture_output=True,
                                              env=dict(os.environ, IBCC_THREADS=threads), timeout=300)
                        self.assertEqual(done.returncode, status, done.stderr[-500:])
                        runs[threads] = [done.stderr]
                        for name in outputs:
                            with open(os.path.join(folder, name), "rb") as handle:
                                runs[threads].append(handle.read())
                    for threads in THREAD_COUNTS[1:]:
                        self.assertEqual(runs[threads], runs["1"], threads)
                    self.assertEqual(runs["1"][1].count(b"\n"), lines)


class ThreadSetting(unittest.TestCase):
    """An IBCC_THREADS that cannot be used is pointed out in one line before
    anything else; one that is used, or empty (taken as unset), changes no byte."""

    # (value, as the warning quotes it)
    IGNORED = [("0", "0"), ("-1", "-1"), ("junk", "junk"), ("2x", "2x"), ("1e3", "1e3"),
               ("99999", "99999"), ("1025", "1025"), (" ", " "), ("3 ", "3 "),
               ("99999999999999999999", "99999999999999999999"),
               ("\x1b[2J\t4", "\\x1b[2J\\t4"), ("\r2\n", "\\r2\\n")]
    USED = ["", "1", "2", "7"]
    CROWD = "item,source,label\n" + "".join(
        "i%d,w%d,%s\n" % (i, w, "ab"[(i + (w == 2 and i % 3 == 0)) % 2])
        for i in range(12) for w in range(3))
    PROGRAMS = [
        ("IBCC_BIN", ["-i", "data", "-o", "out"], {"data": GOOD}, 1),
        ("SIBCC_BIN", ["-i", "data", "-o", "out"], {"data": GOOD}, 1),
        ("LABELS_BIN", ["answers.csv", "-o", "out.csv"], {"answers.csv": CROWD}, 0),
    ]

    def run_with(self, program, args, files, value):
        env = dict(os.environ)
        env.pop("IBCC_THREADS", None)
        if value is not None:
            env["IBCC_THREADS"] = value
        return Run(self, args, files=files, program=program, env=env)

    def test_values_not_used_are_pointed_out_once_at_the_start(self):
        warning = re.compile(r'WARNING: IBCC_THREADS="(.*)" is not a whole number from 1 to 1024; '
                             r"using ([0-9]+) (threads?), one per core\n")
        for program, args, files, done in self.PROGRAMS:
            unset = self.run_with(program, args, files, None)
            self.assertEqual(unset.status, done, unset.stderr)
            for value in self.USED:
                with self.subTest(program=program, value=value):
                    run = self.run_with(program, args, files, value)
                    self.assertEqual((run.status, run.stderr), (done, unset.stderr))
            for value, quoted in self.IGNORED:
                with self.subTest(program=program, value=value):
                    run = self.run_with(program, args, files, value)
                    self.assertEqual(run.status, done, run.stderr)
                    found = warning.match(run.stderr)
                    self.assertIsNotNone(found, run.stderr[:300])
                    self.assertEqual(found.group(1), quoted)
                    count = int(found.group(2))
                    self.assertGreaterEqual(count, 1)
                    self.assertEqual(found.group(3), "thread" if count == 1 else "threads")
                    self.assertEqual(run.stderr[found.end():], unset.stderr)


if __name__ == "__main__":
    unittest.main()
