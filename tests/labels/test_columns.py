"""How ibcc-labels finds its columns: the usual names and their aliases, the
columns named on the command line (which make every other column extra), a
byte order mark, and the same words in the gold file."""

import unittest

from test_labels import Run, csv_text

ANSWERS = [("i1", "w1", "yes"), ("i1", "w2", "no"), ("i2", "w1", "no"), ("i2", "w2", "no"),
           ("i3", "w1", "yes"), ("i3", "w2", "yes"), ("i3", "w3", "no")]
GOLD = [("i1", "yes")]
ARGS = ["--iterations", "4", "--gold", "g.csv"]


def answers_file(item, source, label, extra=None):
    """The answers under these column names, with an extra column first if asked."""
    header = [item, source, label]
    rows = [list(answer) for answer in ANSWERS]
    if extra is not None:
        header = [extra] + header
        rows = [[str(n)] + row for n, row in enumerate(rows)]
    return csv_text([header] + rows)


def gold_file(item, cls):
    return csv_text([[item, cls]] + [list(row) for row in GOLD])


class Layouts(unittest.TestCase):
    def test_every_layout_reads_the_same_answers(self):
        reference = Run(self, ["d.csv"] + ARGS, {"d.csv": answers_file("item", "source", "label"),
                                                 "g.csv": gold_file("item", "class")})
        self.assertEqual(reference.status, 0, reference.stderr)
        named = ["--item-column", "id", "--source-column", "annotator_id", "--label-column", "response"]
        cases = [
            ("truth-inference layout", answers_file("question", "worker", "answer"),
             gold_file("question", "truth"), []),
            ("task and annotator", answers_file("task", "annotator", "label"), gold_file("task", "label"), []),
            ("answer in the gold file", answers_file("item", "worker", "label"), gold_file("item", "answer"), []),
            ("named columns and a pandas index", answers_file("id", "annotator_id", "response", ""),
             gold_file("id", "response"), named),
            ("named columns, usual gold names", answers_file("id", "annotator_id", "response", "timestamp"),
             gold_file("item", "class"), named),
            ("a named column beside an alias", answers_file("item", "source", "label", "label_v2"),
             gold_file("item", "class"), ["--label-column", "label"]),
            ("byte order marks", "\ufeff" + answers_file("item", "source", "label"),
             "\ufeff" + gold_file("item", "class"), []),
        ]
        for name, answers, gold, args in cases:
            with self.subTest(name):
                run = Run(self, ["d.csv"] + ARGS + args, {"d.csv": answers, "g.csv": gold})
                self.assertEqual(run.status, 0, run.stderr)
                self.assertEqual(run.stdout, reference.stdout)

    def test_bare_class_names_are_score_columns_only_among_two_or_more(self):
        run = Run(self, ["d.csv", "--iterations", "2"],
                  {"d.csv": "item,worker,cat,dog\ni1,w1,0.9,0.1\ni1,w2,0.2,0.8\n"})
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.rows()[0], ["item", "cat", "dog", "predicted", "confidence", "entropy"])
        # Once columns are named, a bare name is an extra column, not a class.
        run = Run(self, ["d.csv", "--item-column", "item", "--iterations", "2"],
                  {"d.csv": "item,worker,p_cat,p_dog,note\ni1,w1,0.9,0.1,x\ni1,w2,0.2,0.8,y\n"})
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.rows()[0], ["item", "cat", "dog", "predicted", "confidence", "entropy"])

    def test_a_run_of_one_class_is_refused(self):
        # The answer column read as a class of its own once made every item "answer".
        run = Run(self, ["-"], stdin=b"item,worker,answer\n1,a,0\n1,b,1\n2,a,1\n2,b,1\n")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.rows()[0], ["item", "0", "1", "predicted", "confidence", "entropy"])
        run = Run(self, ["d.csv", "--classes", "yes"], {"d.csv": answers_file("item", "source", "label")})
        self.assertEqual(run.status, 2)
        self.assertEqual(run.stderr, "ibcc-labels: --classes: a run needs at least 2 classes, found 1 "
                                     "(see ibcc-labels --help)\n")


if __name__ == "__main__":
    unittest.main()
