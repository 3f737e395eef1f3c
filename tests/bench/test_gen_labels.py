"""Tests of bench's long-form answer generator, ibcc_gen_labels, at tiny sizes.

The binary comes from GEN_LABELS_BIN (CTest sets it), else build/bench/.
Run from the repository root:  python3 -m unittest discover -s tests/bench
"""

import collections
import gzip
import hashlib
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
                               (["--spammers", "101"], "bad value for --spammers"),
                               (["--always-wrong", "-1"], "bad value for --always-wrong"),
                               (["--first-class", "101"], "bad value for --first-class"),
                               (["--spammers", "60", "--always-wrong", "41"],
                                "--spammers and --always-wrong add up to more than 100 percent"),
                               (["--bogus", "1"], "unknown option --bogus")):
            with self.subTest(args=args):
                code, out, err = generate(*args)
                self.assertEqual((code, out), (2, ""))
                self.assertIn(fragment, err.splitlines()[0])


class Crowds(unittest.TestCase):
    """The spammers and always-wrong sources, and the files of true classes and
    source kinds."""

    # 10 sources who all answer each of 3000 items, 3 classes.
    SIZE = ["--sources", "10", "--items", "3000", "--classes", "3", "--answers", "30000"]

    def generate_crowd(self, *args):
        folder = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()))
        code, out, err = generate(*self.SIZE, *args, "--truth", str(folder / "truth.csv"),
                                  "--source-kinds", str(folder / "kinds.csv"))
        self.assertEqual((code, err), (0, ""))
        truth = (folder / "truth.csv").read_text().splitlines()
        kinds = (folder / "kinds.csv").read_text().splitlines()
        self.assertEqual((truth[0], kinds[0]), ("item,class", "source,kind"))
        truth = [re.fullmatch(r"item(\d+),c(\d+)", line).groups() for line in truth[1:]]
        self.assertEqual([int(item) for item, _ in truth], list(range(3000)))
        kinds = [re.fullmatch(r"src(\d+),(.*)", line).groups() for line in kinds[1:]]
        self.assertEqual([int(source) for source, _ in kinds], list(range(10)))
        # answers[source][true class] counts each label
        answers = collections.defaultdict(lambda: collections.defaultdict(collections.Counter))
        for line in out.splitlines()[1:]:
            item, source, label = map(int, LINE.fullmatch(line).groups())
            answers[source][int(truth[item][1])][label] += 1
        return out, [kind for _, kind in kinds], answers

    def test_kinds_and_what_they_answer(self):
        model_kinds = {"good", "poor", "adversarial"}
        for spammers, always_wrong in ((0, 0), (30, 20), (100, 0), (0, 100), (15, 0)):
            with self.subTest(spammers=spammers, always_wrong=always_wrong):
                _, kinds, answers = self.generate_crowd("--spammers", str(spammers),
                                                        "--always-wrong", str(always_wrong))
                counts = collections.Counter(kinds)
                # Percent of 10 sources, rounded down.
                self.assertEqual((counts["spammer"], counts["always-wrong"]),
                                 (spammers // 10, always_wrong // 10))
                self.assertTrue(set(counts) <= model_kinds | {"spammer", "always-wrong"})
                for source, kind in enumerate(kinds):
                    rows = answers[source]
                    if kind == "spammer":
                        # About 1000 answers for each true class, a third for each label.
                        for truth, labels in rows.items():
                            shares = [labels[k] / sum(labels.values()) for k in range(3)]
                            self.assertTrue(all(0.28 < share < 0.39 for share in shares), (source, truth, shares))
                    elif kind == "always-wrong":
                        # One label for each true class, never the true one, a shift of the classes.
                        wrong = {truth: list(labels) for truth, labels in rows.items()}
                        self.assertTrue(all(len(labels) == 1 and labels[0] != truth for truth, labels in wrong.items()))
                        self.assertEqual(len({(labels[0] - truth) % 3 for truth, labels in wrong.items()}), 1)
                    elif kind == "good":
                        # The model's own good sources still mostly answer the truth in the truth file.
                        right = sum(labels[truth] for truth, labels in rows.items())
                        self.assertGreater(right / sum(sum(l.values()) for l in rows.values()), 0.6)

    def test_who_answers_what_stays(self):
        # The options change the labels only, never which source answers which item.
        plain = generate(*options(6, 40, 300, 2, 3000))[1]
        crowd = generate(*options(6, 40, 300, 2, 3000), "--spammers", "25", "--always-wrong", "25")[1]
        self.assertNotEqual(plain, crowd)
        self.assertEqual([line.rsplit(",", 1)[0] for line in plain.splitlines()],
                         [line.rsplit(",", 1)[0] for line in crowd.splitlines()])

    def test_first_class_share(self):
        # Which source answers which item stays; the true classes follow the share.
        plain_out, _, _ = self.generate_crowd()
        for percent, first_share in ((80, (0.77, 0.83)), (100, (1, 1))):
            with self.subTest(percent=percent):
                out, _, answers = self.generate_crowd("--first-class", str(percent))
                self.assertEqual([line.rsplit(",", 1)[0] for line in plain_out.splitlines()],
                                 [line.rsplit(",", 1)[0] for line in out.splitlines()])
                # Every source answers every item: source 0's counts are the classes'.
                per_class = {truth: sum(labels.values()) for truth, labels in answers[0].items()}
                shares = [per_class.get(c, 0) / 3000 for c in range(3)]
                self.assertTrue(first_share[0] <= shares[0] <= first_share[1], shares)
                self.assertAlmostEqual(shares[1], shares[2], delta=0.03)

    def test_earlier_options_give_the_earlier_bytes(self):
        # SHA-256 of the output of the generator before these options.
        cases = [
            (options(1, 50, 40, 5, 400), "8b3989311cbcc257fa5d4cacd8bc94dabcfe9b0c70202b4afabebc9df01caa16"),
            (options(7, 1000, 10000, 2, 100000), "c077f266d5543e9024ff496c7faa6f3cdd2f4cdaccd988ad60dbc04c651e342d"),
            (options(3, 30, 200, 3, 1000), "38600ca4e32d5e4e697697e329dd0c6b261a076fff63d1813281f2638e8d6466"),
        ]
        for args, digest in cases:
            for extra in ([], ["--spammers", "0", "--always-wrong", "0"], ["--first-class", "0"]):
                with self.subTest(args=args, extra=extra):
                    code, out, err = generate(*args, *extra)
                    self.assertEqual((code, err), (0, ""))
                    self.assertEqual(hashlib.sha256(out.encode()).hexdigest(), digest)


if __name__ == "__main__":
    unittest.main()
