"""The thread count must not change a single byte: every run of each program
and mode, with 1, 2 and 7 threads, writes the same output and standard error.
The input is large enough for the work to be shared out, and its sources and
epochs do not divide evenly by any of the counts."""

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


class ThreadCounts(unittest.TestCase):
    def test_every_thread_count_gives_the_same_bytes(self):
        with tempfile.TemporaryDirectory() as scratch:
            data = os.path.join(scratch, "data")
            make_input(data)
            for program in ("IBCC_BIN", "SIBCC_BIN"):
                for mode in ([], ["-unsup"]):
                    runs = {}
                    for threads in ("1", "2", "7"):
                        out = os.path.join(scratch, "out" + threads)
                        done = subprocess.run(
                            [binary(program), "-i", data, "-o", out, "-t", str(TEST_EPOCHS),
                             "-vb", "3"] + mode,
                            env=dict(os.environ, IBCC_THREADS=threads), capture_output=True,
                            timeout=300)
                        self.assertEqual(done.returncode, 1, done.stderr[-500:])
                        with open(out, "rb") as handle:
                            runs[threads] = (handle.read(), done.stderr.replace(out.encode(), b"OUT"))
                    with self.subTest(program=program, mode=mode):
                        self.assertEqual(runs["1"], runs["2"])
                        self.assertEqual(runs["1"], runs["7"])
                        self.assertEqual(runs["1"][0].count(b"\n"), TEST_EPOCHS)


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
