"""combine against the ibcc and sibcc programs on the shipped classifier
example: the same doubles for every test epoch."""

import numpy as np
import pytest

import ibcc
from conftest import EXAMPLES, run_program

TEST_EPOCHS = 400


@pytest.fixture(scope="module")
def ensemble():
    """The example's records as arrays: scores [source][epoch][output], the
    discrete outputs, and the known classes (-1 for the test epochs)."""
    records = np.loadtxt(EXAMPLES / "wcOutput")
    no_sources = int(records[:, 0].max()) + 1
    no_epochs = len(records) // no_sources
    scores = records[:, 2:-2].reshape(no_sources, no_epochs, -1)
    outputs = records[:, -2].reshape(no_sources, no_epochs).astype(np.int64)
    known = records[:no_epochs, -1].astype(np.int64)
    known[-TEST_EPOCHS:] = -1
    return scores, outputs, known


def program_posteriors(program, args, tmp_path):
    status, stderr = run_program(program, ["-i", EXAMPLES / "wcOutput", "-o", "out", "-t", TEST_EPOCHS, *args],
                                 tmp_path)
    assert status == 1, stderr  # a complete run
    rows = np.loadtxt(tmp_path / "out", ndmin=2)
    return rows[:, 2:-2]


CASES = [
    ("ibcc", False, [], {}),
    ("sibcc", True, [], {}),
    ("ibcc, priors", False, ["-nu0", "1 2 3 4 5 6 7 8 9 10", "-vb", "3"], {"n_iter": 3}),
    ("ibcc, unsupervised", False, ["-unsup"], {"unsupervised": True}),
    ("sibcc, priors", True, ["-vb", "2", "-unsup"], {"n_iter": 2, "unsupervised": True}),
]


@pytest.mark.parametrize("name, discrete, args, options", CASES, ids=[c[0] for c in CASES])
def test_same_bits_as_the_programs(ensemble, tmp_path, name, discrete, args, options):
    scores, outputs, known = ensemble
    if "priors" in name:
        options = dict(options, class_prior=np.arange(1, 11))
        if not discrete:
            alpha = np.full((10, 10), 1.5) + np.eye(10) * 7.25
            args = args + ["-alp0", " ".join(repr(v) for v in alpha.ravel())]
            options["confusion_prior"] = alpha
        else:
            args = args + ["-nu0", " ".join(str(v) for v in range(1, 11))]
    expected = program_posteriors("SIBCC_BIN" if discrete else "IBCC_BIN", args, tmp_path)
    posteriors = ibcc.combine(scores, known, discrete=discrete, outputs=outputs if discrete else None,
                              threads=2, **options)
    assert posteriors.shape == (len(known), 10)
    assert np.array_equal(posteriors[-TEST_EPOCHS:], expected)


def test_discrete_outputs_default_to_the_highest_score(ensemble):
    scores, _, known = ensemble
    by_argmax = ibcc.combine(scores, known, discrete=True, n_iter=2)
    given = ibcc.combine(scores, known, discrete=True, outputs=scores.argmax(axis=2), n_iter=2)
    assert np.array_equal(by_argmax, given)


@pytest.mark.parametrize("known, options, message", [
    ([0, -1, 1], {}, "known: item 1 has class -1"),
    ([0, 5, -1], {}, "known: item 1 has class 5"),
    (None, {"class_prior": [1, 2, 3]}, "class_prior: expected shape (2,)"),
    (None, {"class_prior": [1, "x"]}, "class_prior: 'x' is not a number"),
    (None, {"class_prior": [1, 1e-45]}, "too small a pseudo-count"),
    (None, {"outputs": np.zeros((2, 3))}, "only the discrete model"),
])
def test_refusals(known, options, message):
    scores = np.full((2, 3, 2), 0.5)
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        ibcc.combine(scores, known, **options)
