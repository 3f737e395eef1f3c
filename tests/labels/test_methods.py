"""ibcc-labels --method: the vote and Dawid-Skene beside IBCC, the options
each refuses, and outputs that do not depend on the threads."""

import os
import unittest

from test_labels import INPUT_ERROR, Data, Run, csv_text

# t2 is a tie of a and b, which goes to the class that comes first.
VOTES = csv_text([["item", "source", "label"],
                  ["t1", "w1", "a"], ["t1", "w2", "a"], ["t1", "w3", "b"],
                  ["t2", "w1", "b"], ["t2", "w2", "a"],
                  ["t3", "w1", "c"], ["t3", "w2", "c"], ["t3", "w3", "b"], ["t3", "w4", "c"]])


class Methods(unittest.TestCase):
    def test_each_method_fits_and_says_how(self):
        cases = [
            ("vote", "ibcc-labels: the majority vote needs no iterations\n"),
            ("ds", "ibcc-labels: converged after "),
            ("ibcc", "ibcc-labels: converged after "),
        ]
        data = Data(3, soft=False, with_gold=False)
        for method, line in cases:
            with self.subTest(method=method):
                run = Run(self, ["--method", method, "in.csv"], {"in.csv": data.long_form()})
                self.assertEqual(run.status, 0, run.stderr)
                self.assertIn(line, run.stderr)
                self.assertEqual(len(run.rows()), len(data.items) + 1)

    def test_the_default_is_ibcc(self):
        data = Data(4, soft=True, with_gold=True)
        files = {"in.csv": data.long_form(), "gold.csv": data.gold_file()}
        args = ["in.csv", "--gold", "gold.csv", "--confusion", "c.csv", "--sources", "s.csv"]
        plain, ibcc = Run(self, args, files), Run(self, ["--method", "ibcc"] + args, files)
        self.assertEqual(plain.status, 0, plain.stderr)
        for output in (None, "c.csv", "s.csv"):
            self.assertEqual(plain.rows(output), ibcc.rows(output))

    def test_vote_counted_by_hand(self):
        run = Run(self, ["--method", "vote", "in.csv"], {"in.csv": VOTES})
        self.assertEqual(run.status, 0, run.stderr)
        rows = {row[0]: row[1:] for row in run.rows()}
        self.assertEqual(rows["item"][:4], ["a", "b", "c", "predicted"])
        self.assertEqual([float(p) for p in rows["t1"][:3]], [2 / 3, 1 / 3, 0])
        self.assertEqual([float(p) for p in rows["t2"][:3]], [0.5, 0.5, 0])
        self.assertEqual([float(p) for p in rows["t3"][:3]], [0, 0.25, 0.75])
        self.assertEqual([rows[t][3] for t in ("t1", "t2", "t3")], ["a", "a", "c"])
        # With the classes in another order, the tie goes to b.
        run = Run(self, ["--method", "vote", "--classes", "c,b,a", "in.csv"], {"in.csv": VOTES})
        self.assertEqual(run.rows()[2][0::4], ["t2", "b"])

    def test_unknown_method_is_refused(self):
        run = Run(self, ["--method", "em", "in.csv"], {"in.csv": VOTES})
        self.assertEqual(run.status, INPUT_ERROR)
        self.assertEqual(run.stderr, 'ibcc-labels: --method: "em" is not a method; give vote, ds or ibcc '
                                     "(see ibcc-labels --help)\n")

    def test_options_a_method_does_not_take_are_refused(self):
        ibcc_only = [["--class-prior", "2"], ["--confusion-prior", "2,1"], ["--start", "vote"],
                     ["--acceleration", "none"], ["--arithmetic", "exact"], ["--init-confusion", "c.csv"],
                     ["--init-strength", "2"]]
        iterative = [["--iterations", "3"], ["--tolerance", "1e-3"], ["--init-predictions", "p.csv"],
                     ["--confusion", "c.csv"], ["--sources", "s.csv"], ["--report", "r.html"],
                     ["--report-workers", "2"]]
        cases = ([("ds", option, "sets IBCC's priors, steps or arithmetic") for option in ibcc_only] +
                 [("vote", option, "the majority vote neither iterates") for option in ibcc_only + iterative])
        for method, option, cause in cases:
            with self.subTest(method=method, option=option[0]):
                run = Run(self, ["--method", method] + option + ["in.csv"], {"in.csv": VOTES})
                self.assertEqual(run.status, INPUT_ERROR)
                self.assertTrue(run.stderr.startswith("ibcc-labels: " + option[0]), run.stderr)
                self.assertIn(cause, run.stderr)
                self.assertEqual(run.stdout, "")
        # What ds does take.
        run = Run(self, ["--method", "ds", "--iterations", "3", "--confusion", "c.csv", "--sources", "s.csv",
                         "in.csv"], {"in.csv": VOTES})
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stderr.splitlines()[1], "ibcc-labels: ran 3 iterations as asked")

    def test_dawid_skene_is_the_same_on_any_thread_count(self):
        for soft in (False, True):
            data = Data(5, soft=soft, with_gold=True, no_items=400, no_sources=9)
            files = {"in.csv": data.long_form(), "gold.csv": data.gold_file()}
            outputs = []
            for threads in ("1", "2", "3"):
                run = Run(self, ["--method", "ds", "in.csv", "--gold", "gold.csv", "--confusion", "c.csv",
                                 "--sources", "s.csv"], files, env={**os.environ, "IBCC_THREADS": threads})
                self.assertEqual(run.status, 0, run.stderr)
                outputs.append((run.stdout, run.read("c.csv"), run.read("s.csv"), run.stderr))
            with self.subTest(soft=soft):
                self.assertEqual(outputs[1], outputs[0])
                self.assertEqual(outputs[2], outputs[0])


if __name__ == "__main__":
    unittest.main()
