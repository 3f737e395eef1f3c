"""What ibcc-labels refuses or points out before a plausible wrong result:
outputs that would overwrite each other, priors the model cannot hold, a
model beyond memory, runs whose classes or items nothing tells apart; and the
inputs it reads besides plain files."""

import itertools
import os
import subprocess
import tempfile
import unittest

from test_labels import ARITHMETICS, INPUT_ERROR, Run
from program_run import binary  # noqa: E402  (its folder is on the path once test_labels is)

ANSWERS = "item,worker,label\ni1,a,x\ni1,b,y\ni2,a,x\ni2,b,x\n"


class Outputs(unittest.TestCase):
    def test_two_outputs_in_one_file_are_refused(self):
        cases = [
            (["-o", "o.csv", "--sources", "o.csv"], "-o and --sources both write to o.csv"),
            (["-o", "o.csv", "--confusion", "./o.csv"], "-o and --confusion both write to ./o.csv"),
            (["--confusion", "c.csv", "--sources", "./c.csv"], "--confusion and --sources both write to ./c.csv"),
            (["-o", "-", "--sources", "/dev/stdout"], "-o and --sources both write to /dev/stdout"),
            (["--confusion", "-"], "-o and --confusion both write to standard output"),
            (["--sources", "r.html", "--report", "./r.html"], "--sources and --report both write to ./r.html"),
        ]
        for args, cause in cases:
            with self.subTest(args=args):
                run = Run(self, ["d.csv"] + args, {"d.csv": ANSWERS, "c.csv": "previous\n"})
                self.assertEqual(run.status, INPUT_ERROR, run.stderr)
                self.assertEqual(run.stderr, "ibcc-labels: " + cause + "; give each output a file of its own\n")
                self.assertEqual(run.read("c.csv"), "previous\n")
                self.assertFalse(run.exists("o.csv"))
        run = Run(self, ["d.csv", "-o", "/dev/null", "--sources", "/dev/null", "--confusion", "/dev/null",
                         "--report", "/dev/null"],
                  {"d.csv": ANSWERS})
        self.assertEqual(run.status, 0, run.stderr)

    def test_messages_name_the_standard_streams(self):
        cases = [
            # (arguments, standard input is the answers file, last line of standard error)
            (["d.csv"], False, "ibcc-labels: failed to write standard output; it was left as it was"),
            (["-", "-o", "d.csv"], True, "ERROR: the output d.csv is the same file as the input standard "
                                         "input; refusing to overwrite the input"),
            (["-", "--gold", "-"], True, "ibcc-labels: --gold -: standard input is already the answers' "
                                         "input; give the gold classes as a file (see ibcc-labels --help)"),
        ]
        for args, from_file, line in cases:
            with self.subTest(args=args):
                with tempfile.TemporaryDirectory() as folder:
                    path = os.path.join(folder, "d.csv")
                    with open(path, "w") as handle:
                        handle.write(ANSWERS)
                    with open(path) as stdin, open("/dev/full", "w") as full:
                        done = subprocess.run([binary("LABELS_BIN")] + args, cwd=folder, timeout=60,
                                              stdin=stdin if from_file else subprocess.DEVNULL,
                                              stdout=full if args == ["d.csv"] else subprocess.PIPE,
                                              stderr=subprocess.PIPE)
                    self.assertNotEqual(done.returncode, 0)
                    self.assertEqual(done.stderr.decode().splitlines()[-1], line)
                    with open(path) as handle:
                        self.assertEqual(handle.read(), ANSWERS)


class Priors(unittest.TestCase):
    def test_a_pseudo_count_beyond_a_float_is_refused(self):
        too_small = ("is too small a pseudo-count: its expected logarithm is beyond the range of a 32-bit float; "
                     "give 3e-39 or more")
        cases = [
            ("--confusion-prior", "1e-40,1", '"1e-40" ' + too_small),
            ("--class-prior", "2e-39", '"2e-39" ' + too_small),
            ("--class-prior", "1e300", '"1e300" is too large a pseudo-count: it is beyond the range of a 32-bit '
                                       "float; give 3.4e38 or less"),
            ("--confusion-prior", "2,1e39", '"1e39" is too large a pseudo-count: it is beyond the range of a '
                                            "32-bit float; give 3.4e38 or less"),
            ("--class-prior", "inf", '"inf" is not a finite number; give a pseudo-count of 3.4e38 or less'),
        ]
        for option, value, cause in cases:
            with self.subTest(option=option, value=value):
                run = Run(self, ["d.csv", option, value], {"d.csv": ANSWERS})
                self.assertEqual(run.status, INPUT_ERROR)
                self.assertEqual(run.stderr, "ibcc-labels: %s: %s (see ibcc-labels --help)\n" % (option, cause))
        run = Run(self, ["d.csv", "--confusion-prior", "3e-39,1", "--class-prior", "3e-39", "--iterations", "2"],
                  {"d.csv": ANSWERS})
        self.assertEqual(run.status, 0, run.stderr)
        run = Run(self, ["d.csv", "--confusion-prior", "3.4e38,1", "--class-prior", "3.4e38", "--iterations", "2"],
                  {"d.csv": ANSWERS})
        self.assertEqual(run.status, 0, run.stderr)


class FitChoices(unittest.TestCase):
    def test_choices_that_cannot_run_are_refused(self):
        ibcc = "needs the exact arithmetic; the ibcc arithmetic keeps ibcc's start, steps and priors"
        cases = [
            (["--arithmetic", "ibcc", "--start", "vote"], "--start: vote " + ibcc),
            (["--arithmetic", "ibcc", "--acceleration", "squarem"], "--acceleration: squarem " + ibcc),
            (["--arithmetic", "ibcc", "--confusion-prior", "pooled"], "--confusion-prior: pooled " + ibcc),
            (["--start", "random"], '--start: "random" is not one of vote and uniform'),
            (["--acceleration", ""], '--acceleration: "" is not one of squarem and none'),
            (["--confusion-prior", "pooled,2"], "--confusion-prior: pooled is the whole prior; give it alone"),
            (["--calibrate"], "--calibrate fits its temperature on items of known class: give them with --gold"),
        ]
        for args, cause in cases:
            with self.subTest(args=args):
                run = Run(self, ["d.csv"] + args, {"d.csv": ANSWERS})
                self.assertEqual(run.status, INPUT_ERROR)
                self.assertEqual(run.stderr, "ibcc-labels: " + cause + " (see ibcc-labels --help)\n")

    def test_calibration_is_reported_with_gold(self):
        files = {"d.csv": ANSWERS, "g.csv": "item,class\ni1,x\n"}
        run = Run(self, ["d.csv", "--gold", "g.csv", "-o", "p.csv"], files)
        self.assertEqual(run.status, 0, run.stderr)
        self.assertRegex(run.stderr, r"ibcc-labels: the 1 gold items, judged from their answers alone: "
                                     r"mean confidence \S+, accuracy \S+\n")
        self.assertNotIn("calibrated", run.stderr)
        calibrated = Run(self, ["d.csv", "--gold", "g.csv", "-o", "p.csv", "--calibrate"], files)
        self.assertEqual(calibrated.status, 0, calibrated.stderr)
        self.assertRegex(calibrated.stderr, r"ibcc-labels: calibrated by temperature \S+: mean confidence \S+ on "
                                            r"the gold items\n")
        # One gold item is few, which a warning says, quiet or not.
        few = ("ibcc-labels: warning: --calibrate: the temperature is fitted on 1 item of known class, fewer than 30, "
               "and is held nearer 1 than they alone would put it\n")
        self.assertIn(few, calibrated.stderr)
        quiet = Run(self, ["d.csv", "--gold", "g.csv", "-o", "p.csv", "--calibrate", "-q"], files)
        self.assertIn(few, quiet.stderr)
        self.assertNotIn("calibrated by", quiet.stderr)
        # The labels stay.
        self.assertEqual([row[3] for row in run.rows("p.csv")], [row[3] for row in calibrated.rows("p.csv")])


class Counts(unittest.TestCase):
    def test_a_count_beyond_its_type_is_too_large(self):
        cases = [
            (["--iterations", "2147483648"], '--iterations: "2147483648" is too large; give at most 2147483647'),
            (["--report-workers", "1e10"], '--report-workers: "1e10" is too large; give at most 2147483647'),
            # The largest count of 64 bits that a double holds.
            (["--review", "18446744073709551615"],
             '--review: "18446744073709551615" is too large; give at most 18446744073709549568'),
        ]
        for args, cause in cases:
            with self.subTest(args=args):
                run = Run(self, ["d.csv"] + args, {"d.csv": ANSWERS})
                self.assertEqual(run.status, INPUT_ERROR)
                self.assertEqual(run.stderr, "ibcc-labels: " + cause + " (see ibcc-labels --help)\n")
        # Beyond an int, a count of items to review still fits: every item is listed.
        run = Run(self, ["d.csv", "--review", "2147483648", "-o", "/dev/null"], {"d.csv": ANSWERS})
        self.assertEqual(run.status, 0, run.stderr)
        self.assertIn("ibcc-labels: the 2 least certain items", run.stderr)

    def test_classes_or_items_alike_are_pointed_out(self):
        alike = ("ibcc-labels: warning: no item has a known class and the priors treat every class alike, "
                 "so nothing tells the classes apart: every item gets the same probability for each "
                 "class; give --confusion-prior a larger diagonal than the rest (such as 2,1), --start vote, or --gold")
        same_items = ("ibcc-labels: warning: every item got the same class probabilities: the answers "
                      "carry nothing that tells the items apart")
        twins = "item,worker,label\ni1,a,x\ni1,b,y\ni2,a,x\ni2,b,y\n"
        cases = [
            ("flat confusion prior", ANSWERS, ["--confusion-prior", "1,1", "--start", "uniform"], alike),
            ("flat matrix", ANSWERS, ["--confusion-prior", "3,3,3,3", "--start", "uniform"], alike),
            # The votes tell the classes apart where the priors do not (run
            # short of the fixed point, where these two items end alike).
            ("flat prior, vote start", ANSWERS, ["--confusion-prior", "1,1", "--start", "vote", "--tolerance", "1e-6"],
             None),
            ("items answered alike", twins, [], same_items),
            ("told apart", ANSWERS, [], None),
            ("gold breaks the symmetry", ANSWERS, ["--confusion-prior", "1,1", "--gold", "g.csv"], None),
        ]
        for (name, answers, args, warning), arithmetic in itertools.product(cases, ARITHMETICS):
            with self.subTest(name, arithmetic=arithmetic):
                if arithmetic == "ibcc" and "vote" in args:
                    continue  # refused there: ibcc's start
                run = Run(self, ["d.csv", "--arithmetic", arithmetic] + args,
                          {"d.csv": answers, "g.csv": "item,class\ni1,x\n"})
                self.assertEqual(run.status, 0, run.stderr)
                # A few answers are a weak consensus too, which a warning of its own says.
                warnings = [line for line in run.stderr.splitlines()
                            if "warning" in line and "consensus is weak" not in line]
                self.assertEqual(warnings, [warning] if warning else [])


class ModelSize(unittest.TestCase):
    def test_a_model_beyond_memory_is_refused_before_it_is_built(self):
        # 60,000 classes: the confusion arrays alone would take over 100 GB.
        answers = "item,worker,label\n" + "".join("i%d,w%d,c%d\n" % (n // 2, n % 2, n) for n in range(60000))
        for arithmetic in ARITHMETICS:
            with self.subTest(arithmetic=arithmetic):
                run = Run(self, ["d.csv", "--arithmetic", arithmetic], {"d.csv": answers})
                self.assertEqual(run.status, INPUT_ERROR)
                self.assertRegex(run.stderr, r"^ibcc-labels: the model for 60000 classes, 2 sources and 60000 "
                                             r"answers needs about \d+ MB, more than the \d+ MB of memory this "
                                             r"process may use\n$")

    def test_more_classes_than_a_label_holds_are_refused(self):
        answers = "item,worker,label\n" + "".join("i%d,w%d,c%d\n" % (n // 2, n % 2, n) for n in range(70000))
        run = Run(self, ["d.csv"], {"d.csv": answers})
        self.assertEqual((run.status, run.stderr), (INPUT_ERROR, "d.csv:65537: more than 65535 different labels; "
                                                                "a run takes at most that many classes\n"))


class Streams(unittest.TestCase):
    def test_pipes_and_fifos_are_read(self):
        reference = Run(self, ["d.csv", "--iterations", "3"], {"d.csv": ANSWERS})
        self.assertEqual(reference.status, 0, reference.stderr)
        with tempfile.TemporaryDirectory() as folder:
            fifo = os.path.join(folder, "answers")
            os.mkfifo(fifo)
            run = subprocess.Popen([binary("LABELS_BIN"), fifo, "--iterations", "3"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            with open(fifo, "w") as writer:
                writer.write(ANSWERS)
            out, err = run.communicate(timeout=60)
            self.assertEqual(run.returncode, 0, err)
            self.assertEqual(out.decode(), reference.stdout)
            # A descriptor handed down, as the shell's <(...) does.
            read_end, write_end = os.pipe()
            os.write(write_end, ANSWERS.encode())
            os.close(write_end)
            done = subprocess.run([binary("LABELS_BIN"), "/dev/fd/%d" % read_end, "--iterations", "3"],
                                  pass_fds=(read_end,), capture_output=True, timeout=60)
            os.close(read_end)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout.decode(), reference.stdout)
        run = Run(self, ["."])
        self.assertEqual(run.status, INPUT_ERROR)
        self.assertEqual(run.stderr, "ERROR: . is a folder, not a regular file\nERROR: Failed to find file at .\n")


if __name__ == "__main__":
    unittest.main()
