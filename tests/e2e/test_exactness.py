"""End-to-end exactness tests: the binaries against an independent recomputation.

Each case generates a small random input from a fixed seed, runs the real
binary in a temporary directory and compares, byte for byte, the output file
and the standard error from the "Loading WC posteriors from" line onward with
what reference_model.py computes for the same input and options.

The binaries are taken from the environment:
    IBCC_BIN   the program that runs the CIBCC model (build/ibcc)
    SIBCC_BIN  the same command line, running the SIBCC model (build/sibcc)
Both must be set; the tests fail otherwise.
"""

import os
import random
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_model as ref  # noqa: E402

LOADING_MARK = b"Loading WC posteriors from "
INPUT_NAME = "in.txt"
OUTPUT_NAME = "out.txt"
TIMEOUT = 60


def _binary(env_name):
    path = os.environ.get(env_name)
    if not path:
        raise AssertionError("environment variable %s is not set" % env_name)
    path = os.path.abspath(path)
    if not os.access(path, os.X_OK):
        raise AssertionError("%s=%s is not an executable file" % (env_name, path))
    return path


# --------------------------------------------------------------------------
# Input generation
# --------------------------------------------------------------------------

_PROB_FORMATS = ["%.3f", "%.6g", "%.2e", "%.17g", "%.1f", "%.9f"]


def _prob_row(rng, K):
    """One source's K scores at one epoch, as text, plus the argmax."""
    kind = rng.random()
    if kind < 0.25:
        # a certain source: exact 1 and exact 0s
        hot = rng.randrange(K)
        return ["1" if k == hot else "0" for k in range(K)], hot
    weights = [rng.random() ** 2 for _ in range(K)]
    # knock out some outputs so that exact zeros occur
    for k in range(K):
        if rng.random() < 0.2:
            weights[k] = 0.0
    if sum(weights) == 0.0:
        weights[rng.randrange(K)] = 1.0
    if kind < 0.85:
        total = sum(weights)
        weights = [x / total for x in weights]
    # otherwise: unnormalised scores, the model takes them as they are
    fmt = rng.choice(_PROB_FORMATS)
    texts = ["0" if x == 0.0 else fmt % x for x in weights]
    best = max(range(K), key=lambda k: weights[k])
    return texts, best


def make_input(seed, S, K, E, n_test, cover_classes, crlf=False, double_tabs=False,
               padding=False, final_newline=True, noisy_labels=False,
               bad_epoch=None, labels=None, abstain=0.0):
    """Build the text of an input file.

    cover_classes: every class appears among the training epochs (needed
    when nothing else gives a class a positive pseudo-count).
    bad_epoch: (source, epoch) whose epoch number is written wrong.
    labels: explicit true classes, one per epoch (overrides the random ones).
    abstain: the share of records whose scores are all zero (a source that
    gives no answer); the last source abstains on every epoch.
    """
    rng = random.Random(seed)
    # the ignored labels come from their own stream, so that the data itself
    # does not depend on whether they are noisy
    noise_rng = random.Random(seed + 1000003)
    n_train = E - n_test
    if labels is None:
        labels = [rng.randrange(K) for _ in range(E)]
        if cover_classes:
            assert n_train >= K, "cannot cover every class"
            slots = rng.sample(range(n_train), K)
            for c, e in enumerate(slots):
                labels[e] = c
    sep = "\t\t" if double_tabs else "\t"
    eol = "\r\n" if crlf else "\n"
    lines = []
    for s in range(S):
        for e in range(E):
            probs, best = _prob_row(rng, K)
            if abstain and (s == S - 1 or rng.random() < abstain):
                probs = [rng.choice(["0", "0.0", "-0"]) for _ in range(K)]
            if rng.random() < 0.7:
                disc = best
            else:
                disc = rng.randrange(K)
            disc_text = rng.choice(["%d", "%d", "%d.0", "%.1f"]) % disc
            label = labels[e]
            if s != 0 and noisy_labels:
                label = noise_rng.randrange(K)  # ignored: only source 0 gives labels
            epoch_no = e
            if bad_epoch == (s, e):
                epoch_no = e + 1
            fields = ["%d" % s, "%d" % epoch_no] + probs + [disc_text, "%d" % label]
            line = sep.join(fields)
            if padding and rng.random() < 0.5:
                line = rng.choice([" ", "\t", " \t"]) + line + rng.choice([" ", "\t", "\t "])
            lines.append(line)
    text = eol.join(lines)
    if final_newline:
        text += eol
    return text


def make_prior(seed, mode, count):
    """Option text of a prior: '' (default), one number, or a full list."""
    rng = random.Random(seed * 7919 + count)
    if mode is None:
        return ""
    if mode == "one":
        return "%g" % round(rng.uniform(0.3, 6.0), 3)
    vals = ["%g" % round(rng.uniform(0.2, 9.0), 3) for _ in range(count)]
    if mode == "list":
        return " ".join(vals)
    if mode == "list-spaced":
        # outer blanks are trimmed by the option parser, inner runs collapse
        return "  " + "   ".join(vals) + " "
    raise ValueError(mode)


# --------------------------------------------------------------------------
# Running
# --------------------------------------------------------------------------

def build_args(case, nu0, alp0):
    long_names = case.get("long_names", False)
    args = [
        "--input" if long_names else "-i", INPUT_NAME,
        "--output" if long_names else "-o", OUTPUT_NAME,
        "--test-epochs" if long_names else "-t", str(case["T"]),
        "--vb-itr" if long_names else "-vb", str(case["vb"]),
    ]
    if case["unsup"]:
        args.append("--unsupervised" if long_names else "-unsup")
    if nu0:
        args += ["-nu0", nu0]
    if alp0:
        args += ["-alp0", alp0]
    return args


def run_binary(binary, input_text, args):
    """Run in a fresh directory; returns (returncode, stderr, output bytes or None)."""
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, INPUT_NAME), "w", newline="") as fh:
            fh.write(input_text)
        proc = subprocess.run([binary] + args, cwd=tmp, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=TIMEOUT)
        out_path = os.path.join(tmp, OUTPUT_NAME)
        output = None
        if os.path.exists(out_path):
            with open(out_path, "rb") as fh:
                output = fh.read()
    return proc.returncode, proc.stderr, output


def first_difference(expected, actual):
    """A short description of where two byte strings first differ."""
    exp_lines = expected.split(b"\n")
    act_lines = actual.split(b"\n")
    for n, (a, b) in enumerate(zip(exp_lines, act_lines)):
        if a != b:
            return "line %d:\n  expected %r\n  actual   %r" % (n + 1, a, b)
    return "line counts differ: expected %d, actual %d" % (len(exp_lines), len(act_lines))


# --------------------------------------------------------------------------
# Cases
# --------------------------------------------------------------------------

# S sources, K classes (= outputs), E epochs, T test epochs, vb iterations.
# nu0 / alp0: None (default from the training epochs), "one" (a single
# number), "list" / "list-spaced" (one number per class / per matrix entry).
CASES = [
    dict(name="tiny-default", seed=1, S=1, K=2, E=3, T=1, unsup=False, vb=5),
    dict(name="nu0-one-alp0-list", seed=2, S=2, K=2, E=10, T=2, unsup=False, vb=1,
         nu0="one", alp0="list"),
    dict(name="unsup-3-classes", seed=3, S=3, K=3, E=12, T=4, unsup=True, vb=5),
    dict(name="crlf-double-tabs-noisy", seed=4, S=4, K=4, E=30, T=8, unsup=False, vb=5,
         crlf=True, double_tabs=True, noisy_labels=True),
    dict(name="no-test-epochs", seed=5, S=2, K=3, E=8, T=0, unsup=False, vb=5),
    dict(name="all-test-epochs", seed=6, S=1, K=4, E=6, T=6, unsup=False, vb=5),
    dict(name="unsup-all-test-nu0-list-alp0-one", seed=7, S=3, K=2, E=15, T=15,
         unsup=True, vb=5, nu0="list", alp0="one"),
    dict(name="vb0-full-priors", seed=8, S=4, K=3, E=20, T=5, unsup=False, vb=0,
         nu0="list", alp0="list"),
    dict(name="unsup-vb0", seed=9, S=2, K=4, E=25, T=10, unsup=True, vb=0),
    dict(name="padded-no-final-newline", seed=10, S=1, K=3, E=5, T=2, unsup=True, vb=1,
         nu0="one", alp0="one", padding=True, final_newline=False),
    dict(name="spaced-lists", seed=11, S=3, K=4, E=18, T=3, unsup=False, vb=5,
         nu0="list-spaced", alp0="list-spaced"),
    dict(name="unsup-no-test-epochs", seed=12, S=4, K=2, E=30, T=0, unsup=True, vb=5),
    dict(name="short-run-one-iteration", seed=13, S=2, K=2, E=4, T=3, unsup=False, vb=1),
    dict(name="long-option-names", seed=14, S=3, K=3, E=9, T=1, unsup=False, vb=5,
         alp0="list", long_names=True),
    dict(name="many-iterations", seed=15, S=2, K=4, E=16, T=6, unsup=True, vb=12,
         nu0="one", crlf=True),
    # the iteration count is read with atoi: "3x" runs three iterations
    dict(name="vb-text-with-suffix", seed=16, S=2, K=3, E=11, T=4, unsup=False, vb="3x",
         alp0="one"),
    dict(name="all-test-nu0-one", seed=17, S=4, K=3, E=7, T=7, unsup=False, vb=5,
         nu0="one"),
    # Records of zero scores: ibcc does not store them, which must not change a bit.
    dict(name="abstaining-sources", seed=18, S=5, K=3, E=40, T=15, unsup=False, vb=5,
         abstain=0.4),
    dict(name="abstaining-sources-unsup", seed=19, S=4, K=4, E=30, T=10, unsup=True, vb=6,
         nu0="one", alp0="list", abstain=0.6),
]

VARIANTS = [("C", "IBCC_BIN"), ("S", "SIBCC_BIN")]


def case_input(case):
    # A class that no training epoch names has a zero default prior count; in
    # a supervised run its count can then underflow to zero and the run stops
    # (covered by the precondition cases below), so the main cases name every
    # class among the training epochs whenever they rely on the default prior.
    cover = ((not case["unsup"]) and not case.get("nu0")
             and case["E"] - case["T"] >= case["K"])
    return make_input(case["seed"], case["S"], case["K"], case["E"], case["T"],
                      cover_classes=cover,
                      crlf=case.get("crlf", False),
                      double_tabs=case.get("double_tabs", False),
                      padding=case.get("padding", False),
                      final_newline=case.get("final_newline", True),
                      noisy_labels=case.get("noisy_labels", False),
                      abstain=case.get("abstain", 0.0))


def case_priors(case):
    K = case["K"]
    nu0 = make_prior(case["seed"], case.get("nu0"), K)
    alp0 = make_prior(case["seed"], case.get("alp0"), K * K)
    return nu0, alp0


class ExactnessTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.bins = {variant: _binary(env) for variant, env in VARIANTS}

    def check_run(self, variant, input_text, case, nu0, alp0):
        args = build_args(case, nu0, alp0)
        try:
            exp_err, exp_out = ref.run(input_text, test_epochs=case["T"], vb_itr=case["vb"],
                                       unsupervised=case["unsup"], nu0=nu0, alp0=alp0,
                                       variant=variant, input_name=INPUT_NAME,
                                       output_name=OUTPUT_NAME)
        except ref.PreconditionStop as stop:
            self.fail("case is not a complete run (reference stops on %r)" % stop.condition)
        rc, err, out = run_binary(self.bins[variant], input_text, args)
        self.assertEqual(rc, 1, "exit status; stderr tail: %r" % err[-400:])
        pos = err.find(LOADING_MARK)
        self.assertNotEqual(pos, -1, "no loading line on standard error: %r" % err[-400:])
        # Warnings about degenerate runs are extra lines the recomputation does
        # not model; everything else must match byte for byte.
        err_tail = b"".join(line for line in err[pos:].splitlines(True)
                            if not line.startswith(b"WARNING: "))
        exp_err_b = exp_err.encode("ascii")
        self.assertTrue(err_tail == exp_err_b,
                        "standard error differs at " + first_difference(exp_err_b, err_tail))
        self.assertIsNotNone(out, "no output file written")
        exp_out_b = exp_out.encode("ascii")
        self.assertTrue(out == exp_out_b,
                        "output file differs at " + first_difference(exp_out_b, out))
        # the file has exactly one line per test epoch
        self.assertEqual(out.count(b"\n"), case["T"])
        return err_tail, out

    def test_runs_match_reference(self):
        for case in CASES:
            input_text = case_input(case)
            nu0, alp0 = case_priors(case)
            for variant, _env in VARIANTS:
                with self.subTest(case=case["name"], variant=variant):
                    self.check_run(variant, input_text, case, nu0, alp0)

    def test_two_runs_give_identical_bytes(self):
        case = dict(name="repeat", seed=21, S=3, K=3, E=14, T=4, unsup=False, vb=5,
                    nu0="list")
        input_text = case_input(case)
        nu0, alp0 = case_priors(case)
        args = build_args(case, nu0, alp0)
        for variant, _env in VARIANTS:
            with self.subTest(variant=variant):
                first = run_binary(self.bins[variant], input_text, args)
                second = run_binary(self.bins[variant], input_text, args)
                self.assertEqual(first[0], 1)
                self.assertIsNotNone(first[2])
                self.assertEqual(first, second)
                # and both are the reference's bytes
                self.check_run(variant, input_text, case, nu0, alp0)

    def test_labels_of_other_sources_are_ignored(self):
        base = dict(name="labels", seed=31, S=3, K=3, E=12, T=3, unsup=False, vb=5)
        clean = make_input(31, 3, 3, 12, 3, cover_classes=False, noisy_labels=False)
        noisy = make_input(31, 3, 3, 12, 3, cover_classes=False, noisy_labels=True)
        self.assertNotEqual(clean, noisy)
        args = build_args(base, "", "")
        for variant, _env in VARIANTS:
            with self.subTest(variant=variant):
                a = run_binary(self.bins[variant], clean, args)
                b = run_binary(self.bins[variant], noisy, args)
                self.assertEqual(a[0], 1)
                self.assertEqual(a[2], b[2])
                self.assertEqual(a[1][a[1].find(LOADING_MARK):], b[1][b[1].find(LOADING_MARK):])


# Runs that must stop on a failed precondition: what was written before the
# stop must match the reference, the condition must be named, the status is
# the documented refusal status 2, and no output file may appear.
STOP_CASES = [
    dict(name="digamma-of-zero-count", S=2, K=3, E=6, T=0, unsup=False, vb=5,
         labels=[0, 1, 0, 1, 1, 0], condition="x > 0"),
    dict(name="nu0-wrong-length", S=1, K=3, E=5, T=1, unsup=False, vb=5,
         nu0="1 2", condition="iniVals.size() == noClasses_"),
    dict(name="alp0-wrong-length", S=2, K=2, E=5, T=1, unsup=True, vb=5,
         alp0="1 2 3", condition="iniVals.size() == (noOutputs_*noClasses_)"),
    dict(name="epoch-out-of-order", S=3, K=2, E=4, T=1, unsup=False, vb=5,
         bad_epoch=(1, 2), condition="(int)data_[src].size() == atoi(v[1].c_str())+1"),
]


class PreconditionStopTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bins = {variant: _binary(env) for variant, env in VARIANTS}

    def test_stops(self):
        for n, case in enumerate(STOP_CASES):
            input_text = make_input(100 + n, case["S"], case["K"], case["E"], case["T"],
                                    cover_classes=False, labels=case.get("labels"),
                                    bad_epoch=case.get("bad_epoch"))
            nu0 = case.get("nu0", "")
            alp0 = case.get("alp0", "")
            with self.subTest(case=case["name"]):
                with self.assertRaises(ref.PreconditionStop) as ctx:
                    ref.run(input_text, test_epochs=case["T"], vb_itr=case["vb"],
                            unsupervised=case["unsup"], nu0=nu0, alp0=alp0,
                            input_name=INPUT_NAME, output_name=OUTPUT_NAME)
                self.assertEqual(ctx.exception.condition, case["condition"])
                rc, err, out = run_binary(self.bins["C"], input_text,
                                          build_args(case, nu0, alp0))
                self.assertEqual(rc, 2, "exit status; stderr tail: %r" % err[-400:])
                self.assertIsNone(out, "an output file was written")
                pos = err.find(LOADING_MARK)
                self.assertNotEqual(pos, -1)
                partial = ctx.exception.stderr.encode("ascii")
                tail = err[pos:]
                self.assertTrue(tail.startswith(partial),
                                "standard error before the stop differs at "
                                + first_difference(partial, tail[:len(partial)]))
                self.assertIn(case["condition"].encode("ascii"), tail[len(partial):])


if __name__ == "__main__":
    unittest.main()
