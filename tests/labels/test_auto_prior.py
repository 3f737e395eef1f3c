"""ibcc-labels --confusion-prior auto: the fitted prior on standard error is
the one the run used, and what auto cannot fit is refused."""

import itertools
import os
import random
import re
import unittest

from test_labels import ARITHMETICS, INPUT_ERROR, Run


def crowd(seed, no_items=400, no_sources=12):
    """Answers of sources of unequal reliability, three classes; the known
    classes of a few items."""
    rng = random.Random(seed)
    skills = [rng.choice([0.9, 0.75, 0.5, 0.34, 0.1]) for _ in range(no_sources)]
    lines = ["item,source,label"]
    gold = ["item,class"]
    for i in range(no_items):
        truth = rng.randrange(3)
        if i % 40 == 0:
            gold.append("i%d,c%d" % (i, truth))
        for s in rng.sample(range(no_sources), 4):
            label = truth if rng.random() < skills[s] else rng.randrange(3)
            lines.append("i%d,w%d,c%d" % (i, s, label))
    return "\n".join(lines) + "\n", "\n".join(gold) + "\n"


class AutoPrior(unittest.TestCase):
    OUTPUTS = ["-o", "out.csv", "--confusion", "confusion.csv", "--sources", "sources.csv"]

    def test_the_reported_prior_gives_the_same_outputs(self):
        answers, gold = crowd(5)
        cases = [("no gold", []), ("gold", ["--gold", "g.csv"]), ("fixed iterations", ["--iterations", "7"])]
        for (name, extra), arithmetic in itertools.product(cases, ARITHMETICS):
            with self.subTest(name, arithmetic=arithmetic):
                files = {"d.csv": answers, "g.csv": gold}
                extra = extra + ["--arithmetic", arithmetic]
                fitted = Run(self, ["d.csv", "--confusion-prior", "auto", *self.OUTPUTS, *extra], files)
                self.assertEqual(fitted.status, 0, fitted.stderr)
                found = re.findall(r"^ibcc-labels: confusion prior auto: diagonal (\S+), off-diagonal (\S+)$",
                                   fitted.stderr, re.M)
                self.assertEqual(len(found), 1, fitted.stderr)
                diagonal, off_diagonal = found[0]
                self.assertNotEqual((diagonal, off_diagonal), ("2", "1"))
                explicit = Run(self, ["d.csv", "--confusion-prior", diagonal + "," + off_diagonal, *self.OUTPUTS,
                                      *extra], files)
                self.assertEqual(explicit.status, 0, explicit.stderr)
                for output in ("out.csv", "confusion.csv", "sources.csv"):
                    self.assertEqual(fitted.read(output), explicit.read(output), output)

    def test_thread_counts_give_the_same_prior_and_outputs(self):
        # Sources enough to share the counting out over threads.
        answers, _ = crowd(7, no_items=5000, no_sources=400)
        for arithmetic in ARITHMETICS:
            with self.subTest(arithmetic=arithmetic):
                runs = [Run(self, ["d.csv", "--confusion-prior", "auto", "--arithmetic", arithmetic, *self.OUTPUTS],
                            {"d.csv": answers}, env=dict(os.environ, IBCC_THREADS=threads)) for threads in ("1", "3")]
                for run in runs:
                    self.assertEqual(run.status, 0, run.stderr)
                self.assertEqual(runs[0].stderr, runs[1].stderr)
                for output in ("out.csv", "confusion.csv", "sources.csv"):
                    self.assertEqual(runs[0].read(output), runs[1].read(output), output)

    def test_what_auto_cannot_fit_is_refused(self):
        answers, _ = crowd(6, no_items=20)
        soft = "item,source,p_a,p_b\ni1,w1,0.5,0.5\ni1,w2,1,0\ni2,w1,0,1\n"
        cases = [
            ("among numbers", answers, "auto,1",
             "--confusion-prior: auto fits the whole prior; give it alone (see ibcc-labels --help)"),
            ("in a matrix", answers, "2,1,1,auto,2,1,1,1,2",
             "--confusion-prior: auto fits the whole prior; give it alone (see ibcc-labels --help)"),
            ("scores", soft, "auto",
             "--confusion-prior: auto fits the prior to counts of labels, and these answers are scores"),
        ]
        for name, data, prior, message in cases:
            with self.subTest(name):
                run = Run(self, ["d.csv", "--confusion-prior", prior, "-o", "out.csv"], {"d.csv": data})
                self.assertEqual(run.status, INPUT_ERROR)
                self.assertTrue(run.stderr.endswith("ibcc-labels: " + message + "\n"), run.stderr)
                self.assertFalse(run.exists("out.csv"))


if __name__ == "__main__":
    unittest.main()
