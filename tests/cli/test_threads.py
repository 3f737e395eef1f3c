"""The thread count must not change a single byte: every run of each program
and mode, with 1, 2 and 7 threads, writes the same output and standard error.
The input is large enough for the work to be shared out, and its sources and
epochs do not divide evenly by any of the counts."""

import os
import random
import subprocess
import tempfile
import unittest

from test_cli import binary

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


if __name__ == "__main__":
    unittest.main()
