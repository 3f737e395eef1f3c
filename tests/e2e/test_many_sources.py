"""The layout for many sources against the build before it: every byte that
ibcc and sibcc write (output file, standard output, standard error and the exit
status) with 1, 2 and 3 threads matches a checksum of what the build at commit
6344e78 wrote for the same run.

The inputs are the fixtures (examples/wcOutput and tests/fuzz/corpus, read with
the default options) and two made here by fixed arithmetic: 100,000 sources of
one epoch each, and 600 sources of 200 epochs with a third of the records all
zero, large enough to be read in parts that split sources. The checksums in
before_many_sources.txt were made with that commit's release build:

    git worktree add /tmp/before 6344e78
    cmake -S /tmp/before -B /tmp/before/build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
    cmake --build /tmp/before/build -j 2 --target ibcc sibcc
    IBCC_BIN=/tmp/before/build/ibcc SIBCC_BIN=/tmp/before/build/sibcc \\
        python3 tests/e2e/test_many_sources.py --print > tests/e2e/before_many_sources.txt
"""

import hashlib
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
from program_run import Run  # noqa: E402

BEFORE = os.path.join(HERE, "before_many_sources.txt")
CORPUS = os.path.join(ROOT, "tests", "fuzz", "corpus")
THREADS = ("1", "2", "3")
PROGRAMS = ("IBCC_BIN", "SIBCC_BIN")


def many_sources():
    """100,000 sources of one epoch and two classes; every seventh one's record is all zero."""
    lines = []
    for s in range(100000):
        a = s * 7919 % 1000
        scores = (0, 0) if s % 7 == 3 else (a / 1000, (1000 - a) / 1000)
        lines.append("%d\t0\t%g\t%g\t%d\t1\n" % (s, scores[0], scores[1], int(scores[1] > scores[0])))
    return "".join(lines)


def sparse_sources():
    """600 sources of 200 epochs and three classes; a third of the records are all zero. The
    scores lean only a little towards the class, so that the posteriors stay short of 0 and 1."""
    labels = [(e * 5 + e // 3) % 3 for e in range(200)]
    lines = []
    for s in range(600):
        for e in range(200):
            h = (s * 40503 + e * 9973) % 65521
            scores = [0, 0, 0]
            if h % 3 != 0:
                scores = [(h % 16 + (h >> (4 * k)) % 4 / 8) / 16 for k in range(3)]
                scores[labels[e]] += (s % 4) / 256
            output = max(range(3), key=lambda k: scores[k])
            lines.append("%d\t%d\t%s\t%d\t%d\n" % (s, e, "\t".join("%g" % x for x in scores), output,
                                                   labels[e]))
    return "".join(lines)


def cases():
    """(name, input text, options) of every run."""
    many = many_sources()
    sparse = sparse_sources()
    # With its one epoch unknown, the classes differ only through the priors given.
    found = [("many", many, ["-t", "0"]), ("many", many, ["-nu0", "1", "-alp0", "2 1 1 2"]),
             ("many", many, ["-unsup", "-nu0", "1 2", "-alp0", "3 1 1 2"]),
             ("sparse", sparse, ["-t", "120"]),
             ("sparse", sparse, ["-unsup", "-t", "200", "-nu0", "1", "-alp0", "3 1 1 1 3 1 1 1 3"])]
    fixtures = [os.path.join(ROOT, "examples", "wcOutput")]
    fixtures += [os.path.join(CORPUS, name) for name in sorted(os.listdir(CORPUS))]
    for path in fixtures:
        with open(path, "rb") as handle:
            found.append((os.path.relpath(path, ROOT), handle.read(), []))
    return found


def digest(case, program, text, options, threads):
    run = Run(case, ["-i", "data", "-o", "out"] + options, files={"data": text}, program=program,
              env=dict(os.environ, IBCC_THREADS=threads))
    output = b"(none)"
    if run.exists("out"):
        with open(run.path("out"), "rb") as handle:
            output = handle.read()
    whole = b"\0".join([str(run.status).encode(), run.stdout.encode(), run.stderr.encode(), output])
    return hashlib.sha256(whole).hexdigest()[:16]


def key(name, program, options):
    return " ".join([program, name] + options)


def read_before():
    before = {}
    with open(BEFORE) as handle:
        for line in handle:
            checksum, _, rest = line.rstrip("\n").partition(" ")
            before[rest] = checksum
    return before


class ManySources(unittest.TestCase):
    def test_every_byte_as_before_with_any_thread_count(self):
        before = read_before()
        for name, text, options in cases():
            for program in PROGRAMS:
                expected = before[key(name, program, options)]
                for threads in THREADS:
                    with self.subTest(input=name, program=program, options=options, threads=threads):
                        self.assertEqual(digest(self, program, text, options, threads), expected)


if __name__ == "__main__" and sys.argv[1:] == ["--print"]:
    # The table of checksums, from one thread's runs of the programs in IBCC_BIN and SIBCC_BIN.
    class Printer(unittest.TestCase):
        def runTest(self):
            for name, text, options in cases():
                for program in PROGRAMS:
                    print(digest(self, program, text, options, "1"), key(name, program, options))

    unittest.TextTestRunner(stream=sys.stderr, verbosity=0).run(Printer())
