"""End-to-end tests of ibcc-labels (LABELS_BIN), checked against ibcc itself
(IBCC_BIN) on the same data in its dense form and against values derived here."""

import csv
import gzip
import io
import itertools
import math
import os
import random
import re
import sys
import unittest

# The helpers shared by the end-to-end suites live one folder up.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from program_run import Run as ProgramRun  # noqa: E402

INPUT_ERROR = 2
IBCC_DONE = 1
# The names --arithmetic takes: what is built on the model is checked in each.
ARITHMETICS = ["exact", "ibcc"]
# The fit as it was before the pooled prior, the vote start and the
# acceleration: the model that the recomputations here follow.
PLAIN_FIT = ["--confusion-prior", "2,1", "--start", "uniform", "--acceleration", "none"]
ANSWERS_ACCEPTED = ("accepted: item, task or question; source, worker or annotator; label or answer, or "
                    "one score column per class (p_CLASS)")
SKIP_ANSWER_COLUMNS = ("; to skip other columns, name the ones to read with --item-column, --source-column "
                       "or --label-column")


class Run(ProgramRun):
    """A run of ibcc-labels (or the program named) in a scratch directory."""

    def __init__(self, case, args, files=None, program="LABELS_BIN", stdin=b"", env=None):
        super().__init__(case, args, files, program, stdin, env)

    def rows(self, name=None):
        text = self.stdout if name is None else self.read(name)
        return list(csv.reader(io.StringIO(text, newline="")))


def csv_text(rows, delimiter=","):
    out = io.StringIO(newline="")
    csv.writer(out, delimiter=delimiter, lineterminator="\n").writerows(rows)
    return out.getvalue()


class Data:
    """Random long-form answers with string ids, missing answers and, if asked,
    gold classes; and the same data as ibcc's dense input."""

    CLASSES = ["b", "a,x", "c"]  # byte order: "a,x", "b", "c"

    def __init__(self, seed, soft, with_gold, no_items=30, no_sources=5):
        rng = random.Random(seed)
        self.soft = soft
        self.classes = sorted(self.CLASSES)
        truth = {}
        answers = []
        for i in range(no_items):
            item = 'item "%d", the %s' % (i, "first" if i == 0 else "next")
            truth[item] = rng.randrange(len(self.classes))
            for s in range(no_sources):
                if rng.random() < 0.35:
                    continue  # this source leaves the item out
                source = "w%d" % ((s * 7) % no_sources)
                skill = 0.4 + 0.1 * s
                answer = truth[item] if rng.random() < skill else rng.randrange(len(self.classes))
                if soft:
                    scores = [rng.choice(["0", "%.6g" % rng.random(), "1e-3"]) for _ in self.classes]
                    scores[answer] = "%.9g" % (1 + rng.random())
                else:
                    scores = self.classes[answer]
                answers.append((item, source, scores))
        rng.shuffle(answers)
        self.answers = answers
        seen = list(dict.fromkeys(a[0] for a in answers))
        self.gold = {}
        self.gold_rows = []
        if with_gold:
            for item in seen[::3]:
                self.gold[item] = truth[item]
            self.gold_rows = [(item, self.classes[c]) for item, c in self.gold.items()]
            self.gold_rows.append(("only in gold", self.classes[1]))
            self.gold["only in gold"] = 1
            rng.shuffle(self.gold_rows)
        gold_order = [item for item, _ in self.gold_rows]
        self.items = seen + [i for i in gold_order if i not in seen]
        # The model's epochs: answered gold items, gold-only items, the rest.
        self.epochs = ([i for i in seen if i in self.gold] +
                       [i for i in gold_order if i not in seen] +
                       [i for i in seen if i not in self.gold])
        self.sources = list(dict.fromkeys(a[1] for a in answers))

    def long_form(self, delimiter=","):
        if self.soft:
            header = ["task", "annotator"] + ["p_" + c for c in self.CLASSES]
            # Scores in the header's column order, which is not the classes' order.
            rows = [[i, s] + [sc[self.classes.index(c)] for c in self.CLASSES] for i, s, sc in self.answers]
        else:
            header = ["worker", "label", "item"]
            rows = [[s, sc, i] for i, s, sc in self.answers]
        return csv_text([header] + rows, delimiter)

    def gold_file(self, delimiter=","):
        return csv_text([["class", "item"]] + [[c, i] for i, c in self.gold_rows], delimiter)

    def dense(self):
        given = {(a[0], a[1]): a[2] for a in self.answers}
        lines = []
        k = len(self.classes)
        for s, source in enumerate(self.sources):
            for e, item in enumerate(self.epochs):
                answer = given.get((item, source))
                if answer is None:
                    scores = ["0"] * k
                elif self.soft:
                    scores = answer
                else:
                    scores = ["1" if c == answer else "0" for c in self.classes]
                known = self.gold.get(item, 0)
                lines.append("\t".join([str(s), str(e)] + scores + [str(e % k), str(known)]))
        return "\n".join(lines) + "\n"

    def test_items(self):
        return [i for i in self.epochs if i not in self.gold]


class AgreesWithIbcc(unittest.TestCase):
    """Same data, same priors, same iterations: the same doubles as ibcc, in
    ibcc's arithmetic."""

    def test_posteriors_are_those_of_ibcc(self):
        cases = [
            # soft, gold, --class-prior, --confusion-prior, its matrix for ibcc
            (False, False, "1", "2,1", "2 1 1 1 2 1 1 1 2"),
            (False, True, "0.7", "3,0.45", "3 0.45 0.45 0.45 3 0.45 0.45 0.45 3"),
            (True, False, "2", "4,1,1,1,3,2,0.5,1,5", "4 1 1 1 3 2 0.5 1 5"),
            (True, True, "1", "2,1", "2 1 1 1 2 1 1 1 2"),
        ]
        for seed, (soft, gold, nu0, confusion, matrix) in enumerate(cases):
            with self.subTest(soft=soft, gold=gold):
                data = Data(seed, soft, gold)
                files = {"answers.csv": data.long_form(), "dense": data.dense()}
                args = ["answers.csv", "--iterations", "7", "--class-prior", nu0,
                        "--confusion-prior", confusion, "--arithmetic", "ibcc"]
                if gold:
                    files["gold.csv"] = data.gold_file()
                    args += ["--gold", "gold.csv"]
                labels = Run(self, args, files)
                self.assertEqual(labels.status, 0, labels.stderr)
                tests = data.test_items()
                ibcc_args = ["-i", "dense", "-o", "out", "-t", str(len(tests)), "-vb", "7",
                             "-nu0", nu0, "-alp0", matrix] + ([] if gold else ["-unsup"])
                ibcc = Run(self, ibcc_args, files, program="IBCC_BIN")
                self.assertEqual(ibcc.status, IBCC_DONE, ibcc.stderr)

                rows = labels.rows()
                k = len(data.classes)
                self.assertEqual(rows[0], ["item"] + data.classes + CERTAINTY + (["gold"] if gold else []))
                by_item = {row[0]: row for row in rows[1:]}
                self.assertEqual([row[0] for row in rows[1:]], data.items)
                expected = [line.split("\t") for line in ibcc.read("out").splitlines()]
                self.assertEqual(len(expected), len(tests))
                for item, line in zip(tests, expected):
                    got = [float(v) for v in by_item[item][1:1 + k]]
                    self.assertEqual(got, [float(v) for v in line[2:2 + k]], item)
                for item, cls in data.gold.items():
                    self.assertEqual([float(v) for v in by_item[item][1:1 + k]],
                                     [1.0 if c == cls else 0.0 for c in range(k)])
                    self.assertEqual(by_item[item][-1], data.classes[cls])


class BadInput(unittest.TestCase):
    HARD = "item,source,label\ni1,w1,a\ni1,w2,b\ni2,w1,b\n"
    SOFT = "item,source,p_a,p_b\n"

    def test_each_fault_is_refused_with_its_line_and_writes_nothing(self):
        gzipped = gzip.compress(("item,source,label\n" + "".join("i%d,w%d,a\n" % (i, i % 3) for i in range(3000))).encode())
        cases = [
            ("missing column", {"d.csv": "item,label\ni1,a\n"}, [],
             'd.csv:1: no source column; the header has "item", "label"; ' + ANSWERS_ACCEPTED +
             "; or name the column with --source-column"),
            ("missing label", {"d.csv": "item,source\ni1,w1\n"}, [],
             'd.csv:1: no label column, and no score column per class; the header has "item", "source"; ' +
             ANSWERS_ACCEPTED),
            ("unknown column", {"d.csv": "item,source,label,note\ni1,w1,a,x\n"}, [],
             'd.csv:1: unknown column "note"; the header has "item", "source", "label", "note"; ' +
             ANSWERS_ACCEPTED + SKIP_ANSWER_COLUMNS),
            ("one bare column is no class", {"d.csv": "item,worker,response\ni1,w1,a\n"}, [],
             'd.csv:1: unknown column "response"; the header has "item", "worker", "response"; ' +
             ANSWERS_ACCEPTED + SKIP_ANSWER_COLUMNS),
            ("unknown score column", {"d.csv": "item,source,p_a,p_z\ni1,w1,1,0\n"}, ["--classes", "a,b"],
             'd.csv:1: unknown column "p_z"; the header has "item", "source", "p_a", "p_z"; ' +
             ANSWERS_ACCEPTED + SKIP_ANSWER_COLUMNS),
            ("duplicate column", {"d.csv": "item,worker,source,label\ni1,w,w,a\n"}, [],
             'd.csv:1: two source columns, "worker" and "source"; the header has "item", "worker", '
             '"source", "label"; ' + ANSWERS_ACCEPTED + "; name the one to read with --source-column"),
            ("named column missing", {"d.csv": self.HARD}, ["--item-column", "id"],
             'd.csv:1: no column "id", which --item-column names; the header has "item", "source", "label"; ' +
             ANSWERS_ACCEPTED),
            ("one hard class", {"d.csv": "item,source,label\ni1,w1,a\ni2,w1,a\n"}, [],
             'd.csv: only one class, "a", found in the label column; a run needs at least 2 classes'),
            ("one score column", {"d.csv": "item,source,p_a\ni1,w1,1\n"}, [],
             'd.csv:1: only one class, "a", found among the score columns; a run needs at least 2 classes'),
            ("id with a line end", {"d.csv": self.HARD + '"i\n1",w1,b\n"i\n1",w1,a\n'}, [],
             'd.csv:7: source "w1" already answered item "i\\n1" on line 5'),
            ("too few fields", {"d.csv": self.HARD + "i3,w2\n"}, [], "d.csv:5: expected 3 fields, found 2"),
            ("too many fields", {"d.csv": self.HARD + "i3,w2,a,b\n"}, [], "d.csv:5: expected 3 fields, found 4"),
            ("empty item", {"d.csv": self.HARD + ",w1,a\n"}, [], "d.csv:5: empty item id"),
            ("empty source", {"d.csv": self.HARD + 'i3,"",a\n'}, [], "d.csv:5: empty source id"),
            ("empty label", {"d.csv": self.HARD + "i3,w1,\n"}, [], "d.csv:5: empty label"),
            ("label not in --classes", {"d.csv": self.HARD + "i3,w1,c\n"}, ["--classes", "b,a"],
             'd.csv:5: label "c" is not one of the classes given by --classes'),
            ("score not a number", {"d.csv": self.SOFT + "i1,w1,0.5,x\n"}, [],
             'd.csv:2: score "x" of class "b" is not a number'),
            ("score with blank", {"d.csv": self.SOFT + "i1,w1, 0.5,1\n"}, [],
             'd.csv:2: score " 0.5" of class "a" is not a number'),
            ("negative score", {"d.csv": self.SOFT + "i1,w1,0.5,0.5\ni2,w1,-0.1,1\n"}, [],
             'd.csv:3: score "-0.1" of class "a" is not a finite number of 0 or more'),
            ("infinite score", {"d.csv": self.SOFT + "i1,w1,inf,1\n"}, [],
             'd.csv:2: score "inf" of class "a" is not a finite number of 0 or more'),
            ("score beyond float", {"d.csv": self.SOFT + "i1,w1,1,1e39\n"}, [],
             'd.csv:2: score "1e39" of class "b" is beyond the range of the 32-bit floats that the model keeps '
             'scores in; give at most 3.4e38'),
            ("duplicate answer", {"d.csv": self.HARD + "i1,w1,b\n"}, [],
             'd.csv:5: source "w1" already answered item "i1" on line 2'),
            ("empty file", {"d.csv": ""}, [],
             "d.csv:1: the file is empty; expected a header naming the columns item, source and label"),
            ("header alone", {"d.csv": "item,source,label\r\n"}, [], "d.csv:2: no answers after the header"),
            ("unclosed quote", {"d.csv": self.HARD + 'i3,"w1,a\n'}, [], "d.csv:5: a quoted field is never closed"),
            ("text after quote", {"d.csv": self.HARD + '"i3"x,w1,a\n'}, [],
             "d.csv:5: text after the closing quote of field 1"),
            ("gold of no answered item", {"d.csv": self.HARD, "g.csv": "item,class\ni9,a\n"}, ["--gold", "g.csv"],
             "g.csv:2: no item of this file has answers in d.csv"),
            ("gold class unknown", {"d.csv": self.HARD, "g.csv": "item,class\ni1,a\ni2,z\n"}, ["--gold", "g.csv"],
             'g.csv:3: class "z" is not one of the classes (a, b)'),
            ("gold unknown column", {"d.csv": self.HARD, "g.csv": "item,class,x\n"}, ["--gold", "g.csv"],
             'g.csv:1: unknown column "x"; the header has "item", "class", "x"; accepted: item, task or '
             "question; class, label, answer or truth; to skip other columns, name the ones to read with "
             "--item-column or --label-column"),
            ("gold twice", {"d.csv": self.HARD, "g.csv": "item,label\ni1,a\ni1,a\n"}, ["--gold", "g.csv"],
             'g.csv:3: item "i1" already has a class on line 2'),
            ("gold empty", {"d.csv": self.HARD, "g.csv": ""}, ["--gold", "g.csv"],
             "g.csv:1: the file is empty; expected a header naming the columns item and class"),
            ("gold header alone", {"d.csv": self.HARD, "g.csv": "item,class\n"}, ["--gold", "g.csv"],
             "g.csv:2: no items after the header"),
            ("truncated gzip", {"d.csv.gz": gzipped[:len(gzipped) // 2]}, [],
             "d.csv.gz: the decompression command failed, so the input is incomplete"),
        ]
        for name, files, args, line in cases:
            with self.subTest(name):
                data = [f for f in files if f.startswith("d.csv")][0]
                files = dict(files, **{"out.csv": "previous\n"})
                run = Run(self, [data, "-o", "out.csv", "--confusion", "c.csv", "--sources", "s.csv"] + args,
                          files)
                self.assertEqual(run.status, INPUT_ERROR)
                # The decompression command reports in its own words first.
                self.assertEqual(run.stderr.splitlines()[-1] if name == "truncated gzip" else run.stderr,
                                 line if name == "truncated gzip" else line + "\n")
                self.assertEqual(run.read("out.csv"), "previous\n")
                self.assertFalse(run.exists("c.csv") or run.exists("s.csv"))
                self.assertEqual(sorted(os.listdir(run.dir)), sorted(files))

    def test_bad_command_lines(self):
        data = {"d.csv": self.HARD}
        cases = [
            ([], "missing INPUT, the file of answers (- for standard input)"),
            (["d.csv", "e.csv"], "unexpected argument e.csv"),
            (["d.csv", "--bogus"], "unknown or ambiguous option --bogus"),
            (["d.csv", "--conf", "x"], "unknown or ambiguous option --conf"),
            (["d.csv", "--gold"], "option --gold needs a value"),
            (["d.csv", "--iterations", "0"], '--iterations: "0" is not a whole number of 1 or more'),
            (["d.csv", "--iterations", "2.5"], '--iterations: "2.5" is not a whole number of 1 or more'),
            (["d.csv", "--tolerance", "-1"], '--tolerance: "-1" is not a finite number of 0 or more'),
            (["d.csv", "--tolerance", "inf"], '--tolerance: "inf" is not a finite number of 0 or more'),
            (["d.csv", "--class-prior", "0"], '--class-prior: "0" is not a positive number'),
            (["d.csv", "--class-prior", "1 2"], '--class-prior: "1 2" is not a positive number'),
            (["d.csv", "--confusion-prior", "2,-1"], '--confusion-prior: "-1" is not a positive number'),
            (["d.csv", "--classes", "a,,b"], "--classes: a class name is empty"),
            (["d.csv", "--classes", "a,b,a"], '--classes: class "a" is named twice'),
            (["d.csv", "--arithmetic", "x"], '--arithmetic: "x" is not an arithmetic; give exact or ibcc'),
            (["d.csv", "--arithmetic", ""], '--arithmetic: "" is not an arithmetic; give exact or ibcc'),
        ]
        for args, cause in cases:
            with self.subTest(args=args):
                run = Run(self, args, data)
                self.assertEqual(run.status, INPUT_ERROR)
                self.assertEqual(run.stderr, "ibcc-labels: " + cause + " (see ibcc-labels --help)\n")
                self.assertEqual(run.stdout, "")
        run = Run(self, ["d.csv", "--confusion-prior", "1,2,3"], data)
        self.assertEqual(run.status, INPUT_ERROR)
        self.assertEqual(run.stderr, "ibcc-labels: --confusion-prior: expected 2 numbers (diagonal, "
                                     "off-diagonal) or 4 (one per pair of the 2 classes), found 3\n")
        self.assertEqual(run.stdout, "")

    def test_failed_write_ends_with_status_1(self):
        run = Run(self, ["d.csv", "-o", "/dev/full"], {"d.csv": self.HARD})
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stderr.endswith("ibcc-labels: failed to write /dev/full; it was left as it was\n"))


# The columns that follow the class probabilities.
CERTAINTY = ["predicted", "confidence", "entropy"]


def probabilities(run, name=None):
    """item -> list of class probabilities, from a predictions file."""
    rows = run.rows(name)
    k = rows[0].index("predicted") - 1
    return {row[0]: [float(v) for v in row[1:1 + k]] for row in rows[1:]}


class Iterations(unittest.TestCase):
    def test_default_stops_at_the_first_change_below_the_tolerance(self):
        files = {"d.csv": Data(11, False, False).long_form()}
        for arithmetic, tolerance in itertools.product(ARITHMETICS, ["1e-6", "1e-3"]):
            with self.subTest(arithmetic=arithmetic, tolerance=tolerance):
                data = ["d.csv", "--arithmetic", arithmetic]
                run = Run(self, data + ["--tolerance", tolerance], files)
                self.assertEqual(run.status, 0, run.stderr)
                found = re.search(r"^ibcc-labels: converged after (\d+) iterations \(change (\S+) "
                                  r"< tolerance (\S+)\)$", run.stderr, re.M)
                self.assertIsNotNone(found, run.stderr)
                n = int(found.group(1))
                self.assertEqual(float(found.group(3)), float(tolerance))
                self.assertGreater(n, 2)
                fixed = Run(self, data + ["--iterations", str(n)], files)
                self.assertIn("ibcc-labels: ran %d iterations as asked\n" % n, fixed.stderr)
                self.assertEqual(fixed.stdout, run.stdout)
                self.assertLess(float(found.group(2)), float(tolerance))
                if arithmetic != "ibcc":
                    continue  # its change, of the mean log evidence, is not in the outputs
                # The ibcc arithmetic's stopping rule, seen from the outputs of the last iterations.
                before = [probabilities(Run(self, data + ["--iterations", str(m)], files)) for m in (n - 2, n - 1)]
                last = probabilities(run)

                def largest(a, b):
                    return max(abs(x - y) for item in a for x, y in zip(a[item], b[item]))
                self.assertLess(largest(last, before[1]), float(tolerance))
                self.assertGreaterEqual(largest(before[1], before[0]), float(tolerance))
                self.assertAlmostEqual(largest(last, before[1]), float(found.group(2)), delta=1e-5 * float(tolerance))

    def test_no_convergence_is_reported_after_1000_iterations(self):
        run = Run(self, ["d.csv", "--tolerance", "0"], {"d.csv": Data(3, False, False, 6, 3).long_form()})
        self.assertEqual(run.status, 0)
        self.assertRegex(run.stderr, r"ibcc-labels: did not converge in 1000 iterations \(change "
                                     r"\S+, tolerance 0\)\n")

    def test_summary_line(self):
        data = Data(5, False, True)
        run = Run(self, ["d.csv", "--gold", "g.csv", "--iterations", "2"],
                  {"d.csv": data.long_form(), "g.csv": data.gold_file()})
        self.assertEqual(run.stderr.splitlines()[0], "ibcc-labels: %d items (%d gold), %d sources, 3 classes, %d answers"
                         % (len(data.items), len(data.gold), len(data.sources), len(data.answers)))
        # Then the gold items' calibration, and no progress lines: standard error is no terminal.
        self.assertRegex(run.stderr.splitlines()[2], r"^ibcc-labels: the %d gold items, judged from their answers "
                         r"alone: mean confidence \S+, accuracy \S+$" % len(data.gold))
        self.assertEqual(len(run.stderr.splitlines()), 3)


def beta_quantile(p, mean, variance, steps=200000):
    """The p quantile of the Beta of this mean and variance, from its density
    summed on a fine grid (midpoints)."""
    total = mean * (1 - mean) / variance - 1
    a, b = mean * total, (1 - mean) * total
    log_norm = math.lgamma(a + b) - math.lgamma(a) - math.lgamma(b)
    mass = 0.0
    for n in range(steps):
        x = (n + 0.5) / steps
        mass += math.exp(log_norm + (a - 1) * math.log(x) + (b - 1) * math.log1p(-x)) / steps
        if mass >= p:
            return x
    return 1.0


class WorkedExample(unittest.TestCase):
    """Three annotators on eight items: one always right, one right on most,
    one always wrong; two items have a known class."""

    TRUTH = {"i%d" % n: "yes" if n % 3 else "no" for n in range(1, 9)}
    NOISY_WRONG = {"i2", "i7"}

    def answers(self):
        rows = [["item", "source", "label"]]
        flip = {"yes": "no", "no": "yes"}
        for item, truth in self.TRUTH.items():
            rows.append([item, "perfect", truth])
            rows.append([item, "noisy", flip[truth] if item in self.NOISY_WRONG else truth])
            rows.append([item, "contrary", flip[truth]])
        return csv_text(rows)

    def test_outputs_agree_with_a_recomputation(self):
        for arithmetic in ARITHMETICS:
            with self.subTest(arithmetic=arithmetic):
                self.check_outputs(arithmetic)

    def check_outputs(self, arithmetic):
        nu0, diag, off = 1.0, 2.0, 1.0
        run = Run(self, ["d.csv", "--gold", "g.csv", "-o", "p.csv", "--confusion", "c.csv",
                         "--sources", "s.csv", "--iterations", "300", "--arithmetic", arithmetic, *PLAIN_FIT],
                  {"d.csv": self.answers(), "g.csv": "item,class\ni1,yes\ni3,no\n"})
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout, "")
        rows = run.rows("p.csv")
        self.assertEqual(rows[0], ["item", "no", "yes", "predicted", "confidence", "entropy", "gold"])
        posterior = {}
        for row in rows[1:]:
            p = [float(row[1]), float(row[2])]
            posterior[row[0]] = p
            self.assertAlmostEqual(sum(p), 1.0, places=6)
            self.assertEqual(row[3], ["no", "yes"][p[1] > p[0]])
            self.assertEqual(row[3], self.TRUTH[row[0]])  # the known class wins over a contrary source
            self.assertEqual(float(row[4]), max(p))
            self.assertAlmostEqual(float(row[5]), -sum(x * math.log2(x) for x in p if x > 0), delta=1e-12)
            self.assertEqual(row[6], {"i1": "yes", "i3": "no"}.get(row[0], ""))
        self.assertEqual(posterior["i1"], [0.0, 1.0])

        # E[pi] = (prior + expected counts) / row total, the counts from the posteriors.
        confusion = {}
        pseudo_counts = {}
        for source, true_class, label, p in run.rows("c.csv")[1:]:
            confusion[source, true_class, label] = float(p)
        self.assertEqual(run.rows("c.csv")[0], ["source", "true_class", "label", "probability"])
        self.assertEqual(len(confusion), 3 * 2 * 2)
        answers = list(csv.reader(io.StringIO(self.answers())))[1:]
        classes = ["no", "yes"]
        for source in ["perfect", "noisy", "contrary"]:
            for c, true_class in enumerate(classes):
                counts = [diag if k == c else off for k in range(2)]
                for item, who, label in answers:
                    if who == source:
                        counts[classes.index(label)] += posterior[item][c]
                pseudo_counts[source, c] = counts
                for k, label in enumerate(classes):
                    self.assertAlmostEqual(confusion[source, true_class, label], counts[k] / sum(counts), delta=1e-5)

        # Accuracy = sum over classes of the class proportion times E[pi_cc].
        proportions = [nu0 + sum(p[c] for p in posterior.values()) for c in range(2)]
        proportions = [x / sum(proportions) for x in proportions]
        sources = run.rows("s.csv")
        self.assertEqual(sources[0], ["source", "answers", "accuracy", "accuracy_low", "accuracy_high",
                                      "spammer_score"])
        accuracy = {}
        for source, answered, value, low, high, spammer in sources[1:]:
            self.assertEqual(answered, "8")
            accuracy[source] = float(value)
            expected = sum(proportions[c] * confusion[source, classes[c], classes[c]] for c in range(2))
            self.assertAlmostEqual(accuracy[source], expected, delta=1e-5)
            # The 90% interval of the Beta with the accuracy's mean and variance.
            rows_total = [sum(pseudo_counts[source, c]) for c in range(2)]
            right = [pseudo_counts[source, c][c] / rows_total[c] for c in range(2)]
            variance = sum(proportions[c] ** 2 * right[c] * (1 - right[c]) / (rows_total[c] + 1) for c in range(2))
            self.assertAlmostEqual(float(low), beta_quantile(0.05, expected, variance), delta=1e-4)
            self.assertAlmostEqual(float(high), beta_quantile(0.95, expected, variance), delta=1e-4)
            # Two classes: the one pair's total variation distance.
            self.assertAlmostEqual(float(spammer), abs(confusion[source, "no", "no"] - confusion[source, "yes", "no"]),
                                   delta=1e-12)
        self.assertEqual([row[0] for row in sources[1:]], ["perfect", "noisy", "contrary"])
        self.assertGreater(accuracy["perfect"], accuracy["noisy"])
        self.assertGreater(accuracy["noisy"], 0.5)
        self.assertLess(accuracy["contrary"], 0.5)


def crowd(seed, no_items=200, classes=("x", "y", "z")):
    """Answers of three reliable workers, a spammer who answers at random
    whatever the item, and a worker who is always wrong."""
    rng = random.Random(seed)
    k = len(classes)
    rows = [["item", "source", "label"]]
    for i in range(no_items):
        truth = rng.randrange(k)
        for source, skill in [("good1", 0.85), ("good2", 0.8), ("good3", 0.75)]:
            rows.append(["i%d" % i, source, classes[truth if rng.random() < skill else rng.randrange(k)]])
        rows.append(["i%d" % i, "spammer", classes[rng.randrange(k)]])
        rows.append(["i%d" % i, "contrary", classes[(truth + 1) % k]])
    return csv_text(rows)


class Diagnostics(unittest.TestCase):
    def test_the_spammer_score_tells_a_spammer_from_informative_workers(self):
        for arithmetic in ARITHMETICS:
            with self.subTest(arithmetic=arithmetic):
                run = Run(self, ["d.csv", "--sources", "s.csv", "-o", "p.csv", "--arithmetic", arithmetic],
                          {"d.csv": crowd(4)})
                self.assertEqual(run.status, 0, run.stderr)
                rows = {row[0]: row for row in run.rows("s.csv")[1:]}
                score = {source: float(row[5]) for source, row in rows.items()}
                self.assertLess(score["spammer"], 0.2)
                # An adversary is no spammer: its answers tell the true class, read the other way.
                for source in ["good1", "good2", "good3", "contrary"]:
                    self.assertGreater(score[source], 0.5, source)
                self.assertLess(float(rows["contrary"][2]), 0.1)
                for source, row in rows.items():
                    low, accuracy, high = float(row[3]), float(row[2]), float(row[4])
                    self.assertTrue(0 <= low < accuracy < high <= 1, source)

    def test_a_warm_start_from_its_own_output_converges_sooner_to_the_same_labels(self):
        for arithmetic in ARITHMETICS:
            with self.subTest(arithmetic=arithmetic):
                data = ["d.csv", "--arithmetic", arithmetic]
                files = {"d.csv": crowd(5)}
                cold = Run(self, data + ["-o", "p.csv", "--confusion", "c.csv"], files)
                self.assertEqual(cold.status, 0, cold.stderr)
                files.update({"p.csv": cold.read("p.csv"), "c.csv": cold.read("c.csv")})
                iterations = {}
                for name, args in [("cold", []), ("predictions", ["--init-predictions", "p.csv"]),
                                   ("both", ["--init-predictions", "p.csv", "--init-confusion", "c.csv"])]:
                    with self.subTest(name):
                        run = Run(self, data + ["-o", "warm.csv"] + args, files)
                        self.assertEqual(run.status, 0, run.stderr)
                        iterations[name] = int(re.search(r"converged after (\d+) iterations", run.stderr).group(1))
                        self.assertEqual([row[4] for row in run.rows("warm.csv")],
                                         [row[4] for row in cold.rows("p.csv")])
                self.assertLess(iterations["predictions"], iterations["cold"] // 4)
                self.assertLess(iterations["both"], iterations["cold"])

    def test_a_warm_start_reads_its_own_predictions_whatever_the_class_names(self):
        # Every column name of the predictions file, as a class.
        classes = ["item", "x"] + CERTAINTY + ["gold"]
        answers = crowd(10, 150, classes)
        gold = [["item", "class"]] + [row[0:3:2] for row in csv.reader(io.StringIO(answers))
                                      if row[1] == "good1"][:15]
        files = {"d.csv": answers, "g.csv": csv_text(gold)}
        for args in [[], ["--gold", "g.csv"]]:
            with self.subTest(args=args):
                cold = Run(self, ["d.csv", "-o", "p.csv"] + args, files)
                self.assertEqual(cold.status, 0, cold.stderr)
                self.assertEqual(cold.rows("p.csv")[0][:len(classes) + 1], ["item"] + sorted(classes))
                warm = Run(self, ["d.csv", "-o", "warm.csv", "--init-predictions", "p.csv"] + args,
                           dict(files, **{"p.csv": cold.read("p.csv")}))
                self.assertEqual(warm.status, 0, warm.stderr)
                iterations = [int(re.search(r"converged after (\d+) iterations", run.stderr).group(1))
                              for run in [cold, warm]]
                self.assertLess(iterations[1], iterations[0] // 4)
                predicted = len(classes) + 1
                self.assertEqual([row[predicted] for row in warm.rows("warm.csv")],
                                 [row[predicted] for row in cold.rows("p.csv")])

    def test_warm_start_files_are_checked(self):
        files = {"d.csv": crowd(6, 20), "p.csv": "item,x,y\ni1,0.5,0.5\n",
                 "first.csv": "x,item,y,z\n0.2,i1,0.3,0.5\n", "twice.csv": "item,x,y,x,z\ni1,0.2,0.3,0.2,0.5\n",
                 "c.csv": "source,true_class,label,probability\ngood1,x,w,0.5\n"}
        for args, message in [
            (["--init-predictions", "p.csv"], 'p.csv:1: no column "z"'),
            (["--init-predictions", "first.csv"], 'first.csv:1: the first column is "x", not "item"'),
            (["--init-predictions", "twice.csv"], 'twice.csv:1: class "x" has two columns'),
            (["--init-confusion", "c.csv"], 'c.csv:2: class "w" is not one of the classes'),
            (["--init-strength", "0"], '--init-strength: "0" is not a positive number'),
        ]:
            with self.subTest(args=args):
                run = Run(self, ["d.csv"] + args, files)
                self.assertEqual(run.status, 2)
                self.assertIn(message, run.stderr)

    def test_review_lists_the_least_certain_items(self):
        for arithmetic in ARITHMETICS:
            with self.subTest(arithmetic=arithmetic):
                run = Run(self, ["d.csv", "-o", "p.csv", "--review", "4", "--arithmetic", arithmetic],
                          {"d.csv": crowd(7, 60)})
                self.assertEqual(run.status, 0, run.stderr)
                lines = run.stderr.splitlines()
                at = lines.index("ibcc-labels: the 4 least certain items (item,predicted,confidence,entropy in bits):")
                listed = [line.strip().split(",") for line in lines[at + 1:at + 5]]
                confidence = sorted((float(row[5]), row[0]) for row in run.rows("p.csv")[1:])
                self.assertEqual([row[0] for row in listed], [item for _, item in confidence[:4]])
                self.assertEqual([float(row[2]) for row in listed], [round(c, 4) for c, _ in confidence[:4]])

    def test_a_weak_consensus_is_pointed_out(self):
        rng = random.Random(8)
        noise = [["item", "source", "label"]] + [["i%d" % i, "w%d" % w, rng.choice("xyz")]
                                                 for i in range(100) for w in range(5)]
        for arithmetic in ARITHMETICS:
            with self.subTest(arithmetic=arithmetic):
                args = ["d.csv", "-o", "p.csv", "--arithmetic", arithmetic, *PLAIN_FIT]
                run = Run(self, args, {"d.csv": csv_text(noise)})
                self.assertEqual(run.status, 0, run.stderr)
                self.assertRegex(run.stderr, r"ibcc-labels: warning: the consensus is weak: the sources' answers "
                                             r"tell little of what the other answers to the same items say \(they "
                                             r"share 0\.00\d* of their information\)")
                self.assertIn("ibcc-labels: warning: the consensus is weak: for 3 of 5 sources, an accuracy of "
                              "chance (1/3) lies within the 90% credible interval", run.stderr)
                # One always wrong and a spammer: little agreement, yet the answers tell the classes.
                told = Run(self, args, {"d.csv": crowd(9)})
                self.assertNotIn("consensus is weak", told.stderr)


class Formats(unittest.TestCase):
    def test_tsv_crlf_stdin_and_gzip_read_the_same_answers(self):
        data = Data(8, True, True, no_items=12, no_sources=3)
        files = {"d.csv": data.long_form(), "d.tsv": data.long_form("\t"),
                 "crlf.csv": data.long_form().replace("\n", "\r\n"),
                 "d.csv.gz": gzip.compress(data.long_form().encode()), "g.csv": data.gold_file(),
                 "g.tsv": data.gold_file("\t")}
        reference = Run(self, ["d.csv", "--gold", "g.csv"], files)
        self.assertEqual(reference.status, 0, reference.stderr)
        self.assertEqual([row[0] for row in reference.rows()[1:]], data.items)
        for args, stdin in [(["d.tsv", "--gold", "g.tsv"], b""), (["crlf.csv", "--gold", "g.csv"], b""),
                            (["d.csv.gz", "--gold", "g.csv"], b""),
                            (["-", "--gold", "g.csv"], data.long_form().encode())]:
            with self.subTest(args=args):
                run = Run(self, args, files, stdin=stdin)
                self.assertEqual(run.status, 0, run.stderr)
                self.assertEqual(run.stdout, reference.stdout)

    def test_quoted_fields_round_trip(self):
        ids = ['a,b', 'say "hi"', "two\nlines", " padded ", "plain"]
        classes = ["x,1", 'q"2']
        rows = [["item", "source", "label"]]
        for n, item in enumerate(ids):
            rows.append([item, "src,%d" % (n % 2), classes[n % 2]])
            rows.append([item, 'w"', classes[0]])
        run = Run(self, ["d.csv", "-o", "out.csv.gz", "--confusion", "c.csv", "--sources", "s.csv",
                         "--gold", "g.csv", "--iterations", "3"],
                  {"d.csv": csv_text(rows), "g.csv": csv_text([["item", "class"], ["a,b", 'q"2']])})
        self.assertEqual(run.status, 0, run.stderr)
        with gzip.open(run.path("out.csv.gz"), "rt", newline="") as handle:
            out = list(csv.reader(handle))
        self.assertEqual(out[0], ["item", 'q"2', "x,1", *CERTAINTY, "gold"])
        self.assertEqual([row[0] for row in out[1:]], ids)
        self.assertEqual(out[1][-1], 'q"2')
        self.assertEqual({row[0] for row in run.rows("s.csv")[1:]}, {"src,0", 'w"', "src,1"})
        self.assertEqual({row[1] for row in run.rows("c.csv")[1:]}, set(classes))

    def test_numeric_classes_and_class_order(self):
        answers = "item,source,label\ni1,w1,10\ni1,w2,9\ni2,w1,2.5\n"
        # A class given that no answer holds has no count at all.
        cases = [([], ["2.5", "9", "10"]), (["--classes", "10,9,2.5,7"], ["10", "9", "2.5", "7"])]
        for (args, header), arithmetic in itertools.product(cases, ARITHMETICS):
            with self.subTest(args=args, arithmetic=arithmetic):
                run = Run(self, ["d.csv", "--iterations", "1", "--arithmetic", arithmetic] + args, {"d.csv": answers})
                self.assertEqual(run.status, 0, run.stderr)
                self.assertEqual(run.rows()[0], ["item"] + header + CERTAINTY)
                for item, row in probabilities(run).items():
                    self.assertAlmostEqual(sum(row), 1.0, delta=1e-6, msg=item)
        run = Run(self, ["d.csv", "--iterations", "1"], {"d.csv": answers.replace("2.5", "b")})
        self.assertEqual(run.rows()[0], ["item", "10", "9", "b", *CERTAINTY])

    def test_help_and_version(self):
        for args, start in [(["--help"], "Usage: ibcc-labels [OPTIONS] INPUT\n"), (["-h"], "Usage: "),
                            (["--version"], "ibcc-labels ")]:
            with self.subTest(args=args):
                run = Run(self, args)
                self.assertEqual(run.status, 0)
                self.assertTrue(run.stdout.startswith(start), run.stdout)
                self.assertEqual(run.stderr, "")


if __name__ == "__main__":
    unittest.main()
