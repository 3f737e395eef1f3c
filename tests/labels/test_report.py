"""The HTML report of ibcc-labels (--report): a page that needs nothing from
elsewhere, shows the run's numbers, escapes the names from the data, leaves
the other outputs as they were, and renders in a browser without a console
message."""

import collections
import csv
import html
import io
import itertools
import json
import os
import pathlib
import random
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

from test_labels import ARITHMETICS, Run, csv_text

REPO = pathlib.Path(__file__).resolve().parents[2]
CROWD = REPO / "examples" / "crowd"
WORKER = '<b>&"x"'
CLASSES = ["a<b", "c&d"]


def facts(page):
    """The summary's name: value pairs."""
    return dict(re.findall(r"<dt>(.*?)</dt><dd>(.*?)</dd>", page))


def crowd_files(gold_every=5):
    """The crowd example, and a gold file of every so many of its known items."""
    files = {"answers.csv": (CROWD / "answers.csv").read_text()}
    rows = list(csv.reader(io.StringIO((CROWD / "gold.csv").read_text(), newline="")))
    files["gold.csv"] = csv_text([rows[0]] + rows[1::gold_every])
    return files


def long_named_crowd(no_classes, no_sources, no_items, seed=3):
    """Three answers per item from sources drawn at random, on classes of 60
    characters with some the page escapes; and the class names."""
    names = [("class %02d & <more>" % k).ljust(60, "-") for k in range(no_classes)]
    rng = random.Random(seed)
    rows = [["item", "worker", "label"]]
    for i in range(no_items):
        truth = rng.randrange(no_classes)
        for w in rng.sample(range(no_sources), 3):
            skill = 0.3 + 0.6 * w / no_sources
            rows.append(["i%d" % i, "w%d" % w, names[truth if rng.random() < skill else rng.randrange(no_classes)]])
    return csv_text(rows), names


def chance_crowd(no_classes, seed=4):
    """Twelve good workers, four answers an item on 400 items, and three
    prolific ones answering at random, about 300 answers each."""
    rng = random.Random(seed)
    classes = ["c%d" % k for k in range(no_classes)]
    rows = [["item", "worker", "label"]]
    for i in range(400):
        truth = i % no_classes
        for w in rng.sample(range(12), 4):
            rows.append(["i%d" % i, "good%d" % w, classes[truth if rng.random() < 0.8 else rng.randrange(no_classes)]])
        for w in range(3):
            if rng.random() < 0.75:
                rows.append(["i%d" % i, "random%d" % w, classes[rng.randrange(no_classes)]])
    return csv_text(rows)


def chart(page, chart_id):
    """The SVG of the chart of this id."""
    start = page.rindex("<svg ", 0, page.index('aria-labelledby="%st' % chart_id))
    return page[start:page.index("</svg>", start)]


def majority_agreement(answers_text, predictions_text, gold_text=None):
    """The share of items without a known class whose predicted class is the
    majority vote of their answers, ties to the first class; each soft answer
    votes for its first highest score."""
    predictions = list(csv.DictReader(io.StringIO(predictions_text, newline="")))
    header = next(csv.reader(io.StringIO(predictions_text, newline="")))
    classes = header[1:header.index("predicted")]
    known = set()
    if gold_text:
        known = {row["item"] for row in csv.DictReader(io.StringIO(gold_text, newline=""))}
    votes = collections.defaultdict(lambda: [0] * len(classes))
    for row in csv.DictReader(io.StringIO(answers_text, newline="")):
        if "label" in row:
            voted = classes.index(row["label"])
        else:
            scores = [float(row["p_" + c]) for c in classes]
            voted = scores.index(max(scores))
        votes[row["item"]][voted] += 1
    inferred = [p for p in predictions if p["item"] not in known]
    agreeing = sum(1 for p in inferred
                   if classes[votes[p["item"]].index(max(votes[p["item"]]))] == p["predicted"])
    return agreeing, len(inferred)


class Page(unittest.TestCase):
    def test_needs_nothing_from_elsewhere_and_escapes_the_names(self):
        answers = csv_text([["item", "worker", "label"],
                            ["i1", WORKER, CLASSES[0]], ["i1", "w2", CLASSES[0]], ["i1", "w3", CLASSES[1]],
                            ["i2", WORKER, CLASSES[1]], ["i2", "w2", CLASSES[1]], ["i3", "w3", CLASSES[0]],
                            ["<i4>", WORKER, CLASSES[0]], ["<i4>", "w3", CLASSES[1]]])
        gold = csv_text([["item", "class"], ["i2", CLASSES[1]]])
        run = Run(self, ["d.csv", "--gold", "g.csv", "--report", "r.html"], {"d.csv": answers, "g.csv": gold})
        self.assertEqual(run.status, 0, run.stderr)
        page = run.read("r.html")
        for fetched in ["http://", "https://", "<script", "src=", "@import", "url(", "<link", "<img", "<iframe"]:
            with self.subTest(fetched=fetched):
                self.assertNotIn(fetched, page.lower())
        self.assertIn("&lt;b&gt;&amp;&quot;x&quot;", page)
        self.assertIn("a&lt;b", page)
        self.assertIn("c&amp;d", page)
        for raw in [WORKER, "a<b", "c&d", "<i4>"]:
            self.assertNotIn(raw, page)
        self.assertEqual(page.count("<svg "), page.count('<svg role="img"'))
        self.assertEqual(page.count("<svg "), page.count("<desc"))

    def test_the_summary_gives_the_run_numbers(self):
        hard = crowd_files()
        soft_rows = [["item", "worker", "p_x", "p_y", "p_z"]]
        for i in range(12):
            for w in range(3):
                scores = [0.1, 0.2, 0.3]
                scores[(i + w * (i % 2)) % 3] = 0.6 if w else 0.3  # worker 0 ties, to its first highest score
                soft_rows.append(["s%d" % i, "w%d" % w] + ["%g" % s for s in scores])
        cases = [
            # files, arguments, the converged line
            (hard, ["answers.csv", "--gold", "gold.csv"], "yes"),
            (hard, ["answers.csv", "--iterations", "5"], "fixed at 5"),
            ({"answers.csv": csv_text(soft_rows)}, ["answers.csv"], None),
        ]
        for (files, args, converged), arithmetic in itertools.product(cases, ARITHMETICS):
            with self.subTest(args=args, soft=converged is None, arithmetic=arithmetic):
                run = Run(self, args + ["-o", "p.csv", "--report", "r.html", "--arithmetic", arithmetic], files)
                self.assertEqual(run.status, 0, run.stderr)
                shown = facts(run.read("r.html"))
                counts = re.search(r"(\d+) items \((\d+) gold\), (\d+) sources, (\d+) classes, (\d+) answers",
                                   run.stderr).groups()
                iterations = re.search(r"(?:after|ran) (\d+) iterations", run.stderr).group(1)
                self.assertEqual(shown["Items"], counts[0])
                self.assertEqual(shown.get("Items with a known class", "0"), counts[1])
                self.assertEqual([shown["Workers"], shown["Classes"], shown["Answers"]], list(counts[2:]))
                self.assertEqual(shown["Iterations"], iterations)
                if converged:
                    self.assertEqual(shown["Converged"], converged)
                agreeing, inferred = majority_agreement(files["answers.csv"], run.read("p.csv"),
                                                        files.get("gold.csv") if "--gold" in args else None)
                self.assertEqual(shown["Agreement with a majority vote"], "%.1f%%" % (100 * agreeing / inferred))
                self.assertIn("The majority vote agrees with the predicted class on %d of the %d items"
                              % (agreeing, inferred), run.read("r.html"))

    def test_a_weak_consensus_is_said_where_the_run_warns_of_it(self):
        rng = random.Random(8)
        noise = [["item", "source", "label"]] + [["i%d" % i, "w%d" % w, rng.choice("xyz")]
                                                 for i in range(100) for w in range(5)]
        for files, weak in [({"answers.csv": csv_text(noise)}, True), (crowd_files(), False)]:
            with self.subTest(weak=weak):
                run = Run(self, ["answers.csv", "-o", "p.csv", "--report", "r.html"], files)
                self.assertEqual(run.status, 0, run.stderr)
                warned = [line.split("warning: ", 1)[1] for line in run.stderr.splitlines() if "weak" in line]
                self.assertEqual(bool(warned), weak)
                for line in warned:
                    self.assertTrue("Warning: " + line + "." in html.unescape(run.read("r.html")), line)

    def test_other_outputs_keep_their_bits(self):
        files = crowd_files()
        for args, arithmetic in itertools.product([["--gold", "gold.csv"], ["--iterations", "7"]], ARITHMETICS):
            with self.subTest(args=args, arithmetic=arithmetic):
                outputs = ["-o", "p.csv", "--sources", "s.csv", "--confusion", "c.csv", "--arithmetic", arithmetic]
                plain = Run(self, ["answers.csv"] + args + outputs, files)
                reported = Run(self, ["answers.csv"] + args + outputs + ["--report", "r.html"], files)
                self.assertEqual((plain.status, reported.status), (0, 0), reported.stderr)
                for name in ["p.csv", "s.csv", "c.csv"]:
                    self.assertEqual(plain.read(name), reported.read(name), name)
                self.assertEqual(plain.stderr, reported.stderr)

    def test_the_gold_section_says_the_accuracy_is_optimistic(self):
        files = crowd_files()
        judged = len(files["gold.csv"].splitlines()) - 1
        for arithmetic in ARITHMETICS:
            with self.subTest(arithmetic=arithmetic):
                run = Run(self, ["answers.csv", "--gold", "gold.csv", "--report", "r.html", "--arithmetic", arithmetic],
                          files)
                page = run.read("r.html")
                found = re.search(r"known class of (\d+) of the %d items with a known class and answers" % judged, page)
                self.assertIsNotNone(found)
                # The example's workers are good: their answers alone tell nearly every known class.
                self.assertGreater(int(found.group(1)), 0.9 * judged)
                self.assertIn("optimistic", page)
                self.assertIn("Reliability diagram", page)
                run = Run(self, ["answers.csv", "--report", "r.html", "--arithmetic", arithmetic], files)
                self.assertNotIn("Reliability diagram", run.read("r.html"))


class Workers(unittest.TestCase):
    def test_the_least_and_the_most_reliable_are_shown(self):
        two = csv_text([["item", "worker", "label"], ["i1", "a", "x"], ["i1", "b", "y"], ["i2", "a", "x"],
                        ["i2", "b", "x"]])
        cases = [
            # answers, --report-workers, least shown, most shown
            ((CROWD / "answers.csv").read_text(), [], 3, 3),
            ((CROWD / "answers.csv").read_text(), ["--report-workers", "1"], 1, 1),
            # Two answers each: neither is ranked.
            (two, ["--report-workers", "3"], 0, 0),
        ]
        for answers, args, least, most in cases:
            with self.subTest(args=args, least=least):
                run = Run(self, ["d.csv", "--report", "r.html"] + args, {"d.csv": answers})
                self.assertEqual(run.status, 0, run.stderr)
                page = run.read("r.html")
                self.assertEqual(len(re.findall(r'<svg [^>]*aria-labelledby="least\d', page)), least)
                self.assertEqual(len(re.findall(r'<svg [^>]*aria-labelledby="most\d', page)), most)
        run = Run(self, ["d.csv", "--report", "r.html", "--sources", "s.csv", "--report-workers", "1"],
                  {"d.csv": (CROWD / "answers.csv").read_text()})
        accuracies = {row["source"]: float(row["accuracy"])
                      for row in csv.DictReader(io.StringIO(run.read("s.csv"), newline=""))}
        page = run.read("r.html")
        self.assertIn("Confusion matrix of worker " + min(accuracies, key=accuracies.get), page)
        self.assertIn("Confusion matrix of worker " + max(accuracies, key=accuracies.get), page)

    def test_the_page_of_many_long_classes_is_bounded(self):
        # The page at its largest for 30 classes and workers of short names: 2 x 10
        # matrices of 900 cells of under 150 bytes each (2.7 MB), 2000 workers in
        # the scatter of under 400 bytes each (0.8 MB), and the rest, which grows
        # with neither, under 0.5 MB.
        limit = 4_000_000
        answers, names = long_named_crowd(30, 40, 400)
        pages = {}
        for shown in ["1", "1000000"]:
            run = Run(self, ["d.csv", "--report", "r.html", "--report-workers", shown], {"d.csv": answers})
            self.assertEqual(run.status, 0, run.stderr)
            pages[shown] = run.read("r.html")
        page = pages["1000000"]
        self.assertLess(len(page.encode()), limit)
        self.assertEqual(len(re.findall(r'<svg [^>]*aria-labelledby="(?:least|most)\d', page)), 20)
        self.assertIn("Of the 1000000 asked for, the page shows at most 10 of each", page)
        # A full name is in the one legend, not in each matrix.
        for name in names:
            self.assertEqual(page.count(html.escape(name)), pages["1"].count(html.escape(name)), name)
        legend = page[page.index("The classes as the matrices name them"):]
        legend = legend[:legend.index("</table>")]
        self.assertEqual(re.findall(r"<tr><td>(.*?)</td><td>(.*?)</td></tr>", legend),
                         [("#%d" % (k + 1), html.escape(name)) for k, name in enumerate(sorted(names))])

    def test_the_page_does_not_grow_with_the_answers(self):
        sizes = []
        # Over 2000 workers, the most the scatter shows, and twice as many with twice the answers.
        for no_sources, no_items in [(3000, 2000), (6000, 4000)]:
            answers, _ = long_named_crowd(3, no_sources, no_items)
            run = Run(self, ["d.csv", "--report", "r.html", "--report-workers", "1000000", "--iterations", "50"],
                      {"d.csv": answers})
            self.assertEqual(run.status, 0, run.stderr)
            sizes.append(len(run.read("r.html").encode()))
        # Only the numbers shown may differ, by a digit here and there.
        self.assertLess(sizes[1], sizes[0] * 1.01)

    def test_the_legend_keeps_off_the_workers(self):
        # Prolific workers at random on ten classes: low and to the right, where a legend box once sat.
        run = Run(self, ["d.csv", "--report", "r.html"], {"d.csv": chance_crowd(10)})
        self.assertEqual(run.status, 0, run.stderr)
        workers = chart(run.read("r.html"), "workers")
        left, bottom, right = map(float, re.search(r'<path class="frame" d="M([\d.]+) ([\d.]+)H([\d.]+)"',
                                                   workers).groups())
        top = float(re.search(r'<path class="frame" d="M[\d.]+ ([\d.]+)V', workers).group(1))
        height = float(re.search(r'viewBox="0 0 [\d.]+ ([\d.]+)"', workers).group(1))
        data, legend = workers.split('<g class="legend">')
        points = [tuple(map(float, xy)) for xy in re.findall(r'c[x]="([\d.]+)" cy="([\d.]+)"', data)]
        points += [tuple(map(float, xy)) for xy in re.findall(r'class="spammer" d="M([\d.]+) ([\d.]+)', data)]
        self.assertEqual(len(points), 15)
        for x, y in points:
            self.assertTrue(left <= x <= right and top <= y <= bottom, (x, y))
        # Every piece of the legend, its markers (5.5 pixels high) and texts, below the plotting area.
        ys = [float(y) for y in re.findall(r' (?:y|cy|y1|y2)="([\d.]+)"', legend)]
        ys += [float(y) for y in re.findall(r' d="M[\d.]+ ([\d.]+)', legend)]
        self.assertGreater(len(ys), 5)
        self.assertGreater(min(ys) - 12, bottom)
        self.assertLessEqual(max(ys) + 6, height)

    def test_very_many_workers_show_as_a_subset(self):
        rows = [["item", "worker", "label"]]
        for w in range(2100):
            for i in range(w % 3 + 1):
                rows.append(["i%d" % ((w + i) % 50), "w%d" % w, "xy"[(w * 7 + i) % 2]])
        run = Run(self, ["d.csv", "--report", "r.html", "--iterations", "3"], {"d.csv": csv_text(rows)})
        self.assertEqual(run.status, 0, run.stderr)
        page = run.read("r.html")
        self.assertIn("There are 2100 workers: the chart shows 2000 of them", page)
        workers = page[page.index('aria-labelledby="workerst'):]
        workers = workers[:workers.index("</svg>")]
        legend = 2
        self.assertEqual(workers.count('<circle class="worker"') + workers.count('<path class="spammer"'),
                         2000 + legend)


def section(page, heading):
    """The page from the heading to the end of its section."""
    start = page.index(heading)
    return page[start:page.index("</section>", start)]


def table_rows(part):
    """The cells of each row of the first table of `part`, tags and all."""
    body = part[part.index("<tbody>"):part.index("</tbody>")]
    return re.findall(r"<tr>(.*?)</tr>", body)


def cells(row):
    return re.findall(r"<td>(.*?)</td>", row)


class Ranking(unittest.TestCase):
    """Only workers with enough answers are ranked; the others are listed apart."""

    def test_a_worker_of_few_answers_is_listed_apart(self):
        crowd = list(csv.reader(io.StringIO((CROWD / "answers.csv").read_text(), newline="")))
        gold = {row[0]: row[1] for row in csv.reader(io.StringIO((CROWD / "gold.csv").read_text(), newline=""))}
        classes = sorted(set(gold.values()) - {"class"})
        items = [row[0] for row in crowd[1:] if row[0] in gold][::7]
        for no_answers, ranked in [(9, False), (10, True)]:
            with self.subTest(no_answers=no_answers):
                # Always wrong: the least accurate worker, where it is ranked.
                wrong = [[item, "newbie", classes[(classes.index(gold[item]) + 1) % 3]]
                         for item in items[:no_answers]]
                run = Run(self, ["d.csv", "--report", "r.html"], {"d.csv": csv_text(crowd + wrong)})
                self.assertEqual(run.status, 0, run.stderr)
                page = run.read("r.html")
                ranking = section(page, "<h2>The least and the most reliable workers</h2>")
                self.assertIn("Only the workers with 10 answers or more are ranked", ranking)
                self.assertEqual("Confusion matrix of worker newbie" in ranking, ranked)
                if ranked:
                    self.assertNotIn("Too few answers to rank", ranking)
                    least = ranking[ranking.index("least reliable</h3>"):ranking.index("most reliable</h3>")]
                    self.assertIn("<figcaption><b>newbie</b>: ", least)
                    continue
                few = ranking[ranking.index("Too few answers to rank"):]
                self.assertIn("Workers with fewer than 10 answers: 1.", few)
                self.assertEqual([cells(row)[:2] for row in table_rows(few)], [["<b>newbie</b>", "9"]])

    def test_the_list_of_few_answers_is_bounded(self):
        rows = [["item", "worker", "label"]]
        for w in range(30):
            for i in range(3):
                rows.append(["i%d" % ((w + i) % 40), "w%d" % w, "xy"[(w + i * (w % 3)) % 2]])
        run = Run(self, ["d.csv", "--report", "r.html", "--sources", "s.csv"], {"d.csv": csv_text(rows)})
        self.assertEqual(run.status, 0, run.stderr)
        few = section(run.read("r.html"), "Too few answers to rank")
        self.assertIn("Workers with fewer than 10 answers: 30. The table lists the 20 least accurate.", few)
        accuracies = sorted(float(row["accuracy"]) for row in csv.DictReader(io.StringIO(run.read("s.csv"))))
        listed = [float(cells(row)[2]) for row in table_rows(few)]
        self.assertEqual(len(listed), 20)
        self.assertEqual(listed, sorted(listed))
        self.assertAlmostEqual(listed[-1], accuracies[19], places=2)
        self.assertIn("No worker has 10 answers.", run.read("r.html"))


class Matrices(unittest.TestCase):
    # The widest a digit and a full stop of the page's sans-serif fonts are at
    # 12 pixels, DejaVu Sans's; and the least room between two values.
    DIGIT = 7.7
    STOP = 3.9
    GAP = 4

    def test_the_values_keep_apart(self):
        for no_classes, printed in [(3, True), (8, True), (10, True), (12, False)]:
            with self.subTest(no_classes=no_classes):
                answers, _ = long_named_crowd(no_classes, 20, 400)
                run = Run(self, ["d.csv", "--report", "r.html", "--report-workers", "2"], {"d.csv": answers})
                self.assertEqual(run.status, 0, run.stderr)
                page = run.read("r.html")
                for matrix in ["least0", "least1", "most0", "most1"]:
                    svg = chart(page, matrix)
                    cell = float(re.search(r'<rect [^>]*width="([\d.]+)"[^>]*class="cell"', svg).group(1))
                    hovers = re.findall(r"<title>true [^<]*: ([\d.e-]+)</title>", svg)
                    values = re.findall(r'<text [^>]*text-anchor="middle"[^>]*>([\d.]+)</text>', svg)
                    self.assertEqual(len(hovers), no_classes ** 2)
                    self.assertEqual(len(values), no_classes ** 2 if printed else 0)
                    for value, hover in zip(values, hovers):
                        width = value.count(".") * self.STOP + (len(value) - value.count(".")) * self.DIGIT
                        self.assertLessEqual(width + self.GAP, cell, value)
                        self.assertAlmostEqual(float(value), float(hover), delta=0.0051)
                self.assertEqual("which the cell gives to two decimals" in page, printed)


def swap_crowd(odd_worker, seed=5):
    """Four good workers over 80 items of classes x, y and z, and one more of
    the kind named."""
    rng = random.Random(seed)
    classes = "xyz"
    rows = [["item", "worker", "label"]]
    for i in range(80):
        truth = i % 3
        for w in range(4):
            rows.append(["i%d" % i, "good%d" % w, classes[truth if rng.random() < 0.85 else rng.randrange(3)]])
        answer = {
            "rotated": (truth + 1) % 3,           # y for x, z for y, x for z
            "two swapped": [1, 0, 2][truth],      # y for x, x for y
            "constant": 0,
            "random": rng.randrange(3),
            "good": truth if rng.random() < 0.85 else rng.randrange(3),
        }[odd_worker]
        rows.append(["i%d" % i, "odd", classes[answer]])
    return csv_text(rows)


class Swapped(unittest.TestCase):
    def test_swapped_answers_are_named_apart_from_spammers(self):
        cases = [
            # the odd worker, its swaps as the page gives them, a spammer
            ("rotated", "y for x, z for y, x for z", False),
            ("two swapped", "y for x, x for y", False),
            ("constant", None, True),
            ("random", None, True),
            ("good", None, False),
        ]
        for (kind, swaps, spammer), arithmetic in itertools.product(cases, ARITHMETICS):
            with self.subTest(kind=kind, arithmetic=arithmetic):
                run = Run(self, ["d.csv", "--report", "r.html", "--sources", "s.csv", "--arithmetic", arithmetic],
                          {"d.csv": swap_crowd(kind)})
                self.assertEqual(run.status, 0, run.stderr)
                page = run.read("r.html")
                sources = {row["source"]: row for row in csv.DictReader(io.StringIO(run.read("s.csv")))}
                self.assertEqual(float(sources["odd"]["spammer_score"]) < 0.2, spammer)
                shown = facts(page)
                self.assertEqual(shown["Spammers"], "%d of 5" % spammer)
                caption = re.search(r"<figcaption><b>odd</b>: ([^<]*)", page).group(1)
                self.assertEqual(caption.endswith(", answers swapped"), swaps is not None)
                self.assertEqual(", spammer" in caption, spammer)
                if swaps is None:
                    self.assertNotIn("Answers swapped", page)
                    continue
                self.assertEqual(shown["Answers swapped"], "1 of 5")
                swapped = section(page, "<h3>Answers swapped</h3>")
                self.assertIn("Workers who answer one class for another, consistently: 1.", swapped)
                self.assertEqual([cells(row)[0::3] for row in table_rows(swapped)], [["<b>odd</b>", swaps]])

    def test_the_crowd_examples_swapper_is_named(self):
        run = Run(self, ["answers.csv", "--report", "r.html"], crowd_files())
        self.assertEqual(run.status, 0, run.stderr)
        swapped = section(run.read("r.html"), "<h3>Answers swapped</h3>")
        # examples/make_crowd_example.py: w19 answers the next class of bird, cat, dog.
        self.assertEqual([cells(row)[0::3] for row in table_rows(swapped)],
                         [["<b>w19</b>", "cat for bird, dog for cat, bird for dog"]])


class NearChance(unittest.TestCase):
    def test_near_chance_workers_are_named_whatever_their_spammer_score(self):
        cases = [
            # answers, the workers near chance, most answers first; the spammers
            (chance_crowd(10), ["random0", "random2", "random1"], []),
            # examples/make_crowd_example.py: two random clickers and one who always says "cat".
            ((CROWD / "answers.csv").read_text(), ["w12", "w41", "w31"], ["w31", "w41"]),
            (swap_crowd("random"), ["odd"], ["odd"]),
            (swap_crowd("rotated"), [], []),
            (swap_crowd("good"), [], []),
        ]
        for answers, near, spammers in cases:
            with self.subTest(near=near):
                run = Run(self, ["d.csv", "--report", "r.html", "--sources", "s.csv"], {"d.csv": answers})
                self.assertEqual(run.status, 0, run.stderr)
                page = run.read("r.html")
                sources = list(csv.DictReader(io.StringIO(run.read("s.csv"))))
                self.assertEqual(sorted(row["source"] for row in sources if float(row["spammer_score"]) < 0.2),
                                 spammers)
                shown = facts(page)
                self.assertEqual(shown.get("Near chance"), "%d of %d" % (len(near), len(sources)) if near else None)
                for row in sources:
                    caption = re.search(r"<figcaption><b>%s</b>: ([^<]*)" % row["source"], page)
                    if caption:
                        self.assertEqual(caption.group(1).endswith(", near chance"), row["source"] in near)
                if not near:
                    self.assertNotIn("<h3>Near chance</h3>", page)
                    continue
                listed = section(page, "<h3>Near chance</h3>")
                self.assertIn("Workers of 10 answers or more whose answers tell little of the true class: %d. "
                              "Their expected accuracy goes less than 0.2 of the way from chance to 1" % len(near),
                              listed)
                self.assertEqual([re.sub(r"</?b>", "", cells(row)[0]) for row in table_rows(listed)], near)
                for row in table_rows(listed):
                    self.assertLess(float(cells(row)[3]), 0.2)


class Calibration(unittest.TestCase):
    """The known items' section: the count of each bin on the diagram, and
    their mean confidence against their accuracy, with a warning where the
    accuracy's interval leaves the confidence out."""

    def gold_run(self, flipped_every):
        """The crowd example with gold on every fifth known item, the class of
        every so many of those changed to the next (none for 0)."""
        files = crowd_files()
        rows = list(csv.reader(io.StringIO(files["gold.csv"], newline="")))
        classes = sorted({row[1] for row in rows[1:]})
        for n, row in enumerate(rows[1:]):
            if flipped_every and n % flipped_every == 0:
                row[1] = classes[(classes.index(row[1]) + 1) % len(classes)]
        files["gold.csv"] = csv_text(rows)
        run = Run(self, ["answers.csv", "--gold", "gold.csv", "--report", "r.html"], files)
        self.assertEqual(run.status, 0, run.stderr)
        return run, len(rows) - 1

    def test_the_diagram_shows_each_bins_count(self):
        run, judged = self.gold_run(0)
        known = section(run.read("r.html"), "<h2>Items with a known class</h2>")
        chart = known[known.index('aria-labelledby="reliability'):known.index("</svg>")]
        shown = [int(n) for n in re.findall(r'<text [^>]*class="count"[^>]*>(\d+)</text>', chart)]
        table = known[known.index("Reliability as a table"):]
        self.assertEqual(shown, [int(cells(row)[1]) for row in table_rows(table)])
        self.assertEqual(sum(shown), judged)
        self.assertGreater(len(shown), 1)

    def test_the_mean_confidence_against_the_accuracy(self):
        cases = [
            # every how many gold classes are changed, the warning
            (0, "underconfident"),   # all 60 right, the workers being good
            (60, None),              # one wrong
            (4, "overconfident"),
        ]
        for flipped_every, warned in cases:
            with self.subTest(flipped_every=flipped_every):
                run, judged = self.gold_run(flipped_every)
                known = section(run.read("r.html"), "<h2>Items with a known class</h2>")
                line = re.search(r"Calibration: a mean confidence of <b>([\d.]+)</b> against an accuracy of "
                                 r"<b>([\d.]+)</b> \(90% interval ([\d.]+) to ([\d.]+)\) on these items\.", known)
                confidence, accuracy, low, high = map(float, line.groups())
                # The page judges the items as the run's own line on them does.
                said = re.search(r"the (\d+) gold items, judged from their answers alone: mean confidence "
                                 r"([\d.]+), accuracy ([\d.]+)", run.stderr)
                self.assertEqual(int(said.group(1)), judged)
                self.assertAlmostEqual(confidence, float(said.group(2)), delta=1e-3)
                self.assertAlmostEqual(accuracy, float(said.group(3)), delta=1e-3)
                # The means of the diagram's bins, each given to 3 digits.
                reliability = known[known.index("Reliability as a table"):]
                bins = [[float(cell) for cell in cells(row)[1:]] for row in table_rows(reliability)]
                self.assertEqual(sum(n for n, _, _ in bins), judged)
                self.assertAlmostEqual(confidence, sum(n * c for n, c, _ in bins) / judged, delta=2e-3)
                self.assertAlmostEqual(accuracy, sum(n * a for n, _, a in bins) / judged, delta=2e-3)
                self.assertLess(low, accuracy)
                self.assertLessEqual(accuracy, high)
                # About two standard errors of a share of these items on each side, and more near 1.
                spread = (accuracy * (1 - accuracy) / judged) ** 0.5
                self.assertLess(high - low, 5 * spread + 0.05)
                above = confidence > high
                self.assertEqual(None if low <= confidence <= high else "overconfident" if above else "underconfident",
                                 warned)
                for kind in ["overconfident", "underconfident"]:
                    warning = "Warning: the model is %s: its mean confidence, %s, is %s the 90%% interval of its " \
                              "accuracy, %s to %s." % (kind, line.group(1), "above" if above else "below",
                                                        line.group(3), line.group(4))
                    self.assertEqual(warning in known, kind == warned, kind)


    def test_a_calibrated_page_names_its_temperature_and_advises_it_no_more(self):
        # Gold on 60 items of one answer each and on 60 of eight, a fifth of those changed: tempered to
        # fit the changed, the model goes from over- to underconfident.
        rng = random.Random(1)
        rows, gold = [["item", "worker", "label"]], [["item", "class"]]
        for i in range(300):
            truth = i % 3
            for w in rng.sample(range(10), 1 if i < 150 else 8):
                rows.append(["i%d" % i, "w%d" % w, "xyz"[truth if rng.random() < 0.8 else rng.randrange(3)]])
            if i < 60:
                gold.append(["i%d" % i, "xyz"[truth]])
            elif 150 <= i < 210:
                gold.append(["i%d" % i, "xyz"[(truth + (rng.random() < 0.1)) % 3]])
        files = {"d.csv": csv_text(rows), "g.csv": csv_text(gold)}
        advice = "a temperature fitted to them (calibration) tempers them to match"
        for calibrated in [False, True]:
            with self.subTest(calibrated=calibrated):
                run = Run(self, ["d.csv", "--gold", "g.csv", "--report", "r.html"] + ["--calibrate"] * calibrated,
                          files)
                self.assertEqual(run.status, 0, run.stderr)
                known = section(run.read("r.html"), "<h2>Items with a known class</h2>")
                confidence, low, high = map(float, re.search(
                    r"a mean confidence of <b>([\d.]+)</b> against an accuracy of <b>[\d.]+</b> \(90% interval "
                    r"([\d.]+) to ([\d.]+)\)", known).groups())
                warned = re.search(r"Warning: (?:tempered by T = ([\d.]+), )?the model is (\w+)", known)
                self.assertEqual(warned is not None, not low <= confidence <= high)
                said = re.search(r"calibrated by temperature ([\d.e+-]+)", run.stderr)
                self.assertEqual(said is not None, calibrated)
                shown = facts(run.read("r.html"))
                if not calibrated:
                    self.assertEqual(warned.group(2), "overconfident")
                    self.assertIn(advice, known)
                    self.assertNotIn("Calibrated", shown)
                    self.assertNotIn("Calibrated: ", known)
                    continue
                temperature = float(said.group(1))
                self.assertEqual(shown["Calibrated"], "T = %.3g" % temperature)
                self.assertIn("Calibrated: the class probabilities were tempered by one temperature, <b>T = %.3g</b>"
                              % temperature, known)
                self.assertNotIn(advice, known)
                if warned:
                    self.assertEqual(float(warned.group(1)), float("%.3g" % temperature))

# A console line of Chromium's log, as a page's error or warning shows:
# [pid:tid:time:INFO:CONSOLE:1] "message", source: URL (line)
# (older builds write CONSOLE(1)).
CONSOLE_LINE = re.compile(r"^\[[^\]]*:CONSOLE[:(]\d+\)?\]", re.M)


# Writes the box of the text of each figure's caption (left, top, right,
# bottom) into the page, for --dump-dom to show.
MEASURE_CAPTIONS = """<script>
addEventListener("load", () => {
  const boxes = [...document.querySelectorAll("figcaption")].map((caption) => {
    const text = document.createRange();
    text.selectNodeContents(caption);
    const box = text.getBoundingClientRect();
    return [box.left, box.top, box.right, box.bottom];
  });
  const out = document.createElement("pre");
  out.id = "captions";
  out.textContent = JSON.stringify(boxes);
  document.body.append(out);
});
</script>
"""


def png_size(path):
    with open(path, "rb") as handle:
        head = handle.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


class Browser(unittest.TestCase):
    """Chromium renders the reports: the crowd example's, gold sections too."""

    WIDTH, HEIGHT = 1280, 3000

    def setUp(self):
        self.chromium = shutil.which("chromium")
        if self.chromium is None:
            self.skipTest("chromium is not installed (Debian package chromium), so the report was not rendered")

    def render(self, folder, page, name, *args):
        """Chromium's run on the page, with a profile of its own named after `name`."""
        return subprocess.run(
            [self.chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
             "--hide-scrollbars", "--enable-logging=stderr", "--v=0", "--user-data-dir=" + str(folder / name) + ".d",
             "--window-size=%d,%d" % (self.WIDTH, self.HEIGHT), *args, page.as_uri()],
            capture_output=True, text=True, timeout=180, env=dict(os.environ, HOME=str(folder)))

    def screenshot(self, folder, page, name):
        png = folder / name
        return self.render(folder, page, name, "--screenshot=" + str(png)), png

    def test_the_crowd_report_renders_without_console_messages(self):
        files = crowd_files()
        run = Run(self, ["answers.csv", "--gold", "gold.csv", "-o", "p.csv", "--report", "r.html"], files)
        self.assertEqual(run.status, 0, run.stderr)
        folder = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()))
        page = folder / "crowd-report.html"
        shutil.copyfile(run.path("r.html"), page)
        done, png = self.screenshot(folder, page, "report.png")
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(CONSOLE_LINE.findall(done.stderr), [], done.stderr[-2000:])
        self.assertEqual(png_size(png), (self.WIDTH, self.HEIGHT))
        # The README's picture of the report is this render (IBCC_REPORT_PNG names where to keep it).
        if os.environ.get("IBCC_REPORT_PNG"):
            shutil.copyfile(png, os.environ["IBCC_REPORT_PNG"])
        # A page of charts compresses far worse than an empty one of the same size.
        blank = folder / "blank.html"
        blank.write_text("<!DOCTYPE html><html><body></body></html>")
        _, blank_png = self.screenshot(folder, blank, "blank.png")
        self.assertGreater(png.stat().st_size, 4 * blank_png.stat().st_size)

    def test_a_long_worker_name_keeps_to_its_caption(self):
        rows = list(csv.reader(io.StringIO((CROWD / "answers.csv").read_text(), newline="")))
        long_name = {}
        for row in rows[1:]:
            row[1] = long_name.setdefault(row[1], row[1] + "W" * 5000)
        run = Run(self, ["answers.csv", "--report", "r.html"], {"answers.csv": csv_text(rows)})
        self.assertEqual(run.status, 0, run.stderr)
        page = run.read("r.html")
        self.assertEqual(len(re.findall(r'<figcaption><b title="w\d+W{5000}">', page)), 6)
        # The table of the swapped worker names it the same way.
        self.assertEqual(len(re.findall(r'<td><b title="w19W{5000}">w19W{57}\u2026</b></td>', page)), 1)
        # Where the text of each caption lies once laid out, written into the page
        # by a script added to a copy of it.
        folder = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()))
        copy = folder / "measured.html"
        copy.write_text(page.replace("</body>", MEASURE_CAPTIONS + "</body>"))
        done = self.render(folder, copy, "measured", "--dump-dom")
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(CONSOLE_LINE.findall(done.stderr), [], done.stderr[-2000:])
        boxes = json.loads(html.unescape(re.search(r'<pre id="captions">(.*?)</pre>', done.stdout).group(1)))
        self.assertEqual(len(boxes), page.count("<figcaption>"))
        for n, (left, top, right, bottom) in enumerate(boxes):
            self.assertLessEqual(right, self.WIDTH, n)
            for other in boxes[n + 1:]:
                apart = right <= other[0] or other[2] <= left or bottom <= other[1] or other[3] <= top
                self.assertTrue(apart, (n, boxes[n], other))


if __name__ == "__main__":
    unittest.main()
