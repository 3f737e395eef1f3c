"""End-to-end tests of the command line, the messages and the refusals of bad
input, run against the real binaries (IBCC_BIN, SIBCC_BIN)."""

import gzip
import math
import os
import re
import struct
import sys
import unittest

# The helpers shared by the end-to-end suites live one folder up.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from program_run import (  # noqa: E402,F401  (for the files beside)
    Run as ProgramRun, become_ordinary_user, binary, for_an_ordinary_user)

STOP_STATUS = 2
DEFAULTS = (
    "Default parameter values:\n"
    "\talp0 --> \n\tinput --> ./wcOutput\n\tnu0 --> \n\toutput --> ./ibccOut\n"
    "\tskip --> 0\n\ttest-epochs --> 1\n\tunsupervised --> 0\n\tvb-itr --> 5\n"
)
# Two sources, two classes, four epochs; every class has training epochs.
GOOD = (
    "0\t0\t0.9\t0.1\t0\t0\n0\t1\t0.2\t0.8\t1\t1\n0\t2\t0.7\t0.3\t0\t0\n0\t3\t0.4\t0.6\t1\t1\n"
    "1\t0\t0.6\t0.4\t0\t0\n1\t1\t0.3\t0.7\t1\t1\n1\t2\t0.5\t0.5\t0\t0\n1\t3\t0.1\t0.9\t1\t1\n"
)


class Run(ProgramRun):
    """A run of ibcc (or the program named) in a scratch directory."""

    def after_start(self):
        return self.stderr.split("Starting IBCC...\n", 1)[1]


class CommandLine(unittest.TestCase):
    def test_listing_trace_and_start_in_order(self):
        run = Run(self, [])
        self.assertTrue(run.stderr.startswith(DEFAULTS + "\nStarting IBCC...\n"))
        run = Run(self, ["--vb", "2", "-i", "data", "--output", "x", "-unsup", "-skip", "3"],
                  files={"data": GOOD})
        self.assertTrue(run.stderr.startswith(
            DEFAULTS + "PARAM SET: vb-itr=2\nPARAM SET: input=data\nPARAM SET: output=x\n"
            "PARAM SET: unsupervised=1\nPARAM SET: skip=3\n\nStarting IBCC...\n"
            "Loading WC posteriors from data...\n"))
        self.assertEqual(run.status, 1)
        self.assertIn("Unsuperised: 1\n", run.stderr)

    def test_bad_command_lines_end_the_run(self):
        cases = [
            (["-unsup", "0", "-i", "data", "-o", "out"], STOP_STATUS, "Unknown parameter: 0\n"),
            (["stray", "-o", "out"], STOP_STATUS, "Unknown parameter: stray\n"),
            ([""], STOP_STATUS, "Unknown parameter: \n"),
            (["-x", "5"], STOP_STATUS, 'Unknown param option "x"\n'),
            (["--Input", "data"], STOP_STATUS, 'Unknown param option "Input"\n'),
            (["-i"], STOP_STATUS, 'Precondition failed: "i+1 < argc" in loadParams'),
            (["-o", "out", "-t"], STOP_STATUS, 'Precondition failed: "i+1 < argc" in loadParams'),
            (["-t", "4294967297", "-o", "out"], STOP_STATUS,
             'ERROR: test-epochs value "4294967297" is outside the range of int'),
            (["-vb", "99999999999", "-o", "out"], STOP_STATUS,
             'ERROR: vb-itr value "99999999999" is outside the range of int'),
            (["-o", "out", "-alp0", "9,1,1,9"], STOP_STATUS,
             'ERROR: alp0 value "9,1,1,9" is not a number; write the numbers separated by blanks, '
             'as in "9 1 1 9"'),
            (["-o", "out", "-nu0", "5 2;"], STOP_STATUS, 'ERROR: nu0 value "2;" is not a number'),
            (["-o", "out", "-nu0", "5\t2"], STOP_STATUS, 'ERROR: nu0 value "5\t2" is not a number'),
            (["-o", "out", "-nu0", "abc"], STOP_STATUS, 'ERROR: nu0 value "abc" is not a number'),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                run = Run(self, args, files={"data": GOOD, "wcOutput": GOOD})
                self.assertEqual(run.status, status)
                self.assertTrue(run.stderr.startswith(DEFAULTS))
                self.assertTrue(run.stderr.splitlines()[-1].startswith(message.rstrip("\n")),
                                run.stderr)
                self.assertNotIn("Starting IBCC", run.stderr)
                if "argc" in message:
                    self.assertEqual(run.stderr.splitlines()[-2],
                                     "ERROR: option %s needs a value" % args[-1])
                self.assertFalse(run.exists("out") or run.exists("ibccOut"))

    def test_skip_changes_nothing(self):
        plain = Run(self, ["-i", "data"], files={"data": GOOD})
        skipped = Run(self, ["-i", "data", "-skip", "3"], files={"data": GOOD})
        self.assertEqual(plain.after_start(), skipped.after_start())
        self.assertEqual(plain.read("ibccOut"), skipped.read("ibccOut"))


class Runs(unittest.TestCase):
    def test_defaults_read_wcoutput_and_write_ibccout(self):
        run = Run(self, [], files={"wcOutput": GOOD})
        self.assertEqual(run.status, 1)
        self.assertIn("Number of test epochs: 1\n", run.stderr)
        self.assertEqual(run.stderr.count("VB Iteration "), 5)
        self.assertEqual(len(run.read("ibccOut").splitlines()), 1)

    def test_no_iterations_keep_the_starting_posteriors(self):
        run = Run(self, ["-i", "data", "-vb", "0", "-t", "2"], files={"data": GOOD})
        # ln 0.5 is stored as a float; its exponential is written in full.
        stored = struct.unpack("f", struct.pack("f", math.log(0.5)))[0]
        half = "%.32g" % math.exp(stored)
        self.assertEqual(run.read("ibccOut"),
                         "0\t0\t%s\t%s\t0\t0\n0\t1\t%s\t%s\t0\t1\n" % ((half,) * 4))
        self.assertIn("Class probabilities: \n0: 1\t1: 1\t\n", run.stderr)
        self.assertNotIn("VB Iteration", run.stderr)

    def test_no_test_epochs_give_an_empty_output(self):
        run = Run(self, ["-i", "data", "-t", "0"], files={"data": GOOD})
        self.assertEqual(run.status, 1)
        self.assertEqual(run.read("ibccOut"), "")

    def test_compressed_and_standard_streams(self):
        plain = Run(self, ["-i", "data", "-t", "2"], files={"data": GOOD})
        expected = plain.read("ibccOut")
        zipped = Run(self, ["-i", "data.gz", "-o", "out.gz", "-t", "2"],
                     files={"data.gz": gzip.compress(GOOD.encode())})
        self.assertEqual(zipped.status, 1)
        with gzip.open(zipped.path("out.gz"), "rt") as handle:
            self.assertEqual(handle.read(), expected)
        to_stdout = Run(self, ["-i", "data", "-o", "___stdout___", "-t", "2"],
                        files={"data": GOOD})
        self.assertEqual(to_stdout.stdout, expected)

    def test_sibcc_runs_on_discrete_outputs(self):
        ibcc = Run(self, ["-i", "data", "-t", "2"], files={"data": GOOD})
        sibcc = Run(self, ["-i", "data", "-t", "2"], files={"data": GOOD}, program="SIBCC_BIN")
        self.assertEqual(sibcc.status, 1)
        self.assertEqual(sibcc.stderr.split("Loading")[0], ibcc.stderr.split("Loading")[0])
        lines = [line.split("\t") for line in sibcc.read("ibccOut").splitlines()]
        self.assertEqual([(f[0], f[1], f[4], f[5]) for f in lines],
                         [("0", "0", "0", "0"), ("0", "1", "1", "1")])
        self.assertNotEqual(sibcc.read("ibccOut"), ibcc.read("ibccOut"))


class Refusals(unittest.TestCase):
    """Malformed input: one line naming file and line, status 2, no output."""

    CASES = [
        ("empty file", "", "data:1: the input is empty"),
        ("blank line", GOOD.replace("0\t2\t0.7", "\n0\t2\t0.7"), "data:3: blank line"),
        ("trailing blank line", GOOD + "\n", "data:9: blank line"),
        ("too few fields", "0\t0\t1\t0\n", "data:1: expected at least 5 fields"),
        ("one number", "5\n", "data:1: expected at least 5 fields (source, epoch, a score, output, "
                             "class), found 1"),
        ("field count differs", GOOD.replace("0\t3\t0.4\t0.6\t1\t1", "0\t3\t0.4\t1\t1"),
         "data:4: expected 6 fields, found 5"),
        ("first source not 0", GOOD.replace("0\t", "1\t", 1),
         "data:1: the first line must belong to source 0, found source 1"),
        ("first source negative", "-1\t2\t1\t1\t1\n",
         "data:1: the first line must belong to source 0, found source -1"),
        ("huge class", "0\t0\t0.5\t0.5\t0\t2147483647\n0\t1\t0.5\t0.5\t0\t0\n",
         "data:1: true class 2147483648 of a training epoch is not a class from 0 to 1"),
        ("source skipped", re.sub("^1\t", "2\t", GOOD, flags=re.M), "data:5: source 2 follows source 0"),
        ("source blocks split", GOOD + GOOD.splitlines(True)[0],
         "data:9: source 0 follows source 1"),
        ("source too short", "\n".join(GOOD.splitlines()[:7]) + "\n",
         "data:7: source 1 has 3 records, but source 0 has 4"),
        ("source too long", GOOD + "1\t4\t0.5\t0.5\t0\t0\n",
         "data:9: source 1 has more records than source 0 (4)"),
        ("middle source too short",
         GOOD.replace("1\t3\t0.1\t0.9\t1\t1\n", "") + GOOD.replace("1\t", "2\t")[len(GOOD) // 2:],
         "data:8: source 1 has 3 records, but source 0 has 4"),
        ("class out of range", GOOD.replace("0\t1\t0.2\t0.8\t1\t1", "0\t1\t0.2\t0.8\t1\t2"),
         "data:2: true class 2 of a training epoch is not a class from 0 to 1"),
        ("negative class", GOOD.replace("0\t0\t0.9\t0.1\t0\t0", "0\t0\t0.9\t0.1\t0\t-1"),
         "data:1: true class -1 of a training epoch"),
        ("CR-only line ends", GOOD.replace("\n", "\r"),
         "data:1: carriage return inside the line; lines must end with LF or CR LF"),
        ("CR inside a field", GOOD.replace("0\t3\t0.4", "0\t3\t0.4\r"),
         "data:4: carriage return inside the line"),
        ("infinite score of a test epoch", GOOD.replace("0\t3\t0.4", "0\t3\tinf"),
         "data:4: field 3 reads as inf; a score must be a finite number, 0 or more"),
        ("score beyond float range", GOOD.replace("1\t3\t0.1\t0.9", "1\t3\t0.1\t1e39"),
         "data:8: field 4 reads as inf;"),
        ("score 1e308", GOOD.replace("1\t3\t0.1", "1\t3\t1e308"), "data:8: field 3 reads as inf;"),
        ("negative score of a test epoch", GOOD.replace("0\t3\t0.4", "0\t3\t-0.4"),
         "data:4: field 3 reads as -0.4;"),
        ("NaN score", GOOD.replace("1\t1\t0.3", "1\t1\tnan"), "data:6: field 3 reads as nan;"),
        ("class beyond int", GOOD.replace("0\t0\t0.9\t0.1\t0\t0", "0\t0\t0.9\t0.1\t0\t4294967297"),
         'data:1: field 6 ("4294967297") is a whole number outside the range of int'),
        ("source beyond int", GOOD + "4294967297\t0\t0.5\t0.5\t0\t0\n",
         'data:9: field 1 ("4294967297") is a whole number outside the range of int'),
        ("epoch beyond int", GOOD.replace("1\t3\t", "1\t-99999999999\t"),
         'data:8: field 2 ("-99999999999") is a whole number outside the range of int'),
        ("control bytes in a field beyond int", GOOD.replace("0\t1\t0.2\t0.8\t1\t1",
                                                            "0\t1\t0.2\t0.8\t1\t4294967297\x0b\x1b[2J\x7f"),
         'data:2: field 6 ("4294967297\\x0b\\x1b[2J\\x7f") is a whole number outside the range of '
         'int\n'),
        ("NUL byte inside a score", GOOD.replace("0\t2\t0.7\t", "0\t2\t0.7\0\t"),
         "data:3: NUL byte in field 3 (column 8); is this a text file?\n"),
        ("NUL byte after the last field", GOOD.replace("0\t1\t0.2\t0.8\t1\t1\n", "0\t1\t0.2\t0.8\t1\t1\0\n"),
         "data:2: NUL byte in field 6 (column 16); is this a text file?\n"),
        ("NUL byte as a field", GOOD.replace("1\t1\t0.3\t", "1\t1\t\t\0\t0.3\t"),
         "data:6: NUL byte in field 3 (column 6); is this a text file?\n"),
        ("NUL byte after leading blanks", GOOD.replace("0\t3\t", " \t\0\t3\t"),
         "data:4: NUL byte in field 1 (column 3); is this a text file?\n"),
        ("NUL bytes of a binary file", "\0\0\0\n" + GOOD,
         "data:1: NUL byte in field 1 (column 1); is this a text file?\n"),
        ("NUL byte in a line of text", GOOD.replace("1\t2\t0.5\t", "1\t2\tx\0y\t"),
         "data:7: NUL byte in field 3 (column 6); is this a text file?\n"),
    ]

    def test_malformed_inputs(self):
        for name, text, message in self.CASES:
            with self.subTest(name):
                run = Run(self, ["-i", "data", "-o", "out"], files={"data": text})
                self.assertEqual(run.status, STOP_STATUS, run.stderr)
                # A message ending in a line end must be the whole last line.
                last = run.stderr.splitlines(True)[-1]
                self.assertEqual(last[:len(message)], message)
                self.assertFalse(run.exists("out"))

    def test_other_stops_write_no_output(self):
        cases = [
            ("missing input", ["-i", "nothing"], GOOD, STOP_STATUS,
             'ERROR: the input file nothing does not exist\n'
             'Precondition failed: "Utils::fileExists(fname)" in IBCC (ibcc:9)'),
            ("directory input", ["-i", "."], GOOD, STOP_STATUS,
             "ERROR: . is a folder, not a regular file\nERROR: Failed to find file at ."),
            ("test epochs too many", ["-i", "data", "-t", "5"], GOOD, STOP_STATUS,
             "ERROR: test-epochs is 5, but it must be a whole number from 0 to 4"),
            ("test epochs negative", ["-i", "data", "-t", "-1"], GOOD, STOP_STATUS,
             "ERROR: test-epochs is -1"),
            ("corrupt gzip", ["-i", "data.gz"], b"\x1f\x8b\x08\x00garbage", STOP_STATUS,
             "ERROR: Failed to read data.gz: the decompression command failed"),
            ("truncated gzip", ["-i", "data.gz"],
             gzip.compress((GOOD * 1).encode())[:40], STOP_STATUS,
             "ERROR: Failed to read data.gz: the decompression command failed"),
            ("far more outputs than memory allows", ["-i", "data"],
             "0\t0\t" + "0.5\t" * 1000000 + "0\t0\n", STOP_STATUS,
             "ERROR: the model for data (1000000 outputs) needs about"),
            ("output directory missing", ["-i", "data", "-o", "no/such/out"], GOOD, STOP_STATUS,
             "ERROR:Failed to open file at no/such/out"),
            ("compressed output directory missing", ["-i", "data", "-o", "no/out.gz"], GOOD,
             STOP_STATUS, "ERROR:Failed to open file at no/out.gz"),
        ]
        for name, args, text, status, message in cases:
            with self.subTest(name):
                input_name = "data.gz" if "data.gz" in args else "data"
                run = Run(self, args + ["-o", "out"] if "-o" not in args else args,
                          files={input_name: text})
                self.assertEqual(run.status, status, run.stderr)
                tail = "\n".join(run.stderr.splitlines()[-(message.count("\n") + 1):])
                self.assertEqual(tail[:len(message)], message)
                if "-o" not in args:
                    self.assertFalse(run.exists("out"))

    def test_epoch_out_of_order_names_line_and_epochs(self):
        header = "source\tepoch\tscore0\tscore1\toutput\tclass\n"
        cases = [
            (GOOD.replace("0\t2\t", "0\t5\t"), "data:3: expected epoch 2 of source 0, found epoch 5"),
            (GOOD.replace("1\t1\t", "1\t2\t"), "data:6: expected epoch 1 of source 1, found epoch 2"),
            (GOOD.replace("0\t0\t", "0\t1\t", 1),
             "data:1: expected epoch 0 of source 0, found epoch 1; is line 1 a header? "
             "The input has no header line"),
            (header + GOOD, "data:2: expected epoch 1 of source 0, found epoch 0; is line 1 a header? "
                            "The input has no header line"),
        ]
        for text, message in cases:
            with self.subTest(message):
                run = Run(self, ["-i", "data", "-o", "out"], files={"data": text})
                self.assertEqual(run.status, STOP_STATUS, run.stderr)
                self.assertEqual(run.stderr.splitlines()[-2:], [
                    message, 'Precondition failed: "(int)data_[src].size() == '
                             'atoi(v[1].c_str())+1" in matrixFromFile (ibcc:462)'])
                self.assertFalse(run.exists("out"))

    def test_text_where_a_number_belongs_is_pointed_out_once(self):
        words = GOOD.replace("0\t1\t0.2\t0.8\t1\t1", "0\t1\t0.2\t0.8\t1\tcat").replace(
            "1\t1\t0.3\t0.7\t1\t1", "1\t1\t0.3\tdog\t1\tcat")
        run = Run(self, ["-i", "data", "-o", "out", "-nu0", "1"], files={"data": words})
        self.assertEqual(run.status, 1, run.stderr)
        warnings = [line for line in run.stderr.splitlines() if line.startswith("WARNING")]
        self.assertEqual(warnings, ['WARNING: data:2: field 6 ("cat") is not a number; it reads as 0'])
        # The reading itself is unchanged: the word is class 0.
        plain = Run(self, ["-i", "data", "-o", "out", "-nu0", "1"],
                    files={"data": words.replace("cat", "0").replace("dog", "0")})
        self.assertEqual(run.read("out"), plain.read("out"))

    def test_control_bytes_in_a_word_are_escaped(self):
        words = GOOD.replace("0\t1\t0.2\t0.8\t1\t1", "0\t1\t0.2\t0.8\t1\tc\x1b[2J\x0c\x7fat")
        run = Run(self, ["-i", "data", "-o", "out", "-nu0", "1"], files={"data": words})
        self.assertEqual(run.status, 1, run.stderr)
        warnings = [line for line in run.stderr.splitlines(True) if line.startswith("WARNING")]
        self.assertEqual(warnings, ['WARNING: data:2: field 6 ("c\\x1b[2J\\x0c\\x7fat") is not a '
                                    'number; it reads as 0\n'])

    def test_class_beyond_float_precision_is_pointed_out(self):
        text = GOOD.replace("0\t3\t0.4\t0.6\t1\t1", "0\t3\t0.4\t0.6\t1\t16777217")
        run = Run(self, ["-i", "data", "-o", "out"], files={"data": text})
        self.assertEqual(run.status, 1, run.stderr)
        self.assertIn("WARNING: data:4: class 16777217 cannot be held exactly in a 32-bit float; "
                      "it reads as 16777216\n", run.stderr)
        self.assertTrue(run.read("out").endswith("\t16777216\n"))

    def test_line_without_end_is_refused_not_buffered_whole(self):
        run = Run(self, ["-i", "data", "-o", "out"],
                  files={"data": GOOD + "x" * ((64 << 20) + 1)})
        self.assertEqual(run.status, STOP_STATUS)
        self.assertEqual(run.stderr.splitlines()[-1],
                         "data:9: line longer than 64 MiB; is this a text file of records, one per line?")
        self.assertFalse(run.exists("out"))

    def test_discrete_outputs_checked_for_sibcc_only(self):
        bad = GOOD.replace("1\t2\t0.5\t0.5\t0\t0", "1\t2\t0.5\t0.5\t1.5\t0")
        for text, message in [
            (bad, "data:7: discrete output 1.5 is not a whole number from 0 to 1"),
            (GOOD.replace("0\t3\t0.4\t0.6\t1\t1", "0\t3\t0.4\t0.6\t2\t1"),
             "data:4: discrete output 2 is not a whole number from 0 to 1"),
        ]:
            with self.subTest(message):
                run = Run(self, ["-i", "data", "-o", "out"], files={"data": text},
                          program="SIBCC_BIN")
                self.assertEqual(run.status, STOP_STATUS)
                self.assertEqual(run.stderr.splitlines()[-1], message)
                self.assertFalse(run.exists("out"))
        self.assertEqual(Run(self, ["-i", "data"], files={"data": bad}).status, 1)


class WideLines(unittest.TestCase):
    """Lines with hundreds of fields take the loader's general path; the
    one-pass reader must never write past its buffers on them."""

    @staticmethod
    def line(epoch, noScores, cls=0):
        return "\t".join(["0", str(epoch)] + ["0.5"] * noScores + ["0", str(cls)]) + "\n"

    def test_wide_lines(self):
        cases = [
            # (scores on line 1, scores on line 2, expected last line of stderr or None)
            (300, 300, None),
            (252, 252, None),
            (251, 253, "data:2: expected 255 fields, found 257"),
            (252, 253, "data:2: expected 256 fields, found 257"),
            (300, 301, "data:2: expected 304 fields, found 305"),
            (300, 299, "data:2: expected 304 fields, found 303"),
        ]
        for first, second, message in cases:
            for program in ("IBCC_BIN", "SIBCC_BIN"):
                with self.subTest(first=first, second=second, program=program):
                    text = self.line(0, first) + self.line(1, second, 1)
                    run = Run(self, ["-i", "data", "-o", "out", "-nu0", "1", "-alp0", "1"],
                              files={"data": text}, program=program)
                    if message is None:
                        self.assertEqual(run.status, 1, run.stderr[-2000:])
                        fields = run.read("out").rstrip("\n").split("\t")
                        self.assertEqual(len(fields), first + 4)
                    else:
                        self.assertEqual(run.status, STOP_STATUS, run.stderr[-2000:])
                        self.assertEqual(run.stderr.splitlines()[-1], message)
                        self.assertFalse(run.exists("out"))


class PriorOptions(unittest.TestCase):
    def test_hostile_prior_values(self):
        cases = [
            # Blanks are trimmed away: the default prior is used.
            (["-nu0", "   "], 1, None),
            (["-nu0", "0"], 1, None),
            (["-nu0", "-1"], STOP_STATUS, 'Precondition failed: "x > 0" in digamma'),
            (["-alp0", "-2"], STOP_STATUS, 'Precondition failed: "x > 0" in digamma'),
            (["-nu0", "1 2 3"], STOP_STATUS,
             'Precondition failed: "iniVals.size() == noClasses_" in initNu0 (ibcc:57)'),
            (["-alp0", "1 2 3"], STOP_STATUS,
             'Precondition failed: "iniVals.size() == (noOutputs_*noClasses_)" in initAlpha0'),
            # A digamma of about -1/x that no float holds: refused before the input is read.
            (["-alp0", "1e-40 1 1 1e-40"], STOP_STATUS, 'ERROR: alp0 value "1e-40" is too small a '
             "pseudo-count: its expected logarithm is beyond the range of a 32-bit float; give 3e-39 or more"),
            (["-nu0", "2e-39"], STOP_STATUS, 'ERROR: nu0 value "2e-39" is too small a pseudo-count'),
            (["-nu0", "3e-39", "-alp0", "3e-39 1 1 3e-39"], 1, None),
            # Beyond a float the other way, or no number of any size.
            (["-nu0", "1e300"], STOP_STATUS, 'ERROR: nu0 value "1e300" is too large a pseudo-count: it is beyond '
             "the range of a 32-bit float; give 3.4e38 or less"),
            (["-alp0", "2 1 1e39 2"], STOP_STATUS, 'ERROR: alp0 value "1e39" is too large a pseudo-count'),
            (["-nu0", "inf"], STOP_STATUS,
             'ERROR: nu0 value "inf" is not a finite number; give a pseudo-count of 3.4e38 or less'),
            (["-nu0", "3.4e38", "-alp0", "3.4e38"], 1, None),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                run = Run(self, ["-i", "data", "-o", "out"] + args, files={"data": GOOD})
                self.assertEqual(run.status, status, run.stderr)
                if message is None:
                    self.assertNotIn("nan", run.read("out"))
                else:
                    self.assertEqual(run.stderr.splitlines()[-1][:len(message)], message)
                    self.assertFalse(run.exists("out"))
                    if message.startswith("ERROR:"):
                        self.assertNotIn("Loading WC posteriors", run.stderr)

    def test_pseudo_count_that_is_not_positive_is_explained_before_the_stop(self):
        only_class_0 = GOOD.replace("\t1\n", "\t0\n")
        cases = [
            (["-t", "0", "-nu0", "0"], only_class_0,
             "ERROR: the pseudo-count of class 1 is 0: it has no prior and gained no count from the "
             "data; give a prior with -nu0, for example -nu0 1"),
            # A class label written as text reads as class 0: class 1 has no
            # training epoch, so no default prior, and loses all weight.
            (["-t", "1"], GOOD.replace("\t1\n", "\tcat\n"),
             "ERROR: the pseudo-count of class 1 is 0: it has no prior and gained no count from the "
             "data; give a prior with -nu0, for example -nu0 1"),
            (["-nu0", "-1"], GOOD,
             "ERROR: the pseudo-count of class 0 is not a number: a prior value is negative; give a "
             "prior with -nu0, for example -nu0 1"),
            (["-alp0", "1 1 0 1", "-t", "0", "-nu0", "1"], only_class_0,
             "ERROR: the pseudo-count of source 0, class 1, output 0 is 0: it has no prior and gained "
             "no count from the data; give a prior with -alp0, for example -alp0 1"),
        ]
        for args, text, message in cases:
            with self.subTest(args=args):
                run = Run(self, ["-i", "data", "-o", "out"] + args, files={"data": text})
                self.assertEqual(run.status, STOP_STATUS, run.stderr)
                self.assertEqual(run.stderr.splitlines()[-2:], [
                    message, 'Precondition failed: "x > 0" in digamma (include/distributions:14)'])
                self.assertFalse(run.exists("out"))

    def test_degenerate_runs_are_pointed_out(self):
        warning_alike = ("WARNING: no epoch has a known class and the priors treat every class "
                         "alike, so nothing can tell the classes apart")
        warning_rows = ("WARNING: every test epoch got the same class probabilities; the sources "
                        "carry nothing that tells the test epochs apart")
        cases = [
            (["-t", "4", "-nu0", "1"], warning_alike),
            (["-unsup", "-nu0", "1", "-alp0", "1"], warning_alike),
            (["-t", "2", "-vb", "0"], warning_rows),
            (["-t", "4", "-nu0", "1", "-alp0", "2 1 1 2"], None),
            (["-t", "2"], None),
            (["-unsup", "-nu0", "1"], None),
        ]
        for args, warning in cases:
            with self.subTest(args=args):
                run = Run(self, ["-i", "data", "-o", "out"] + args, files={"data": GOOD})
                self.assertEqual(run.status, 1, run.stderr)
                warnings = [line for line in run.stderr.splitlines() if line.startswith("WARNING")]
                self.assertEqual([w[:len(warning)] for w in warnings], [warning] if warning else [])
                # The output stays as it is, and the run still ends as a complete run.
                self.assertTrue(run.stderr.endswith("Saving test epochs to: out\n"))
                rows = {tuple(line.split("\t")[2:4]) for line in run.read("out").splitlines()}
                if warning:
                    self.assertEqual(len(rows), 1)

    def test_blank_prior_equals_default(self):
        blank = Run(self, ["-i", "data", "-nu0", " \t "], files={"data": GOOD})
        default = Run(self, ["-i", "data"], files={"data": GOOD})
        self.assertEqual(blank.read("ibccOut"), default.read("ibccOut"))


if __name__ == "__main__":
    unittest.main()
