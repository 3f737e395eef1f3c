"""The baselines' fits over a Dask data frame against their fits in one
process of the same answers: the same bits and warnings for any partitions
and workers; refusals as IBCC's."""

import warnings

import numpy as np
import pandas as pd
import pytest

dd = pytest.importorskip("dask.dataframe", reason="dask is missing (on Debian: python3-dask)")
distributed = pytest.importorskip("distributed", reason="distributed is missing (on Debian: python3-distributed)")

import ibcc  # noqa: E402
from test_dask import BAD_ROWS, client, same_bits, shuffled_answers, soft, some_gold, with_bad_last_row  # noqa: E402,F401

TASK_ATTRIBUTES = ("labels_", "probas_", "confidence_", "entropy_")


def assert_same_fit(fitted, expected):
    """Every attribute of the fit in one process, and no other: the tasks'
    as Dask collections, the rest as the same pandas objects and numbers."""
    names = sorted(name for name in vars(expected) if name.endswith("_"))
    assert sorted(name for name in vars(fitted) if name.endswith("_")) == names
    for name in names:
        got, want = getattr(fitted, name), getattr(expected, name)
        if name in TASK_ATTRIBUTES:
            assert isinstance(got, (dd.DataFrame, dd.Series)), name
            got = got.compute()
            assert got.index.is_unique and len(got) == len(want), name
            got = got.loc[want.index]
        if isinstance(want, (pd.Series, pd.DataFrame)):
            assert type(got) is type(want), name
            assert got.index.equals(want.index) and got.index.names == want.index.names, name
            assert same_bits(got, want), name
        elif isinstance(want, np.ndarray):
            assert got.dtype == want.dtype and got.tobytes() == want.tobytes(), name
        else:
            assert got == want and type(got) is type(want), name


# (estimator, its options, with gold, soft answers)
CASES = {
    "vote": (ibcc.MajorityVote, {}, False, False),
    "vote-gold": (ibcc.MajorityVote, {}, True, False),
    "vote-soft": (ibcc.MajorityVote, {}, True, True),
    "ds": (ibcc.DawidSkene, {}, False, False),
    "ds-gold": (ibcc.DawidSkene, {}, True, False),
    "ds-soft": (ibcc.DawidSkene, {}, True, True),
    "ds-given-iterations": (ibcc.DawidSkene, {"n_iter": 5}, True, False),
    "ds-loose-tolerance": (ibcc.DawidSkene, {"tol": 1e-2, "max_iter": 50}, False, False),
}


@pytest.mark.parametrize("partitions", [1, 3])
@pytest.mark.parametrize("case", CASES)
def test_the_same_bits_as_the_fit_of_the_computed_frame(client, crowd, some_gold, partitions, case):
    estimator, options, with_gold, scores = CASES[case]
    answers = shuffled_answers(crowd, partitions)
    if scores:
        answers = soft(answers)
    gold = some_gold if with_gold else None
    expected = estimator(**options).fit(answers, gold)
    fitted = estimator(**options).fit(dd.from_pandas(answers, npartitions=partitions), gold)
    assert_same_fit(fitted, expected)


@pytest.mark.parametrize("estimator", [ibcc.MajorityVote, ibcc.DawidSkene], ids=lambda e: e.__name__)
def test_the_client_is_the_one_given(client, crowd, estimator):
    expected = estimator().fit(crowd)
    with distributed.Client(client.scheduler.address, timeout=60) as other:
        assert_same_fit(estimator().fit(dd.from_pandas(crowd, npartitions=2), client=other), expected)


def alike_votes():
    """Every task answered x by one worker and y by the other: every row alike."""
    tasks = [f"t{i}" for i in range(6)]
    return pd.DataFrame({"task": tasks * 2, "worker": ["a"] * 6 + ["b"] * 6, "label": ["x"] * 6 + ["y"] * 6})


def random_answers():
    """Answers at random: a weak consensus."""
    rng = np.random.default_rng(5)
    tasks, workers = np.meshgrid(np.arange(80), np.arange(6), indexing="ij")
    return pd.DataFrame({"task": tasks.ravel(), "worker": workers.ravel(),
                         "label": rng.choice(["x", "y", "z"], size=tasks.size)})


def warnings_of(fit):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        fit()
    return [(str(w.message), w.category, w.filename) for w in caught]


@pytest.mark.parametrize("estimator, answers", [
    (ibcc.MajorityVote, alike_votes),
    (ibcc.DawidSkene, alike_votes),
    (ibcc.DawidSkene, random_answers),
], ids=["vote-alike", "ds-alike", "ds-random"])
def test_the_same_warnings_named_at_the_callers_line(client, estimator, answers):
    frame = answers()
    expected = warnings_of(lambda: estimator().fit(frame))
    assert expected and all(w[2] == __file__ for w in expected)
    assert warnings_of(lambda: estimator().fit(dd.from_pandas(frame, npartitions=3))) == expected


@pytest.mark.parametrize("estimator", [ibcc.MajorityVote, ibcc.DawidSkene], ids=lambda e: e.__name__)
@pytest.mark.parametrize("change, options, message", BAD_ROWS)
def test_a_bad_row_in_the_last_partition_is_named(client, crowd, estimator, change, options, message):
    answers, last = with_bad_last_row(crowd, change)
    with pytest.raises(ValueError, match=message):
        estimator(**options).fit(answers)
    with pytest.raises(ValueError, match=f"partition 2, row {last}: {message}"):
        estimator(**options).fit(dd.from_pandas(answers, npartitions=3, sort=False))


@pytest.mark.parametrize("estimator, options, name", [
    (ibcc.DawidSkene, {"n_iter": 0}, "n_iter"),
    (ibcc.DawidSkene, {"tol": -1.0}, "tol"),
], ids=["ds-n_iter", "ds-tol"])
def test_what_the_fit_over_dask_does_not_take_is_refused_by_name(client, crowd, estimator, options, name):
    with pytest.raises(ValueError, match=f"^{name}: "):
        estimator(**options).fit(dd.from_pandas(crowd, npartitions=2))
