"""Tests of tools/ibcc-eval on ibcc-labels predictions, scored with --gold
and compared with --answers.

One tiny fixture, laid out in every way the tool accepts, carries the
hand-worked figures written beside it.

Run from the repository root:  python3 -m unittest discover -s tests/eval
"""

import bz2
import csv
import gzip
import io
import re
import unittest

from test_ibcc_eval import BOM, PRINTED, ToolCase, run

# Classes in the order yes, no, maybe: not alphabetical, so a tie broken by
# name would differ from one broken by the header's order.
PREDICTIONS = (
    "item,yes,no,maybe,predicted\n"
    '"i,1",0.1,0.8,0.1,no\n'      # gold no: right
    "i2,0.7,0.2,0.1,yes\n"        # gold yes: right
    "i3,0.25,0.5,0.25,no\n"       # gold maybe: wrong
    "i4,0.1,0.1,0.8,maybe\n"      # no gold: not scored
    "i5,0.6,0.4,0,yes\n"          # gold no: wrong
)
GOLD = 'item,class\ni2,yes\n"i,1",no\ni3,maybe\ni5,no\ni9,yes\n'   # i9 is not predicted
# (item, source, label); a label of None is a row of zero scores: no answer.
ANSWERS = [
    ("i,1", "s1", "no"), ("i,1", "s2", "yes"), ("i,1", "s3", "no"),
    ("i2", "s2", "no"), ("i2", "s1", "yes"),      # a tie; "no" comes first in the file
    ("i3", "s3", "maybe"), ("i3", "s1", "maybe"), ("i3", "s5", "no"),
    ("i4", "s1", "no"), ("i4", "s4", "maybe"),   # i4 has no gold class
    ("i9", "s2", "yes"),                         # gold but not predicted
    ("i5", "s6", None),                          # s6 abstains; i5 stays unanswered
]
CLASSES = ["yes", "no", "maybe"]

# Scored: "i,1", i2, i3, i5 (i4 has no gold, i9 no prediction); 2 right.
# F1: yes TP 1 FP 1 FN 0 -> P .5 R 1 -> 2/3; no TP 1 FP 1 FN 1 -> .5;
#     maybe TP 0 FN 1 -> 0; macro-F1 = (2/3 + .5 + 0) / 3 = 0.388889
# log loss = -(ln .8 + ln .7 + ln .25 + ln .4) / 4
#          = (0.223144 + 0.356675 + 1.386294 + 0.916291) / 4 = 0.720601
# Brier: .1^2+.2^2+.1^2 = .06; .3^2+.2^2+.1^2 = .14; .25^2+.5^2+.75^2 = .875;
#        .6^2+.6^2+0 = .72 -> 1.795 / 4 = 0.44875
FIGURES = {"accuracy": 0.5, "macro-F1": 0.388889, "log loss": 0.720601, "Brier score": 0.44875}
PER_CLASS = {"yes": (1, 2, 0.5, 1.0, 2 / 3), "no": (2, 2, 0.5, 0.5, 0.5),
             "maybe": (1, 0, 0.0, 0.0, 0.0)}
CONFUSION = {"yes": [1, 0, 0], "no": [1, 1, 0], "maybe": [0, 1, 0]}
# Vote: "i,1" no (2 of 3) right; i2 tie yes/no -> yes, first in the header, right;
# i3 maybe right; i5 no answer -> wrong. 3 of 4.
COMPARE = {"combined (ibcc-labels)": 2, "majority vote": 3}
# Per source, in the order of first answer: (answers, on scored items, accuracy or None)
#   s1: "i,1" no ok, i2 yes ok, i3 maybe ok, i4 (no gold) -> 4, 3, 1
#   s2: "i,1" yes x, i2 no x, i9 (gold, not predicted)    -> 3, 2, 0
#   s3: "i,1" no ok, i3 maybe ok -> 2, 2, 1;  s5: i3 no x -> 1, 1, 0
#   s4: only i4, which has no gold -> 1, 0, -;  s6 gave no answer at all
SOURCES = [("s1", 4, 3, 1.0), ("s2", 3, 2, 0.0), ("s3", 2, 2, 1.0), ("s5", 1, 1, 0.0),
           ("s4", 1, 0, None)]
# Lowest accuracy first; ties (s2 and s5 at 0, s1 and s3 at 1) in the order of first answer.
LEAST = ["s2", "s5", "s1"]


def answers_with_labels(header="item,source,label", sep=","):
    quote = (lambda text: f'"{text}"' if "," in text else text) if sep == "," else str
    return header + "\n" + "".join(
        sep.join([quote(item), source, label]) + "\n"
        for item, source, label in ANSWERS if label is not None)


def answers_with_scores(columns=("p_yes", "p_no", "p_maybe")):
    lines = ["item,source," + ",".join(columns)]
    for item, source, label in ANSWERS:
        scores = ["0.9" if label == name else "0.05" if label else "0" for name in CLASSES]
        lines.append(",".join([f'"{item}"', source, *scores]))
    return "\n".join(lines) + "\n"


def csv_text(header, rows):
    text = io.StringIO()
    csv.writer(text, lineterminator="\n").writerows([header, *rows])
    return text.getvalue()


GOLD_ROWS = list(csv.reader(GOLD.splitlines()))[1:]
LABELLED = [answer for answer in ANSWERS if answer[2] is not None]


def with_certainty(predictions=PREDICTIONS):
    """Predictions as ibcc-labels writes them from 1.1 on: confidence and entropy after predicted."""
    lines = predictions.splitlines()
    return "\n".join([lines[0] + ",confidence,entropy"] + [line + ",0.5,1.25" for line in lines[1:]]) + "\n"


def given_gold(given, predictions=PREDICTIONS):
    """Predictions from a run of ibcc-labels with --gold, given {item: class}."""
    lines = predictions.splitlines()
    return "\n".join([lines[0] + ",gold"] + [line + "," + given.get(next(csv.reader([line]))[0], "")
                                             for line in lines[1:]]) + "\n"


def parse_labels_report(text):
    found = {"scored": int(re.search(r"^items scored: (\d+)", text, re.M).group(1))}
    for key in FIGURES:
        found[key] = float(re.search(rf"^{key}:\s+([-0-9.]+)", text, re.M).group(1))
    names = "|".join(CLASSES)
    found["per class"] = {
        m.group(1): (int(m.group(2)), int(m.group(3)),
                     *[None if x == "-" else float(x) for x in m.group(4, 5, 6)])
        for m in re.finditer(rf"^\s+({names})\s+(\d+)\s+(\d+)\s+(\S+)\s+(\S+)\s+(\S+)$", text, re.M)}
    found["confusion"] = {m.group(1): [int(n) for n in m.group(2).split()]
                          for m in re.finditer(rf"^\s+({names})((?:\s+\d+){{3}})$", text, re.M)}
    found["compare"] = {m.group(1): int(m.group(2)) for m in re.finditer(
        r"^  (combined \(ibcc-labels\)|majority vote)\s+\S+\s+(\d+)/\d+", text, re.M)}
    found["sources"] = [
        (m.group(1), int(m.group(2)), int(m.group(3)), None if m.group(4) == "-" else float(m.group(4)))
        for m in re.finditer(r"^  (s\d)\s+(\d+)\s+(\d+)\s+(\S+)$", text, re.M)]
    found["least"] = re.findall(r"^  (s\d)\s+accuracy ", text, re.M)
    return found


FILES = ["pred.csv", "--gold", "gold.csv", "--answers", "answers.csv"]


class LabelsReport(ToolCase):
    # (name, files, arguments if not FILES, standard input); every layout
    # must give the figures above. pred.csv holds PREDICTIONS unless a
    # layout writes its own.
    LAYOUTS = [
        ("CSV", {"gold.csv": GOLD, "answers.csv": answers_with_labels()}, []),
        ("TSV and aliases", {"gold.csv": GOLD.replace(",", "\t").replace('"i\t1"', "i,1")
                             .replace("item\tclass", "task\tlabel"),
                             "answers.csv": answers_with_labels("task\tannotator\tlabel", "\t")}, []),
        ("alias worker", {"gold.csv": GOLD, "answers.csv": answers_with_labels("item,worker,label")},
         []),
        ("aliases question, truth and answer", {
            "gold.csv": csv_text(["question", "truth"], GOLD_ROWS),
            "answers.csv": csv_text(["question", "annotator", "answer"], LABELLED)}, []),
        ("gold class alias answer", {"gold.csv": csv_text(["answer", "task"], [r[::-1] for r in GOLD_ROWS]),
                                     "answers.csv": answers_with_labels("task,worker,label")}, []),
        # Columns named by options; columns under the usual names are then
        # other columns and ignored, though their values would be refused.
        ("columns named by options", {
            "gold.csv": csv_text(["label", "id", "verdict"], [["zzz", *row] for row in GOLD_ROWS]),
            "answers.csv": csv_text(["item", "label", "id", "who", "verdict"],
                                    [[f"x{n}", "zzz", *row] for n, row in enumerate(LABELLED)])},
         [*FILES, "--item-column", "id", "--source-column", "who", "--label-column", "verdict"]),
        # The gold file may keep the usual names where the answers do not.
        ("columns named in the answers only", {
            "gold.csv": GOLD,
            "answers.csv": csv_text(["id", "who", "verdict"], LABELLED)},
         [*FILES, "--item-column", "id", "--source-column", "who", "--label-column", "verdict"]),
        # A column named for one role is not taken for another: label holds
        # the items, though it is also an accepted name of the class and the label.
        ("a column named by an option is not taken for another role", {
            "gold.csv": csv_text(["label", "class"], GOLD_ROWS),
            "answers.csv": csv_text(["label", "source", "answer"], LABELLED)},
         [*FILES, "--item-column", "label"]),
        # --source-column does not apply to the gold file, where truth is the class column.
        ("--source-column naming a gold class alias", {
            "gold.csv": csv_text(["question", "truth"], GOLD_ROWS),
            "answers.csv": csv_text(["question", "truth", "answer"], LABELLED)},
         [*FILES, "--source-column", "truth"]),
        ("score columns p_<class>", {"gold.csv": GOLD, "answers.csv": answers_with_scores()}, []),
        ("score columns named by class", {"gold.csv": GOLD,
                                          "answers.csv": answers_with_scores(CLASSES)}, []),
        ("CRLF and blank lines", {"gold.csv": GOLD.replace("\n", "\r\n") + "\r\n",
                                  "answers.csv": answers_with_labels().replace("\n", "\n\n")}, []),
        ("gzip answers", {"gold.csv": GOLD, "answers.csv.gz": gzip.compress(
            answers_with_labels().encode())}, FILES[:4] + ["answers.csv.gz"]),
        # The UTF-8 byte order mark that Excel's "CSV UTF-8" starts with.
        ("byte order marks", {"pred.csv": BOM + PREDICTIONS.encode(), "gold.csv": BOM + GOLD.encode(),
                              "answers.csv": BOM + answers_with_labels().encode()}, []),
        ("byte order marks, compressed", {
            "pred.csv.gz": gzip.compress(BOM + PREDICTIONS.encode()),
            "gold.csv.bz2": bz2.compress(BOM + GOLD.encode()),
            "answers.csv.gz": gzip.compress(BOM + answers_with_scores().encode())},
         ["pred.csv.gz", "--gold", "gold.csv.bz2", "--answers", "answers.csv.gz"]),
        ("byte order mark on standard input", {"gold.csv": GOLD, "answers.csv": answers_with_labels()},
         ["-", *FILES[1:]], BOM + PREDICTIONS.encode()),
        ("byte order mark, gold on standard input", {"answers.csv": answers_with_labels()},
         ["pred.csv", "--gold", "-", *FILES[3:]], BOM + GOLD.encode()),
        ("byte order mark, answers on standard input", {"gold.csv": GOLD},
         [*FILES[:4], "-"], BOM + answers_with_labels().encode()),
        # ibcc-labels' gold column: i4 has no class in GOLD, so it plays no part.
        ("predictions with a gold column", {"pred.csv": given_gold({"i4": "maybe"}), "gold.csv": GOLD,
                                            "answers.csv": answers_with_labels()}, []),
        ("predictions with confidence and entropy", {"pred.csv": with_certainty(), "gold.csv": GOLD,
                                                     "answers.csv": answers_with_labels()}, []),
        ("confidence, entropy and gold", {"pred.csv": given_gold({"i4": "maybe"}, with_certainty()),
                                          "gold.csv": GOLD, "answers.csv": answers_with_labels()}, []),
    ]

    def check(self, report):
        self.assertEqual(report["scored"], 4)
        for key, value in FIGURES.items():
            self.assertAlmostEqual(report[key], value, delta=PRINTED, msg=key)
        self.assertEqual(report["per class"].keys(), PER_CLASS.keys())
        for name, row in PER_CLASS.items():
            self.assertEqual(report["per class"][name][:2], row[:2], name)
            for got, want in zip(report["per class"][name][2:], row[2:]):
                self.assertAlmostEqual(got, want, delta=PRINTED, msg=name)
        self.assertEqual(report["confusion"], CONFUSION)
        self.assertEqual(report["compare"], COMPARE)
        self.assertEqual([row[:3] for row in report["sources"]], [row[:3] for row in SOURCES])
        for (_, _, _, got), (name, _, _, want) in zip(report["sources"], SOURCES):
            if want is None:
                self.assertIsNone(got, name)
            else:
                self.assertAlmostEqual(got, want, delta=PRINTED, msg=name)
        self.assertEqual(report["least"], LEAST)

    def test_layouts(self):
        for name, files, args, *stdin in self.LAYOUTS:
            with self.subTest(name):
                for file in self.dir.iterdir():
                    file.unlink()
                self.write("pred.csv", PREDICTIONS)
                for file, content in files.items():
                    self.write(file, content)
                out, err = self.run_ok(*(args or FILES), stdin=stdin[0] if stdin else b"")
                self.assertEqual(err, "")
                self.check(parse_labels_report(out))
                self.assertNotIn("given as gold", out)
                self.assertIn("1 of these items have no answer", out)
                self.assertIn("combination vs majority vote: worse (-0.2500)", out)

    def test_gold_only_and_summary(self):
        self.write("pred.csv", PREDICTIONS)
        self.write("gold.csv", GOLD)
        self.write("answers.csv", answers_with_labels())
        out = self.run_ok("pred.csv", "--gold", "gold.csv")[0]
        self.assertNotIn("majority vote", out)
        self.assertEqual(parse_labels_report(out)["confusion"], CONFUSION)
        # --summary keeps the headline figures, the vote and the least reliable sources.
        out = self.run_ok("pred.csv", "--gold", "gold.csv", "--answers", "answers.csv", "--summary")[0]
        report = parse_labels_report(out)
        self.assertEqual((report["per class"], report["confusion"], report["sources"]), ({}, {}, []))
        self.assertAlmostEqual(report["accuracy"], 0.5, delta=PRINTED)
        self.assertEqual((report["compare"], report["least"]), (COMPARE, LEAST))

    def test_predictions_on_standard_input(self):
        self.write("gold.csv", GOLD)
        self.write("answers.csv", answers_with_labels())
        out = self.run_ok("-", "--gold", "gold.csv", "--answers", "answers.csv",
                          stdin=PREDICTIONS.encode())[0]
        self.check(parse_labels_report(out))

    def test_probabilities_not_summing_to_one(self):
        self.write("pred.csv", PREDICTIONS.replace("i3,0.25,", "i3,0.35,"))
        self.write("gold.csv", GOLD)
        out, err = self.run_ok("pred.csv", "--gold", "gold.csv")
        self.assertRegex(err, r"^ibcc-eval: warning: .*1 line\(s\).*line 4.*\n$")
        self.assertEqual(parse_labels_report(out)["scored"], 4)


class GivenGold(ToolCase):
    """Items that ibcc-labels was given as gold (marked in its gold column)
    had their class fixed, so they are left out unless --include-gold."""
    # (name, {item: class given to ibcc-labels}, extra arguments, expected, note)
    CASES = [
        # Scored "i,1" (right), i3, i5 (wrong); i4 has no class in GOLD either way.
        # log loss = (0.223144 + 1.386294 + 0.916291) / 3 = 0.841910
        # Brier = (.06 + .875 + .72) / 3 = 0.551667
        # vote: "i,1" right, i3 right, i5 no answer -> 2 of 3
        # per source on "i,1", i3, i5: s1 2 right; s2 1 wrong; s3 2 right; s5 1 wrong
        ("one left out", {"i2": "yes", "i4": "maybe"}, [],
         {"scored": 3, "accuracy": 1 / 3, "log loss": 0.841910, "Brier score": 0.551667,
          "compare": {"combined (ibcc-labels)": 1, "majority vote": 2},
          "sources": [("s1", 4, 2, 1.0), ("s2", 3, 1, 0.0), ("s3", 2, 2, 1.0), ("s5", 1, 1, 0.0),
                      ("s4", 1, 0, None)],
          "least": ["s2", "s5", "s1"]},
         "left out 1 item that ibcc-labels was given as gold (its class was fixed, not predicted); "
         "--include-gold scores it too"),
        # Scored "i,1" (right), i5 (wrong).
        # log loss = (0.223144 + 0.916291) / 2 = 0.569717;  Brier = (.06 + .72) / 2 = 0.39
        # vote: "i,1" right, i5 no answer -> 1 of 2
        ("two left out", {"i2": "yes", "i3": "maybe"}, [],
         {"scored": 2, "accuracy": 0.5, "log loss": 0.569717, "Brier score": 0.39,
          "compare": {"combined (ibcc-labels)": 1, "majority vote": 1},
          "sources": [("s1", 4, 1, 1.0), ("s2", 3, 1, 0.0), ("s3", 2, 1, 1.0), ("s5", 1, 0, None),
                      ("s4", 1, 0, None)],
          "least": ["s2", "s1", "s3"]},
         "left out 2 items that ibcc-labels was given as gold (their class was fixed, not "
         "predicted); --include-gold scores them too"),
        ("--include-gold", {"i2": "yes", "i4": "maybe"}, ["--include-gold"],
         {"scored": 4, **FIGURES, "compare": COMPARE, "sources": SOURCES, "least": LEAST},
         "includes 1 item that ibcc-labels was given as gold (its class was fixed, not predicted)"),
    ]

    def test_given_gold(self):
        self.write("gold.csv", GOLD)
        self.write("answers.csv", answers_with_labels())
        for name, given, extra, expected, note in self.CASES:
            with self.subTest(name):
                self.write("pred.csv", given_gold(given))
                out, err = self.run_ok(*FILES, *extra)
                self.assertEqual(err, "")
                self.assertEqual(re.findall(r"^.*given as gold.*$", out, re.M), [note])
                report = parse_labels_report(out)
                for key, value in expected.items():
                    if key in FIGURES:
                        self.assertAlmostEqual(report[key], value, delta=PRINTED, msg=key)
                    else:
                        self.assertEqual(report[key], value, key)


class LabelsErrors(ToolCase):
    # (name, files, arguments, text the one-line message must contain)
    CASES = [
        ("no --gold", {"pred.csv": PREDICTIONS}, ["pred.csv"], "give the known classes with --gold"),
        ("--input with predictions", {"pred.csv": PREDICTIONS, "gold.csv": GOLD},
         ["pred.csv", "--gold", "gold.csv", "--input", "gold.csv"], "--input goes with ibcc output"),
        ("--gold with ibcc output", {"out.txt": "0\t0\t0.5\t0.5\t0\t0\n", "gold.csv": GOLD},
         ["out.txt", "--gold", "gold.csv"], "--gold and --answers go with ibcc-labels predictions"),
        ("two on standard input", {}, ["-", "--gold", "-"], "standard input"),
        ("no gold item predicted", {"pred.csv": PREDICTIONS, "gold.csv": "item,class\ni9,yes\n"},
         ["pred.csv", "--gold", "gold.csv"], "no item of pred.csv has a class in gold.csv"),
        ("every scored item given as gold",
         {"pred.csv": given_gold({"i,1": "no", "i2": "yes", "i3": "maybe", "i5": "no"}), "gold.csv": GOLD},
         ["pred.csv", "--gold", "gold.csv"], "pred.csv: every item with a class in gold.csv (4 items) was "
         "given to ibcc-labels as gold, so none is left to score; --include-gold scores them"),
        ("given gold class unknown", {"pred.csv": given_gold({"i3": "perhaps"}), "gold.csv": GOLD},
         ["pred.csv", "--gold", "gold.csv"], "pred.csv:4: gold class 'perhaps' is not one of the "
         "predicted classes (yes, no, maybe)"),
        ("--include-gold with ibcc output", {"out.txt": "0\t0\t0.5\t0.5\t0\t0\n"},
         ["out.txt", "--include-gold"], "--include-gold goes with ibcc-labels predictions (header "
         "item,...,predicted), which out.txt does not hold"),
        ("predicted class unknown", {"pred.csv": PREDICTIONS.replace("i5,0.6,0.4,0,yes", "i5,0.6,0.4,0,y"),
                                     "gold.csv": GOLD},
         ["pred.csv", "--gold", "gold.csv"], "pred.csv:6: predicted class 'y' is not one of"),
        ("prediction field missing", {"pred.csv": PREDICTIONS.replace("i2,0.7,", "i2,"), "gold.csv": GOLD},
         ["pred.csv", "--gold", "gold.csv"], "pred.csv:3: expected 5 fields, found 4"),
        ("predicted item twice", {"pred.csv": PREDICTIONS + "i2,1,0,0,yes\n", "gold.csv": GOLD},
         ["pred.csv", "--gold", "gold.csv"], "pred.csv:7: item 'i2' appears twice (first on line 3)"),
        ("probability above 1", {"pred.csv": PREDICTIONS.replace("0.8,0.1,no", "1.8,0.1,no"),
                                 "gold.csv": GOLD},
         ["pred.csv", "--gold", "gold.csv"], "pred.csv:2: probability '1.8' is outside [0, 1]"),
        ("no class column", {"pred.csv": "item,predicted\n"}, ["pred.csv", "--gold", "pred.csv"],
         "pred.csv:1: no class columns between item and predicted; the header has: item, predicted"),
        ("class column twice", {"pred.csv": "item,yes,no,yes,predicted\n"}, ["pred.csv", "--gold", "pred.csv"],
         "pred.csv:1: class 'yes' appears twice; the header has: item, yes, no, yes, predicted"),
        ("gold class unknown", {"pred.csv": PREDICTIONS, "gold.csv": GOLD.replace("i3,maybe", "i3,perhaps")},
         ["pred.csv", "--gold", "gold.csv"], "gold.csv:4: class 'perhaps' is not one of the predicted "
         "classes (yes, no, maybe)"),
        ("gold item twice", {"pred.csv": PREDICTIONS, "gold.csv": GOLD + "i2,no\n"},
         ["pred.csv", "--gold", "gold.csv"], "gold.csv:7: item 'i2' appears twice (first on line 2)"),
        ("gold without class column", {"pred.csv": PREDICTIONS, "gold.csv": "item,cls\ni2,yes\n"},
         ["pred.csv", "--gold", "gold.csv"], "gold.csv:1: no class column (accepted: class, label, answer, "
         "truth, or --label-column NAME); the header has: item, cls"),
        ("gold without item column", {"pred.csv": PREDICTIONS, "gold.csv": "id,class\ni2,yes\n"},
         ["pred.csv", "--gold", "gold.csv"], "gold.csv:1: no item column (accepted: item, task, question, "
         "or --item-column NAME); the header has: id, class"),
        ("gold with the item column named twice", {"pred.csv": PREDICTIONS, "gold.csv": "id,id,class\n"},
         ["pred.csv", "--gold", "gold.csv", "--item-column", "id"],
         "gold.csv:1: more than one item column 'id': id, id (named by --item-column); "
         "the header has: id, id, class"),
        ("gold with class and truth", {"pred.csv": PREDICTIONS, "gold.csv": "item,class,truth\n"},
         ["pred.csv", "--gold", "gold.csv"], "gold.csv:1: more than one class column: class, truth "
         "(accepted: class, label, answer, truth, or --label-column NAME); the header has: item, class, truth"),
        ("gold empty", {"pred.csv": PREDICTIONS, "gold.csv": ""},
         ["pred.csv", "--gold", "gold.csv"], "gold.csv: empty"),
        ("field beyond the csv module's limit", {"pred.csv": PREDICTIONS,
                                                 "gold.csv": GOLD + "x" * 200000 + ",yes\n"},
         ["pred.csv", "--gold", "gold.csv"], "gold.csv:7: field larger than field limit"),
        ("header beyond the csv module's limit", {"pred.csv": PREDICTIONS, "gold.csv": "x" * 200000},
         ["pred.csv", "--gold", "gold.csv"], "gold.csv:1: field larger than field limit"),
        ("item and task both", {"pred.csv": PREDICTIONS, "gold.csv": "item,task,class\n"},
         ["pred.csv", "--gold", "gold.csv"], "gold.csv:1: more than one item column: item, task (accepted: "
         "item, task, question, or --item-column NAME); the header has: item, task, class"),
        ("answer repeated", {"pred.csv": PREDICTIONS, "gold.csv": GOLD,
                             "answers.csv": answers_with_labels() + "i2,s1,no\n"},
         ["pred.csv", "--gold", "gold.csv", "--answers", "answers.csv"],
         "answers.csv:13: source 's1' answers item 'i2' a second time"),
        ("label unknown", {"pred.csv": PREDICTIONS, "gold.csv": GOLD,
                           "answers.csv": "item,source,label\ni2,s1,nope\n"},
         ["pred.csv", "--gold", "gold.csv", "--answers", "answers.csv"],
         "answers.csv:2: label 'nope' is not one of the predicted classes"),
        ("no source column", {"pred.csv": PREDICTIONS, "gold.csv": GOLD,
                              "answers.csv": "item,label\ni2,yes\n"},
         FILES, "answers.csv:1: no source column (accepted: source, worker, annotator, or "
         "--source-column NAME); the header has: item, label"),
        ("no source column under the name given", {"pred.csv": PREDICTIONS, "gold.csv": GOLD,
                                                   "answers.csv": "item,source,label\n"},
         [*FILES, "--source-column", "who"], "answers.csv:1: no source column 'who' (named by "
         "--source-column); the header has: item, source, label"),
        ("label and answer both", {"pred.csv": PREDICTIONS, "gold.csv": GOLD,
                                   "answers.csv": "item,source,label,answer\n"},
         FILES, "answers.csv:1: more than one label column: label, answer (accepted: label, answer, or "
         "--label-column NAME); the header has: item, source, label, answer"),
        ("no label column under the name given", {"pred.csv": PREDICTIONS, "gold.csv": "item,verdict\n",
                                                  "answers.csv": answers_with_scores()},
         [*FILES, "--label-column", "verdict"], "answers.csv:1: no label column 'verdict' (named by "
         "--label-column); the header has: item, source, p_yes, p_no, p_maybe"),
        ("score column missing", {"pred.csv": PREDICTIONS, "gold.csv": GOLD,
                                  "answers.csv": "item,source,p_yes,p_no\ni2,s1,1,0\n"},
         FILES, "answers.csv:1: no label column, and no score column p_maybe or maybe for class 'maybe' "
         "(accepted: label, answer, or --label-column NAME; or one score column per class, p_CLASS or "
         "the class name); the header has: item, source, p_yes, p_no"),
        ("score column twice", {"pred.csv": PREDICTIONS, "gold.csv": GOLD,
                                "answers.csv": "item,source,p_yes,yes,no,maybe\n"},
         FILES, "answers.csv:1: more than one score column for class 'yes': p_yes, yes (accepted: p_yes "
         "or yes); the header has: item, source, p_yes, yes, no, maybe"),
        ("two options name one column", {"pred.csv": PREDICTIONS, "gold.csv": GOLD},
         ["pred.csv", "--gold", "gold.csv", "--item-column", "id", "--label-column", "id"],
         "--item-column and --label-column name the same column 'id'"),
        ("--source-column without --answers", {"pred.csv": PREDICTIONS, "gold.csv": GOLD},
         ["pred.csv", "--gold", "gold.csv", "--source-column", "who"],
         "--source-column names a column of the answers file: give --answers FILE"),
        ("--item-column with ibcc output", {"out.txt": "0\t0\t0.5\t0.5\t0\t0\n"},
         ["out.txt", "--item-column", "id"], "--item-column goes with ibcc-labels predictions (header "
         "item,...,predicted), which out.txt does not hold"),
        ("negative score", {"pred.csv": PREDICTIONS, "gold.csv": GOLD,
                            "answers.csv": "item,source,yes,no,maybe\ni2,s1,1,-0.5,0\n"},
         ["pred.csv", "--gold", "gold.csv", "--answers", "answers.csv"],
         "answers.csv:2: score '-0.5' is negative"),
        ("score not a number", {"pred.csv": PREDICTIONS, "gold.csv": GOLD,
                                "answers.csv": "item,source,yes,no,maybe\ni2,s1,1,x,0\n"},
         ["pred.csv", "--gold", "gold.csv", "--answers", "answers.csv"],
         "answers.csv:2: score 'x' is not a number"),
    ]

    def test_errors(self):
        self.assertRefusals(self.CASES)


class LabelsHelp(unittest.TestCase):
    def test_help_describes_long_form(self):
        code, out, err = run(["--help"], ".")
        self.assertEqual((code, err), (0, ""))
        text = " ".join(out.split())
        for phrase in ("item,<class names...>,predicted", "--gold", "item, task or question",
                       "class, label, answer or truth", "--answers", "source, worker or annotator",
                       "label or answer", "--item-column NAME, --source-column NAME and --label-column",
                       "looked up only under NAME", "p_<class>", "a row of zero scores is no answer",
                       "counts as wrong for the vote", "three least reliable", "--summary",
                       "--include-gold scores them too", "for the scored items"):
            with self.subTest(phrase=phrase):
                self.assertIn(phrase, text)


if __name__ == "__main__":
    unittest.main()
