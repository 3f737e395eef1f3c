"""The progress line of ibcc-labels: on standard error when it is a terminal
(a pseudo-terminal here) or with --progress, never with --quiet, and the
outputs the same either way."""

import os
import pathlib
import pty
import re
import subprocess
import tempfile
import termios
import unittest

from test_labels import ARITHMETICS, csv_text
from test_report import CROWD, crowd_files

# A state of the line: a carriage return, then the state, with no line end;
# the line ends at the last state.
PROGRESS = re.compile(r"(?:\r[^\r\n]*)+\n")
READ_STATE = re.compile(r"\ribcc-labels: read (\d+) answers, \d+\.\d s *(?=[\r\n])")
ITERATION_STATE = re.compile(r"\ribcc-labels: iteration (\d+), change ([^,]+), \d+\.\d s *(?=[\r\n])")
OUTPUTS = ["-o", "p.csv", "--sources", "s.csv", "--confusion", "c.csv", "--report", "r.html"]


def run_labels(case, args, files, terminal):
    """The run's status, standard error and output files, with standard
    error on a pseudo-terminal or a pipe."""
    folder = pathlib.Path(case.enterContext(tempfile.TemporaryDirectory()))
    for name, content in files.items():
        (folder / name).write_text(content)
    command = [os.path.abspath(os.environ["LABELS_BIN"])] + args
    with open(folder / "stdout", "wb") as stdout:
        if not terminal:
            done = subprocess.run(command, cwd=folder, stdout=stdout, stderr=subprocess.PIPE, timeout=300)
            status, stderr = done.returncode, done.stderr
        else:
            leader, follower = pty.openpty()
            # The bytes as written: no line end turned into CR LF.
            attributes = termios.tcgetattr(follower)
            attributes[1] &= ~termios.OPOST
            termios.tcsetattr(follower, termios.TCSANOW, attributes)
            child = subprocess.Popen(command, cwd=folder, stdout=stdout, stderr=follower)
            os.close(follower)
            stderr = b""
            while True:
                try:
                    chunk = os.read(leader, 65536)
                except OSError:  # the child closed its end
                    break
                if not chunk:
                    break
                stderr += chunk
            os.close(leader)
            status = child.wait(timeout=300)
    outputs = {path.name: path.read_bytes() for path in folder.iterdir() if path.name not in files}
    return status, stderr.decode(), outputs


class ProgressLine(unittest.TestCase):
    def test_where_the_line_shows_and_what_stays_the_same(self):
        files = crowd_files()
        answers = len((CROWD / "answers.csv").read_text().splitlines()) - 1
        cases = [
            # arguments, standard error on a terminal, the line shown
            ([], True, True),
            ([], False, False),
            (["--progress"], False, True),
            (["--quiet"], True, False),
        ]
        for fit, arithmetic in [(["--gold", "gold.csv"], "exact"), (["--iterations", "5"], "ibcc")]:
            args = ["answers.csv"] + fit + OUTPUTS + ["--arithmetic", arithmetic]
            _, plain_stderr, plain_outputs = run_labels(self, args, files, terminal=False)
            for extra, terminal, shown in cases:
                with self.subTest(fit=fit, extra=extra, terminal=terminal):
                    status, stderr, outputs = run_labels(self, args + extra, files, terminal)
                    self.assertEqual(status, 0, stderr)
                    self.assertEqual(outputs, plain_outputs)
                    lines = PROGRESS.findall(stderr)
                    if not shown:
                        self.assertNotIn("\r", stderr)
                        continue
                    # A line while reading, another while iterating.
                    self.assertEqual(len(lines), 2, stderr)
                    read = READ_STATE.findall(lines[0])
                    self.assertEqual(read[-1], str(answers))
                    iterations = ITERATION_STATE.findall(lines[1])
                    ran = re.search(r"(?:after|ran) (\d+) iterations", stderr).group(1)
                    self.assertEqual(iterations[-1][0], ran)
                    self.assertEqual(PROGRESS.sub("", stderr), plain_stderr)

    def test_quiet_keeps_warnings_errors_and_the_review(self):
        noise = csv_text([["item", "source", "label"]] + [["i%d" % i, "w%d" % w, "xyz"[(i * w * 7 + w) % 3]]
                                                           for i in range(60) for w in range(4)])
        status, stderr, _ = run_labels(self, ["d.csv", "--quiet", "--review", "2", "-o", "p.csv"], {"d.csv": noise},
                                       terminal=True)
        self.assertEqual(status, 0, stderr)
        lines = stderr.splitlines()
        self.assertTrue(lines, stderr)
        review = lines.index("ibcc-labels: the 2 least certain items (item,predicted,confidence,entropy in bits):")
        self.assertEqual(len(lines), review + 3 + sum("warning:" in line for line in lines), stderr)
        self.assertTrue(all("warning:" in line for line in lines[review + 3:]), stderr)
        status, stderr, _ = run_labels(self, ["d.csv", "--quiet", "--gold", "missing.csv"], {"d.csv": noise},
                                       terminal=True)
        self.assertEqual(status, 2)
        self.assertIn("missing.csv", stderr)
        self.assertNotIn("\r", stderr)

    def test_a_fault_while_reading_starts_a_line_of_its_own(self):
        # More answers than the readers count at a time, so that the line has a state to show.
        no_answers = 20000
        rows = [["item", "worker", "label"]] + [["i%d" % i, "w%d" % (i % 5), "ab"[i % 2]] for i in range(no_answers)]
        rows.append(["", "w1", "a"])
        files = {"d.csv": csv_text(rows)}
        status, stderr, _ = run_labels(self, ["d.csv", "--progress"], files, terminal=False)
        self.assertEqual(status, 2)
        self.assertRegex(stderr, r"^\ribcc-labels: read \d+ answers[^\n]*\nd\.csv:%d: empty item id\n$" % (no_answers + 2))
        self.assertEqual(run_labels(self, ["d.csv"], files, terminal=False)[1], PROGRESS.sub("", stderr))

    def test_progress_and_quiet_together_are_refused(self):
        status, stderr, _ = run_labels(self, ["d.csv", "--progress", "--quiet"], {}, terminal=False)
        self.assertEqual(status, 2)
        self.assertIn("--progress and --quiet", stderr)


if __name__ == "__main__":
    unittest.main()
