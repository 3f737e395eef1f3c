"""Tests of bench's long-form answer generator, ibcc_gen_labels, at tiny sizes.

The binary comes from GEN_LABELS_BIN (CTest sets it), else build/bench/.
Run from the repository root:  python3 -m unittest discover -s tests/bench
"""

import collections
import gzip
import os
import pathlib
import re
import subprocess
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
GEN = os.environ.get("GEN_LABELS_BIN", str(REPO / "build" / "bench" / "ibcc_gen_labels"))
LINE = re.compile(r"item(\d+),src(\d+),c(\d+)")


def generate(*args):
    done = subprocess.run([GEN, *args], capture_output=True, timeout=60)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def options(seed, sources, items, classes, answers):
    return ["--seed", str(seed), "--sources", str(sources), "--items", str(items),
            "--classes", str(classes), "--answers", str(answers)]


class Answers(unittest.TestCase):
    # (seed, sources, items, classes, answers)
    CASES = [
        (1, 50, 40, 5, 400),      # 10 answers an item, a fifth of the sources each
        (7, 3, 10, 2, 25),        # 2 or 3 of only 3 sources per item
        (3, 4, 5, 3, 20),         # every source answers every item
        (2, 1, 6, 4, 6),          # one source, one answer an item
        (9, 30, 100, 3, 37),      # fewer answers than items: 63 items get none
        (5, 10, 3, 2, 0),         # no answer at all: the header alone
    ]

    def test_shape(self):
        for seed, sources, items, classes, answers in self.CASES:
            with self.subTest(seed=seed, sources=sources, items=items, answers=answers):
                code, out, err = generate(*options(seed, sources, items, classes, answers))
                self.assertEqual((code, err), (0, ""))
                lines = out.split("\n")
                self.assertEqual(lines[0], "item,source,label")
                self.assertEqual(lines[-1], "")   # the file ends with a line break
                rows = [LINE.fullmatch(line) for line in lines[1:-1]]
                self.assertNotIn(None, rows)
                rows = [tuple(map(int, row.groups())) for row in rows]
                self.assertEqual(len(rows), answers)
                pairs = {(item, source) for item, source, _ in rows}
                self.assertEqual(len(pairs), answers, "an item answered twice by a source")
                self.assertTrue(all(0 <= s < sources and 0 <= c < classes for _, s, c in rows))
                # Spread evenly, one more for the first answers % items items, item by item.
                per_item = collections.Counter(item for item, _, _ in rows)
                expected = [answers // items + (i < answers % items) for i in range(items)]
                self.assertEqual([per_item[i] for i in range(items)], expected)
                self.assertEqual([item for item, _, _ in rows], sorted(item for item, _, _ in rows))

    def test_random_subsets_and_labels(self):
        # 400 answers over 50 sources: several sources answer, none answers all,
        # and the labels are not all the same.
        _, out, _ = generate(*options(1, 50, 40, 5, 400))
        rows = [LINE.fullmatch(line).groups() for line in out.splitlines()[1:]]
        per_source = collections.Counter(source for _, source, _ in rows)
        self.assertGreater(len(per_source), 25)
        self.assertLess(max(per_source.values()), 40)
        self.assertGreater(len({label for _, _, label in rows}), 1)

    def test_deterministic_for_a_seed(self):
        first = generate(*options(4, 20, 30, 3, 200))
        self.assertEqual(first[0], 0)
        self.assertEqual(generate(*options(4, 20, 30, 3, 200)), first)
        self.assertNotEqual(generate(*options(5, 20, 30, 3, 200))[1], first[1])

    def test_compressed_output(self):
        with tempfile.TemporaryDirectory() as folder:
            name = os.path.join(folder, "answers.csv.gz")
            code, out, err = generate(*options(4, 20, 30, 3, 200), "--out", name)
            self.assertEqual((code, out, err), (0, "", ""))
            with gzip.open(name, "rt") as stream:
                self.assertEqual(stream.read(), generate(*options(4, 20, 30, 3, 200))[1])

    def test_refusals(self):
        for args, fragment in ((options(1, 3, 4, 2, 13), "--answers 13 is more than items * sources"),
                               (["--items", "0"], "bad value for --items"),
                               (["--classes", "1"], "bad value for --classes"),
                               (["--answers", "x"], "bad value for --answers"),
                               (["--items"], "missing value for --items"),
                               (["--bogus", "1"], "unknown option --bogus")):
            with self.subTest(args=args):
                code, out, err = generate(*args)
                self.assertEqual((code, out), (2, ""))
                self.assertIn(fragment, err.splitlines()[0])


if __name__ == "__main__":
    unittest.main()
