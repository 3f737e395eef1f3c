"""Tests for tools/ibcc-eval.

The tool runs as a subprocess on small files written to a temporary
directory; every expected figure below was worked out by hand, with the
working in the comment beside it. The report prints 4 decimals, so figures
are compared to within half a unit of the last printed digit.

Run from the repository root:  python3 -m unittest discover -s tests/eval
"""

import bz2
import gzip
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
TOOL = REPO / "tools" / "ibcc-eval"
PRINTED = 0.5e-4 + 1e-9   # rounding of a figure printed with 4 decimals
BOM = "\ufeff".encode()   # the UTF-8 byte order mark


def out_line(position, probs, predicted, known):
    """One line of the file ibcc writes."""
    return "\t".join(["0", str(position), *probs, str(predicted), str(known)]) + "\n"


def in_line(source, epoch, output, sep="\t"):
    """One record of the file ibcc reads (three probabilities, unused by the tool)."""
    return sep.join([str(source), str(epoch), "0.2", "0.2", "0.6", str(output), "0"]) + "\n"


def input_text(blocks, line=in_line):
    """blocks[s] lists source s's discrete outputs for epochs 0..E-1."""
    return "".join(line(s, e, d) for s, block in enumerate(blocks) for e, d in enumerate(block))


# K = 4, T = 4; class 3 never occurs. Epoch 1's p_0 is 0.1 written with 32
# significant digits in exponent notation.
MIXED = (
    out_line(0, ["0.7", "0.2", "0.1", "0"], 0, 0)
    + out_line(1, ["1.0000000000000000555111512312578e-01", "0.6", "0.3", "0.0"], 1, 1)
    + out_line(2, ["0.2", "0.5", "0.3", "0"], 1, 2)
    + out_line(3, ["0.6", "0.2", "0.2", "0"], 0, 0)
)
MIXED_KNOWN = [0, 1, 2, 0]

# Sources' discrete outputs for the six input epochs matching MIXED: epochs
# 0-1 are training epochs, 2-5 the test epochs (known 0, 1, 2, 0). The
# training epochs all say 2, so reading the first four epochs instead of the
# last four would change every source's score.
HELPS = [[2, 2, 0, 1, 1, 1], [2, 2, 1, 1, 0, 2], [2, 2, 1, 0, 0, 1]]
# Test epochs of HELPS:
#   source 0: 0 1 1 1 -> right, right, wrong, wrong = 2/4
#   source 1: 1 1 0 2 -> wrong, right, wrong, wrong = 1/4
#   source 2: 1 0 0 1 -> all wrong                  = 0/4
#   votes: {0,1,1}->1 x, {1,1,0}->1 ok, {1,0,0}->0 x, {1,2,1}->1 x = 1/4
HELPS_EXPECTED = {"combined (ibcc)": 3, "majority vote": 1,
                  "source 0": 2, "source 1": 1, "source 2": 0}


def run(args, cwd, stdin=b""):
    done = subprocess.run([sys.executable, str(TOOL), *args], cwd=cwd, input=stdin,
                          capture_output=True, timeout=60)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def lines_under(text, title):
    """The lines under the heading starting with title, up to the next blank line."""
    if title not in text:
        return ""
    return text.split("\n" + title, 1)[1].split("\n\n", 1)[0].split("\n", 2)[2]


def parse_report(text):
    """Pick the figures out of a report."""
    found = {}
    for key, pattern in (("test epochs", r"^test epochs:\s+(\d+)$"),
                         ("classes", r"^classes:\s+(\d+)$"),
                         ("correct", r"^accuracy:\s+\S+\s+\((\d+) of \d+ correct\)$")):
        match = re.search(pattern, text, re.M)
        if match:
            found[key] = int(match.group(1))
    for key in ("accuracy", "macro-F1", "log loss", "Brier score"):
        match = re.search(rf"^{key}:\s+([-0-9.]+)", text, re.M)
        if match:
            found[key] = float(match.group(1))
    found["per class"] = {
        int(m.group(1)): (int(m.group(2)), int(m.group(3)),
                          *[None if x == "-" else float(x) for x in m.group(4, 5, 6)])
        for m in re.finditer(r"^\s+(\d+)\s+(\d+)\s+(\d+)\s+(\S+)\s+(\S+)\s+(\S+)$",
                             lines_under(text, "per class"), re.M)}
    found["confusion"] = [[int(n) for n in row.split()[1:]]
                          for row in lines_under(text, "confusion matrix").splitlines()]
    found["compare"] = {m.group(1): int(m.group(2)) for m in re.finditer(
        r"^  (combined \(ibcc\)|majority vote|source \d+)\s+\S+\s+(\d+)/\d+", text, re.M)}
    found["verdicts"] = {m.group(1): (m.group(2), float(m.group(3))) for m in re.finditer(
        r"^combination vs (.+): (better|equal|worse) \(([-+0-9.]+)\)$", text, re.M)}
    return found


class ToolCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, content):
        data = content.encode() if isinstance(content, str) else content
        (self.dir / name).write_bytes(data)

    def run_ok(self, *args, stdin=b""):
        code, out, err = run(args, self.dir, stdin)
        self.assertEqual(code, 0, err)
        return out, err

    def assertRefusals(self, cases):
        """Each case (name, {file: content}, args, fragment) ends with status 2,
        nothing on standard output and one line naming the fault."""
        for name, files, args, fragment in cases:
            with self.subTest(name):
                for file in self.dir.iterdir():
                    file.unlink()
                for file, content in files.items():
                    self.write(file, content)
                code, out, err = run(args, self.dir)
                self.assertEqual(code, 2)
                self.assertEqual(out, "")
                self.assertRegex(err, r"\Aibcc-eval: [^\n]+\n\Z")
                self.assertIn(fragment, err)

    def assertFigure(self, report, key, expected):
        self.assertIn(key, report)
        self.assertAlmostEqual(report[key], expected, delta=PRINTED, msg=key)


class HeadlineFigures(ToolCase):
    # (name, output file, expected figures, confusion matrix)
    CASES = [
        # MIXED: right on epochs 0, 1, 3 -> accuracy 3/4.
        # F1: class 0 TP 2 FP 0 FN 0 -> 1; class 1 TP 1 FP 1 FN 0 -> P .5 R 1 -> 2/3;
        #     class 2 TP 0 FP 0 FN 1 -> P = R = 0 -> 0; class 3 absent -> left out.
        #     macro-F1 = (1 + 2/3 + 0) / 3 = 5/9 = 0.555556
        # log loss = -(ln .7 + ln .6 + ln .3 + ln .6) / 4
        #          = (0.356675 + 0.510826 + 1.203973 + 0.510826) / 4 = 0.645575
        # Brier: (.3^2+.2^2+.1^2) = .14, (.1^2+.4^2+.3^2) = .26,
        #        (.2^2+.5^2+.7^2) = .78, (.4^2+.2^2+.2^2) = .24 -> 1.42 / 4 = 0.355
        ("mixed", MIXED,
         {"test epochs": 4, "classes": 4, "correct": 3, "accuracy": 0.75,
          "macro-F1": 5 / 9, "log loss": 0.645575, "Brier score": 0.355},
         [[2, 0, 0, 0], [0, 1, 0, 0], [0, 1, 0, 0], [0, 0, 0, 0]]),
        # Epoch 0 gives the known class probability 0, clipped to 1e-15.
        # accuracy 1/2. F1: class 0 TP 0 FP 1 FN 0 -> 0; class 1 TP 1 FP 0 FN 1
        #     -> P 1 R .5 -> 2/3; macro-F1 = 1/3.
        # log loss = (-ln 1e-15 - ln .75) / 2 = (34.538776 + 0.287682) / 2 = 17.413229
        # Brier = ((1^2 + 1^2) + (.25^2 + .25^2)) / 2 = (2 + .125) / 2 = 1.0625
        ("clipped", out_line(0, ["1", "0"], 0, 1) + out_line(1, ["0.25", "0.75"], 1, 1),
         {"test epochs": 2, "classes": 2, "correct": 1, "accuracy": 0.5,
          "macro-F1": 1 / 3, "log loss": 17.413229, "Brier score": 1.0625},
         # both epochs are known 1 (row 1): one predicted 0, one predicted 1
         [[0, 0], [1, 1]]),
        # One epoch, known 0, predicted 1, p_0 = 1.2e-07.
        # F1 of classes 0 and 1 both 0 -> macro-F1 0.
        # log loss = -ln 1.2e-07 = -(0.182322 - 16.118096) = 15.935774
        # Brier = (1 - 1.2e-07)^2 + 0.99999988^2 = 2 * 0.99999976 = 1.99999952
        ("exponent", out_line(0, ["1.2e-07", "0.99999988", "0"], 1, 0),
         {"test epochs": 1, "classes": 3, "correct": 0, "accuracy": 0.0,
          "macro-F1": 0.0, "log loss": 15.935774, "Brier score": 1.99999952},
         [[0, 1, 0], [0, 0, 0], [0, 0, 0]]),
        # Certain and right everywhere: every figure at its best.
        ("perfect", out_line(0, ["1", "0"], 0, 0) + out_line(1, ["0", "1"], 1, 1)
         + out_line(2, ["0.0", "1.0"], 1, 1),
         {"test epochs": 3, "classes": 2, "correct": 3, "accuracy": 1.0,
          "macro-F1": 1.0, "log loss": 0.0, "Brier score": 0.0},
         [[1, 0], [0, 2]]),
    ]

    def test_figures(self):
        for name, content, expected, confusion in self.CASES:
            with self.subTest(name):
                self.write("out.txt", content)
                out, err = self.run_ok("out.txt")
                self.assertEqual(err, "")
                report = parse_report(out)
                for key in ("test epochs", "classes", "correct"):
                    self.assertEqual(report.get(key), expected[key], key)
                for key in ("accuracy", "macro-F1", "log loss", "Brier score"):
                    self.assertFigure(report, key, expected[key])
                self.assertEqual(report["confusion"], confusion)
                self.assertEqual(report["compare"], {})

    def test_per_class_table(self):
        # MIXED, class: (known count, predicted count, precision, recall, F1)
        #   0: known twice, predicted twice, both right -> 1, 1, 1
        #   1: known once, predicted twice, one right   -> 1/2, 1/1, 2/3
        #   2: known once, never predicted              -> 0, 0, 0
        #   3: never occurs                              -> shown as "-"
        self.write("out.txt", MIXED)
        table = parse_report(self.run_ok("out.txt")[0])["per class"]
        self.assertEqual(sorted(table), [0, 1, 2, 3])
        expected = {0: (2, 2, 1.0, 1.0, 1.0), 1: (1, 2, 0.5, 1.0, 2 / 3),
                    2: (1, 0, 0.0, 0.0, 0.0), 3: (0, 0, None, None, None)}
        for cls, row in expected.items():
            with self.subTest(cls=cls):
                self.assertEqual(table[cls][:2], row[:2])
                for got, want in zip(table[cls][2:], row[2:]):
                    if want is None:
                        self.assertIsNone(got)
                    else:
                        self.assertAlmostEqual(got, want, delta=PRINTED)

    def test_known_class_notations(self):
        # Every spelling of class 1 must be read as 1: the single epoch is then right.
        for known in ("1", "1.0", "1e0", "+1", "10e-1", "1.00000000000000000000000000000000"):
            with self.subTest(known=known):
                self.write("out.txt", out_line(0, ["0.3", "0.7"], 1, known))
                report = parse_report(self.run_ok("out.txt")[0])
                self.assertEqual(report["correct"], 1)
                self.assertEqual(report["confusion"], [[0, 0], [0, 1]])

    def test_probabilities_not_summing_to_one(self):
        # (p_1 of the second line, whether a warning is due); p_0 is 0.5.
        for p1, warned in (("0.5", False), ("0.5000005", False),
                           ("0.500002", True), ("0.4", True)):
            with self.subTest(p1=p1):
                self.write("out.txt", out_line(0, ["0.5", "0.5"], 0, 0)
                           + out_line(1, ["0.5", p1], 1, 1))
                out, err = self.run_ok("out.txt")
                self.assertEqual(parse_report(out)["correct"], 2)
                if warned:
                    self.assertRegex(err, r"^ibcc-eval: warning: .*1 line\(s\).*line 2.*\n$")
                else:
                    self.assertEqual(err, "")

    def test_crlf_output(self):
        self.write("out.txt", MIXED.replace("\n", "\r\n"))
        self.assertEqual(parse_report(self.run_ok("out.txt")[0]),
                         parse_report(self.run_ok("-", stdin=MIXED.encode())[0]))


class EmptyOutput(ToolCase):
    def test_no_test_epochs(self):
        # An empty result is reported, not scored, with or without an input file.
        self.write("in.txt", input_text(HELPS))
        for name, data, extra in (("out.txt", b"", []), ("out.txt.gz", gzip.compress(b""), []),
                                  ("out.txt", b"", ["--input", "in.txt"])):
            with self.subTest(name=name, extra=extra):
                self.write(name, data)
                out, err = self.run_ok(name, *extra)
                self.assertEqual(err, "")
                self.assertIn("no test epochs", out)
                self.assertEqual(parse_report(out).get("test epochs"), 0)
                self.assertNotIn("accuracy", out)


class SourceComparison(ToolCase):
    # (name, sources' outputs, expected correct counts, expected verdicts)
    CASES = [
        ("combination helps", HELPS, HELPS_EXPECTED,
         # best single source is source 0 with 2/4: 3/4 - 2/4 = +.25; vote 1/4: +.5
         {"best single source (source 0)": ("better", 0.25), "majority vote": ("better", 0.5)}),
        # Test epochs (known 0, 1, 2, 0):
        #   source 0: 0 1 2 1 -> 3/4;  source 1: 1 2 2 0 -> 2/4;  source 2: 2 1 0 2 -> 1/4
        #   votes: {0,1,2} tie->0 ok, {1,2,1}->1 ok, {2,2,0}->2 ok, {1,0,2} tie->0 ok = 4/4
        ("combination does not help",
         [[2, 2, 0, 1, 2, 1], [2, 2, 1, 2, 2, 0], [2, 2, 2, 1, 0, 2]],
         {"combined (ibcc)": 3, "majority vote": 4, "source 0": 3, "source 1": 2, "source 2": 1},
         {"best single source (source 0)": ("equal", 0.0), "majority vote": ("worse", -0.25)}),
    ]

    def test_comparison(self):
        self.write("out.txt", MIXED)
        for name, blocks, counts, verdicts in self.CASES:
            with self.subTest(name):
                self.write("in.txt", input_text(blocks))
                out, err = self.run_ok("out.txt", "--input", "in.txt")
                self.assertEqual(err, "")
                self.assertIn("3 sources, 6 epochs, test epochs 2..5", out)
                report = parse_report(out)
                self.assertEqual(report["compare"], counts)
                self.assertEqual(report["verdicts"].keys(), verdicts.keys())
                for label, (word, gap) in verdicts.items():
                    self.assertEqual(report["verdicts"][label][0], word, label)
                    self.assertAlmostEqual(report["verdicts"][label][1], gap, delta=PRINTED)

    def test_summary(self):
        # --summary keeps the figures and the comparison, not the two tables.
        self.write("out.txt", MIXED)
        self.write("in.txt", input_text(HELPS))
        full = parse_report(self.run_ok("out.txt", "--input", "in.txt")[0])
        short = parse_report(self.run_ok("out.txt", "--input", "in.txt", "--summary")[0])
        self.assertEqual((short["per class"], short["confusion"]), ({}, []))
        for key in ("correct", "accuracy", "macro-F1", "log loss", "Brier score", "compare", "verdicts"):
            self.assertEqual(short[key], full[key], key)
        self.assertEqual(short["compare"], HELPS_EXPECTED)

    def test_input_layout_variants(self):
        # The same records laid out in every way the input reader accepts.
        variants = {
            "runs of tabs": lambda s, e, d: in_line(s, e, d, sep="\t\t"),
            "blanks, tabs and CR at the ends": lambda s, e, d: " \t" + in_line(s, e, d)[:-1] + "\t \r\n",
            "blank lines": lambda s, e, d: in_line(s, e, d) + "\n \t\n",
            "outputs written 1.0": lambda s, e, d: in_line(s, e, f"{d}.0"),
        }
        self.write("out.txt", MIXED)
        for name, line in variants.items():
            with self.subTest(name):
                self.write("in.txt", input_text(HELPS, line))
                report = parse_report(self.run_ok("out.txt", "--input", "in.txt")[0])
                self.assertEqual(report["compare"], HELPS_EXPECTED)

    def test_majority_vote(self):
        # One epoch whose known class is the vote's expected winner, so the
        # vote scores 1/1 exactly when the tool picks that winner.
        for votes, winner in (((0, 0, 1), 0), ((2, 1, 2), 2), ((3,), 3),
                              ((1, 2, 0), 0),        # three-way tie -> lowest
                              ((2, 1), 1),           # two-way tie -> lowest, not first
                              ((3, 1, 1, 3, 0), 1),  # tie of 3 and 1; 3 comes first
                              ((3, 2, 2, 3), 2)):
            with self.subTest(votes=votes):
                self.write("out.txt", out_line(0, ["0.25"] * 4, 0, winner))
                self.write("in.txt", input_text([[v] for v in votes]))
                report = parse_report(self.run_ok("out.txt", "--input", "in.txt")[0])
                self.assertEqual(report["compare"]["majority vote"], 1)
                self.assertEqual(len(report["compare"]), len(votes) + 2)


class Compression(ToolCase):
    def test_compressed_and_standard_input(self):
        # Each way of handing over MIXED and its HELPS input gives the same
        # figures, with or without the UTF-8 byte order mark that Excel writes.
        out, inp = MIXED.encode(), input_text(HELPS).encode()
        self.write("out.txt", out)
        self.write("in.txt", inp)
        expected = parse_report(self.run_ok("out.txt", "--input", "in.txt")[0])
        self.assertEqual(expected["compare"], HELPS_EXPECTED)
        bom_out, bom_inp = BOM + out, BOM + inp
        for label, files, args, stdin in (
                ("gzip", {"out.txt.gz": gzip.compress(out), "in.txt.gz": gzip.compress(inp)},
                 ["out.txt.gz", "--input", "in.txt.gz"], b""),
                ("bzip2", {"out.txt.bz2": bz2.compress(out), "in.txt.bz2": bz2.compress(inp)},
                 ["out.txt.bz2", "--input", "in.txt.bz2"], b""),
                ("output on stdin", {}, ["-", "--input", "in.txt"], out),
                ("input on stdin", {}, ["out.txt", "--input", "-"], inp),
                ("byte order marks", {"bom_out.txt": bom_out, "bom_in.txt": bom_inp},
                 ["bom_out.txt", "--input", "bom_in.txt"], b""),
                ("byte order marks, gzip", {"out.txt.gz": gzip.compress(bom_out),
                                            "in.txt.gz": gzip.compress(bom_inp)},
                 ["out.txt.gz", "--input", "in.txt.gz"], b""),
                ("byte order marks, bzip2", {"out.txt.bz2": bz2.compress(bom_out),
                                             "in.txt.bz2": bz2.compress(bom_inp)},
                 ["out.txt.bz2", "--input", "in.txt.bz2"], b""),
                ("byte order mark, output on stdin", {}, ["-", "--input", "in.txt"], bom_out),
                ("byte order mark, input on stdin", {}, ["out.txt", "--input", "-"], bom_inp)):
            with self.subTest(label):
                for name, data in files.items():
                    self.write(name, data)
                self.assertEqual(parse_report(self.run_ok(*args, stdin=stdin)[0]), expected)


# A valid output for the input errors below: K = 2, T = 2.
SHORT = out_line(0, ["0.8", "0.2"], 0, 0) + out_line(1, ["0.3", "0.7"], 1, 1)


def records(*pairs):
    return "".join(in_line(s, e, 0) for s, e in pairs)


class Errors(ToolCase):
    # (name, files, arguments, text the one-line message must contain)
    CASES = [
        ("no arguments", {}, [], "required"),
        ("unknown option", {"out.txt": SHORT}, ["out.txt", "--bogus"], "unrecognized"),
        ("missing output", {}, ["nope.txt"], "cannot open nope.txt"),
        ("missing input", {"out.txt": SHORT}, ["out.txt", "--input", "nope.txt"],
         "cannot open nope.txt"),
        ("both on stdin", {}, ["-", "--input", "-"], "standard input"),
        ("corrupt gzip", {"out.txt.gz": b"not gzip data"}, ["out.txt.gz"], "cannot read out.txt.gz"),
        ("corrupt bzip2", {"out.txt.bz2": b"not bzip2 data"}, ["out.txt.bz2"],
         "cannot read out.txt.bz2"),
        ("too few fields", {"out.txt": SHORT + "0\t2\t1\t0\n"}, ["out.txt"],
         "out.txt:3: expected at least 5"),
        ("blank line", {"out.txt": SHORT.replace("\n", "\n\n", 1)}, ["out.txt"], "out.txt:2:"),
        ("probability not a number", {"out.txt": SHORT.replace("0.3", "0.3x")}, ["out.txt"],
         "out.txt:2: probability '0.3x' is not a number"),
        ("probability nan", {"out.txt": SHORT.replace("0.3", "nan")}, ["out.txt"],
         "out.txt:2: probability 'nan' is not a number"),
        ("probability above 1", {"out.txt": SHORT.replace("0.8", "1.5")}, ["out.txt"],
         "out.txt:1: probability '1.5' is outside [0, 1]"),
        ("negative probability", {"out.txt": SHORT.replace("0.2", "-0.2")}, ["out.txt"],
         "out.txt:1: probability '-0.2' is outside"),
        ("known class not whole", {"out.txt": SHORT[:-2] + "1.5\n"}, ["out.txt"],
         "out.txt:2: known class '1.5' is not a whole number"),
        ("known class not a number", {"out.txt": SHORT[:-2] + "one\n"}, ["out.txt"],
         "out.txt:2: known class 'one' is not a number"),
        ("known class too large", {"out.txt": SHORT[:-2] + "2\n"}, ["out.txt"],
         "out.txt:2: known class 2 is not in 0..1"),
        ("known class negative", {"out.txt": SHORT[:-2] + "-1\n"}, ["out.txt"],
         "out.txt:2: known class -1 is not in 0..1"),
        ("predicted class not integer", {"out.txt": out_line(0, ["0.5", "0.5"], "1.0", 1)},
         ["out.txt"], "out.txt:1: predicted class '1.0' is not an integer"),
        ("predicted class out of range", {"out.txt": out_line(0, ["0.5", "0.5"], 2, 1)},
         ["out.txt"], "out.txt:1: predicted class 2 is not in 0..1"),
        ("position out of order", {"out.txt": SHORT + out_line(1, ["0.5", "0.5"], 0, 0)},
         ["out.txt"], "out.txt:3: position is 1, expected 2"),
        ("first field not integer", {"out.txt": "x" + SHORT[1:]}, ["out.txt"],
         "out.txt:1: first field"),
        ("class count changes", {"out.txt": SHORT + out_line(2, ["0.2", "0.3", "0.5"], 0, 0)},
         ["out.txt"], "out.txt:3: 3 class probabilities, but line 1 has 2"),
        ("input empty", {"out.txt": SHORT, "in.txt": "\n"}, ["out.txt", "--input", "in.txt"],
         "in.txt: no records"),
        ("input too few fields", {"out.txt": SHORT, "in.txt": "0\t0\t1\t0\n"},
         ["out.txt", "--input", "in.txt"], "in.txt:1: expected at least 5"),
        ("input source not integer", {"out.txt": SHORT, "in.txt": "a" + records((0, 0))[1:]},
         ["out.txt", "--input", "in.txt"], "in.txt:1: source 'a' is not an integer"),
        ("input probability not a number",
         {"out.txt": SHORT, "in.txt": records((0, 0)).replace("0.6", "0.6.1")},
         ["out.txt", "--input", "in.txt"], "in.txt:1: probability '0.6.1' is not a number"),
        ("discrete output not whole",
         {"out.txt": SHORT, "in.txt": "0\t0\t0.5\t0.5\t0.5\t1\n"},
         ["out.txt", "--input", "in.txt"], "in.txt:1: discrete output '0.5' is not a whole number"),
        ("input starts at source 1", {"out.txt": SHORT, "in.txt": records((1, 0), (1, 1))},
         ["out.txt", "--input", "in.txt"], "in.txt:1: found source 1 epoch 0, expected source 0"),
        ("epoch skipped", {"out.txt": SHORT, "in.txt": records((0, 0), (0, 2))},
         ["out.txt", "--input", "in.txt"], "in.txt:2: found source 0 epoch 2"),
        ("source skipped", {"out.txt": SHORT, "in.txt": records((0, 0), (0, 1), (2, 0), (2, 1))},
         ["out.txt", "--input", "in.txt"], "in.txt:3: found source 2 epoch 0"),
        ("later source longer",
         {"out.txt": SHORT, "in.txt": records((0, 0), (0, 1), (1, 0), (1, 1), (1, 2))},
         ["out.txt", "--input", "in.txt"], "in.txt:5: source 1 has more epochs than source 0 (2)"),
        ("last source shorter",
         {"out.txt": SHORT, "in.txt": records((0, 0), (0, 1), (0, 2), (1, 0), (1, 1))},
         ["out.txt", "--input", "in.txt"], "source 1 has 2 epochs, but source 0 has 3"),
        ("middle source shorter",
         {"out.txt": SHORT,
          "in.txt": records((0, 0), (0, 1), (0, 2), (1, 0), (1, 1), (2, 0), (2, 1), (2, 2))},
         ["out.txt", "--input", "in.txt"], "in.txt:6: source 1 has 2 epochs, but source 0 has 3"),
        ("fewer epochs than test epochs", {"out.txt": SHORT, "in.txt": records((0, 0), (1, 0))},
         ["out.txt", "--input", "in.txt"], "1 epochs per source, fewer than the 2 test epochs"),
    ]

    def test_errors(self):
        self.assertRefusals(self.CASES)


class Help(unittest.TestCase):
    def test_help_explains_figures_and_conventions(self):
        code, out, err = run(["--help"], REPO)
        self.assertEqual((code, err), (0, ""))
        for text in ("--input", "accuracy", "macro-F1", "taken as 0 when P+R = 0", "log loss",
                     "[1e-15, 1]", "Brier score", "confusion", "lowest class index",
                     "E - T + q", ".gz", ".bz2", "standard input", "byte order mark", "no test epochs",
                     "exit status"):
            with self.subTest(text=text):
                self.assertIn(text, " ".join(out.split()))


if __name__ == "__main__":
    unittest.main()
