"""A plain file large enough to be read in parts at once gives the same bytes
as reading it line by line: accepted files the same output, refused ones the
same message naming the same line. The file is split into an even number of
parts, each ending at the first line end after its share of the bytes, so two
parts always meet after the middle byte, which the cases place inside a
source, at the start of a source, and next to faulty lines."""

import os
import subprocess
import tempfile
import unittest

from test_cli import binary

CLASSES = 3
TEST_EPOCHS = 500


def make_lines(sources, epochs):
    lines = []
    for s in range(sources):
        for e in range(epochs):
            scores = [((s * 7 + e * 13 + c * 5) % 17) / 16.0 for c in range(CLASSES)]
            if (s + e) % 11 == 0:
                scores = [0.0] * CLASSES  # the source abstains
            label = (e * 5 + 1) % CLASSES
            lines.append("%d\t%d\t%s\t%d\t%d" % (s, e, "\t".join("%.6g" % x for x in scores), label,
                                                 label))
    return lines


def place_middle(lines, index, inside):
    """Pads line 1 or the last line with trailing blanks (which the reading
    trims) so that the middle byte of the file falls on the line end of
    lines[index], or inside lines[index] when `inside`."""
    starts = [0]
    for line in lines:
        starts.append(starts[-1] + len(line) + 1)
    total = starts[-1]
    target = starts[index] + len(lines[index]) // 2 if inside else starts[index + 1] - 1
    shift = target - total // 2
    if shift > 0:
        lines[-1] += " " * (2 * shift)
    elif shift < 0:
        lines[0] += " " * (-2 * shift)


def negative_score(line):
    fields = line.split("\t")
    fields[2] = "-0.25"
    return "\t".join(fields)


def other_source(line):
    fields = line.split("\t")
    fields[0] = str(int(fields[0]) + 2)
    return "\t".join(fields)


# (name, sources, epochs, line index of the middle, middle inside that line,
#  changes {line index: function}, the 1-based line a refusal names or None)
CASES = [
    ("middle inside a source's line", 3, 16000, 24000, True, {}, None),
    ("middle at the end of a source", 4, 12000, 23999, False, {}, None),
    ("middle at the end of source 0", 2, 24000, 23999, False, {}, None),
    ("middle at a line end within a source", 3, 16000, 24010, False, {}, None),
    ("fault in the second half", 3, 16000, 24000, True, {40000: negative_score}, 40001),
    ("fault on the first line of the second half", 3, 16000, 24000, False,
     {24001: negative_score}, 24002),
    ("fault on the last line of the first half", 3, 16000, 24000, False,
     {24000: negative_score}, 24001),
    ("faults in both halves, the first one named", 3, 16000, 24000, True,
     {9000: negative_score, 40000: negative_score}, 9001),
    ("faults in both halves, in source 0", 2, 24000, 24000, True,
     {20: negative_score, 30000: negative_score}, 21),
    ("second half starts with a wrong source", 4, 12000, 23999, False,
     {24000: other_source}, 24001),
    ("second half's source is short", 4, 12000, 30000, True, {35999: None}, 36000),
    ("source 0 is short in the second half", 2, 24000, 12000, True, {23999: None}, 47999),
]


def run(data, threads, scratch):
    out = os.path.join(scratch, "out" + threads)
    done = subprocess.run([binary("IBCC_BIN"), "-i", data, "-o", out, "-t", str(TEST_EPOCHS),
                           "-vb", "1"],
                          env=dict(os.environ, IBCC_THREADS=threads), capture_output=True,
                          timeout=300)
    output = b""
    if os.path.exists(out):
        with open(out, "rb") as handle:
            output = handle.read()
        os.remove(out)
    return done.returncode, done.stderr.replace(out.encode(), b"OUT"), output


class Parts(unittest.TestCase):
    def test_threads_read_as_one_does(self):
        with tempfile.TemporaryDirectory() as scratch:
            data = os.path.join(scratch, "data")
            for name, sources, epochs, middle, inside, changes, refused_line in CASES:
                with self.subTest(name):
                    lines = make_lines(sources, epochs)
                    place_middle(lines, middle, inside)
                    for index in sorted(changes, reverse=True):
                        if changes[index] is None:
                            del lines[index]
                        else:
                            lines[index] = changes[index](lines[index])
                    with open(data, "w") as handle:
                        handle.write("\n".join(lines) + "\n")
                    self.assertGreater(os.path.getsize(data), 1 << 20)
                    one = run(data, "1", scratch)
                    self.assertEqual(one, run(data, "2", scratch))
                    self.assertEqual(one, run(data, "7", scratch))
                    if refused_line is None:
                        self.assertEqual(one[0], 1, one[1][-400:])
                        self.assertEqual(one[2].count(b"\n"), TEST_EPOCHS)
                    else:
                        self.assertEqual(one[0], 2, one[1][-400:])
                        self.assertIn(("%s:%d: " % (data, refused_line)).encode(), one[1])


if __name__ == "__main__":
    unittest.main()
