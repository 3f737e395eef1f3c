"""The fit over a Dask data frame against the fit in one process of the
same answers: the same bits for any partitions and workers, a lost worker
included; refusals named by partition and row."""

import os
import pickle
import re
import signal
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

dd = pytest.importorskip("dask.dataframe", reason="dask is missing (on Debian: python3-dask)")
distributed = pytest.importorskip("distributed", reason="distributed is missing (on Debian: python3-distributed)")

import ibcc  # noqa: E402
import ibcc.dask  # noqa: E402
from conftest import EXAMPLES, ClosedPipe, run_program  # noqa: E402

PER_TASK = ("probas_", "labels_", "confidence_", "entropy_")
PER_WORKER_OR_CLASS = ("errors_", "skills_", "priors_", "skill_intervals_", "spammer_scores_", "answers_")


def local_cluster(workers):
    """Worker processes on the loopback address only, one thread each."""
    return distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                    dashboard_address=":0", death_timeout=60)


@pytest.fixture(scope="module", params=[1, 2], ids=["1-worker", "2-workers"])
def client(request):
    with local_cluster(request.param) as cluster, distributed.Client(cluster, timeout=60) as client:
        yield client


@pytest.fixture
def some_gold(crowd_gold):
    """Known classes of a third of the tasks: the rest are inferred."""
    return crowd_gold.iloc[::3]


def same_bits(got, expected):
    """Numbers to the bit; other values (classes) equal, of the same dtype."""
    got, expected = got.to_numpy(), expected.to_numpy()
    if got.dtype != expected.dtype or got.shape != expected.shape:
        return False
    return got.tobytes() == expected.tobytes() if got.dtype.kind == "f" else bool((got == expected).all())


def assert_same_fit(fitted, expected):
    tasks = expected.probas_.index
    for name in PER_TASK:
        got = getattr(fitted, name)
        assert isinstance(got, (dd.DataFrame, dd.Series)), name
        got = got.compute()
        assert got.index.is_unique and len(got) == len(tasks), name
        got = got.loc[tasks]
        pd.testing.assert_index_equal(got.index, tasks)
        assert same_bits(got, getattr(expected, name)), name
    for name in PER_WORKER_OR_CLASS:
        got, want = getattr(fitted, name), getattr(expected, name)
        assert type(got) is type(want), name
        assert got.index.equals(want.index) and got.index.names == want.index.names, name
        assert same_bits(got, want), name
    assert fitted.n_iter_ == expected.n_iter_
    assert fitted.converged_ == expected.converged_
    assert fitted.changes_.tobytes() == expected.changes_.tobytes()
    assert fitted.temperature_ == expected.temperature_
    assert fitted.confusion_prior_ == expected.confusion_prior_
    if expected.calibration_ is None:
        assert fitted.calibration_ is None
    else:
        assert same_bits(fitted.calibration_, expected.calibration_)


def shuffled_answers(crowd, seed):
    """The answers in another order, with an index of their own: rows are
    numbered per partition where a frame is read from files."""
    return crowd.sample(frac=1, random_state=seed).reset_index(drop=True)


CASES = {
    "defaults": ({}, False),
    "gold": ({}, True),
    "gold-calibrated": ({"calibrate": True}, True),
    "fixed-prior-plain-steps": ({"confusion_prior": (2, 1), "acceleration": "none", "start": "uniform"}, False),
    "given-iterations": ({"n_iter": 7}, True),
}


@pytest.mark.parametrize("partitions", [1, 3, 7])
@pytest.mark.parametrize("case", CASES)
def test_the_same_bits_as_the_fit_of_the_computed_frame(client, crowd, some_gold, partitions, case):
    options, with_gold = CASES[case]
    answers = shuffled_answers(crowd, partitions)
    gold = some_gold if with_gold else None
    expected = ibcc.IBCC(**options).fit(answers, gold)
    fitted = ibcc.IBCC(**options).fit(dd.from_pandas(answers, npartitions=partitions), gold)
    assert_same_fit(fitted, expected)


def categorical(answers):
    return answers.astype("category")


def numbered(answers):
    """Tasks, workers and labels as whole numbers of their own dtypes."""
    coded = pd.DataFrame({column: pd.factorize(answers[column])[0] for column in answers.columns})
    return coded.astype({"item": np.int64, "source": np.int16, "label": np.int32})


@pytest.mark.parametrize("kind", [categorical, numbered], ids=lambda kind: kind.__name__)
def test_the_same_bits_whatever_the_columns_dtypes(client, crowd, kind):
    answers = kind(shuffled_answers(crowd, 11))
    expected = ibcc.IBCC().fit(answers)
    fitted = ibcc.IBCC().fit(dd.from_pandas(answers, npartitions=4))
    assert_same_fit(fitted, expected)
    assert fitted.labels_.dtype == expected.labels_.dtype


def test_partitions_left_without_tasks_by_the_shuffle_change_nothing(client, crowd):
    few = crowd[crowd["item"].isin(crowd["item"].unique()[:4])].reset_index(drop=True)
    expected = ibcc.IBCC().fit(few)
    fitted = ibcc.IBCC().fit(dd.from_pandas(few, npartitions=7))
    assert expected.converged_ and fitted.probas_.npartitions < 7
    assert_same_fit(fitted, expected)


def test_a_callback_sees_each_iteration_and_can_end_the_fit(client, crowd, capsys):
    def stop_at(seen, last):
        def callback(iteration, change):
            seen.append((iteration, change))
            return iteration < last
        return callback
    local, distributed_ = [], []
    expected = ibcc.IBCC(callback=stop_at(local, 5)).fit(crowd)
    fitted = ibcc.IBCC(callback=stop_at(distributed_, 5), verbose=True).fit(dd.from_pandas(crowd, npartitions=3))
    assert distributed_ == local and len(local) == 5
    assert_same_fit(fitted, expected)
    assert "ibcc: " in capsys.readouterr().err


def test_the_client_is_the_current_one_unless_given(client, crowd):
    expected = ibcc.IBCC().fit(crowd)
    with distributed.Client(client.scheduler.address, timeout=60) as other:
        assert_same_fit(ibcc.IBCC().fit(dd.from_pandas(crowd, npartitions=2), client=other), expected)
    assert_same_fit(ibcc.IBCC().fit(dd.from_pandas(crowd, npartitions=2)), expected)


def test_the_tasks_results_write_as_partitioned_files(client, crowd, tmp_path):
    fitted = ibcc.IBCC().fit(dd.from_pandas(crowd, npartitions=3))
    fitted.probas_.to_csv(str(tmp_path / "probas-*.csv"))
    written = pd.concat(pd.read_csv(path, index_col="task", float_precision="round_trip")
                        for path in sorted(tmp_path.glob("probas-*.csv")))
    expected = ibcc.IBCC().fit(crowd).probas_
    assert same_bits(written.loc[expected.index], expected)


def test_a_worker_lost_mid_fit_leaves_the_same_bits(crowd, some_gold, monkeypatch):
    expected = ibcc.IBCC().fit(crowd, some_gold)
    add_counts = ibcc.dask._tree
    calls = []

    def killing_after_some_iterations(client, futures):
        calls.append(len(futures))
        if len(calls) == 4:
            # A worker that holds shards, by its process id, while their passes run.
            pid = min(client.run(os.getpid).values())
            os.kill(pid, signal.SIGKILL)
            killed.append(pid)
        return add_counts(client, futures)

    killed = []
    monkeypatch.setattr(ibcc.dask, "_tree", killing_after_some_iterations)
    with local_cluster(2) as cluster, distributed.Client(cluster, timeout=60) as client:
        fitted = ibcc.IBCC().fit(dd.from_pandas(crowd, npartitions=5), some_gold)
        assert killed and killed[0] not in client.run(os.getpid).values()
        assert len(calls) > 4
        assert_same_fit(fitted, expected)


def test_shards_pickled_and_built_again_before_every_pass_leave_the_same_bits(client, crowd, some_gold, monkeypatch):
    # As where Dask moves every shard to another worker each iteration: each
    # lands at the start and catches up from the parameters of the pass.
    passes = ibcc.dask._Passes.__call__

    def landed_elsewhere(shard):
        """The shard as Dask sends it: its arrays out of band, each landing at
        an odd address, as the parts of a message may."""
        buffers = []
        data = pickle.dumps(shard, protocol=5, buffer_callback=buffers.append)

        def at_odd_address(buffer):
            raw = buffer.raw()
            shifted = bytearray(len(raw) + 1)
            shifted[1:] = raw
            return memoryview(shifted)[1:]

        return pickle.loads(data, buffers=[at_odd_address(b) for b in buffers])

    def moving_every_shard(self, parameters, measure):
        self.shards = [self.client.submit(landed_elsewhere, s, pure=False) for s in self.shards]
        return passes(self, parameters, measure)

    monkeypatch.setattr(ibcc.dask._Passes, "__call__", moving_every_shard)
    fitted = ibcc.IBCC().fit(dd.from_pandas(crowd, npartitions=3), some_gold)
    assert_same_fit(fitted, ibcc.IBCC().fit(crowd, some_gold))


def test_a_shard_refuses_a_state_that_does_not_hold_together():
    starts, sources, labels, gold = (np.array([0, 2, 3]), np.array([0, 1, 1], dtype=np.uint32),
                                     np.array([0, 1, 0], dtype=np.uint16), np.array([-1, 1], dtype=np.int32))
    hard, soft_scores = np.zeros(0, dtype=np.float32), np.full(6, 0.5, dtype=np.float32)
    no_labels = np.zeros(0, dtype=np.uint16)
    for holding in [(starts, sources, labels, hard, gold, 2), (starts, sources, no_labels, soft_scores, gold, 2)]:
        ibcc._ibcc.Shard.restored(*holding, ["a", "b"], True)
    for broken in [(np.array([0, 2, 4]), sources, labels, hard, gold, 2), (starts, sources, labels, hard, gold, 1),
                   (starts, sources, np.array([0, 2, 0], dtype=np.uint16), hard, gold, 2),
                   (starts, sources, labels, hard, np.array([-1, 2], dtype=np.int32), 2),
                   (starts, sources, labels, soft_scores, gold, 2)]:
        with pytest.raises(ValueError, match="does not hold together"):
            ibcc._ibcc.Shard.restored(*broken, ["a", "b"], True)


def test_a_lost_scheduler_ends_the_fit_and_the_model_keeps_nothing(crowd, monkeypatch):
    add_counts = ibcc.dask._tree
    calls = []

    def closing_the_scheduler(client, futures):
        calls.append(len(futures))
        if len(calls) == 3:
            client.cluster.sync(client.cluster.scheduler.close)
        return add_counts(client, futures)

    monkeypatch.setattr(ibcc.dask, "_tree", closing_the_scheduler)
    model = ibcc.IBCC()
    with local_cluster(1) as cluster, distributed.Client(cluster, timeout=60):
        with pytest.raises(ConnectionError, match="lost its Dask scheduler"):
            model.fit(dd.from_pandas(crowd, npartitions=3))
    assert len(calls) == 3
    assert not [name for name in vars(model) if name.endswith("_")]


# (change of the last row, options, refusal); "repeat" repeats the row before it.
BAD_ROWS = [
    ({"source": np.nan}, {}, "empty source id"),
    ({"item": ""}, {}, "empty item id"),
    ({"label": "fish"}, {"classes": ["bird", "cat", "dog"]}, "label 'fish' is not one of classes"),
    ("repeat", {}, 'source ".*" already answered item'),
    ({"p_cat": -0.5}, {}, 'score -0.5 of class "cat" is not a finite number of 0 or more'),
]


def with_bad_last_row(crowd, change):
    """The answers with their last row changed, indexed r0, r1, ...: (the answers, the last row's label).
    A change of a score column changes the answers as scores."""
    scored = change != "repeat" and any(column.startswith("p_") for column in change)
    answers = soft(crowd) if scored else crowd.copy()
    last = len(answers) - 1
    if change == "repeat":
        answers.iloc[last] = answers.iloc[last - 1]
    else:
        for column, value in change.items():
            answers.loc[last, column] = value
    answers.index = [f"r{i}" for i in range(len(answers))]
    return answers, f"r{last}"


@pytest.mark.parametrize("change, options, message", BAD_ROWS)
def test_a_bad_row_in_the_last_partition_is_named(client, crowd, change, options, message):
    answers, last = with_bad_last_row(crowd, change)
    data = dd.from_pandas(answers, npartitions=3, sort=False)
    with pytest.raises(ValueError, match=message):
        ibcc.IBCC(**options).fit(answers)
    with pytest.raises(ValueError, match=f"partition 2, row {last}: {message}"):
        ibcc.IBCC(**options).fit(data)


# Refusals in several partitions, as (row changed, its change, or the row it
# repeats) in a crowd of 3 partitions of 700 rows each: the one that the
# fit in one process names comes first, ids before repeats, then by row.
SEVERAL_REFUSALS = {
    "a repeat across partitions": [(2000, 5)],
    "ids before repeats": [(1500, 5), (2050, {"source": np.nan})],
    "the earlier partition first": [(2050, {"source": np.nan}), (900, {"item": ""}), (1900, 4)],
}


@pytest.mark.parametrize("refusals", SEVERAL_REFUSALS.values(), ids=SEVERAL_REFUSALS.keys())
def test_of_several_refusals_the_one_the_fit_in_one_process_meets_is_named(client, crowd, refusals):
    answers = crowd.copy()
    answers.index = [f"r{i}" for i in range(len(answers))]
    for row, change in refusals:
        if isinstance(change, dict):
            for column, value in change.items():
                answers.iloc[row, answers.columns.get_loc(column)] = value
        else:
            answers.iloc[row] = answers.iloc[change]
    data = dd.from_pandas(answers, chunksize=700, sort=False)
    assert data.npartitions == 3
    with pytest.raises(ValueError) as in_one_process:
        ibcc.IBCC().fit(answers)
    expected = re.sub(r"row r(\d+)", lambda m: f"partition {int(m[1]) // 700}, row r{m[1]}", str(in_one_process.value))
    with pytest.raises(ValueError) as over_dask:
        ibcc.IBCC().fit(data)
    assert str(over_dask.value) == expected


def soft(crowd):
    """The crowd's answers as scores: most on the label, the rest shared."""
    scores = crowd[["item", "source"]].copy()
    classes = sorted(crowd["label"].unique())
    for cls in classes:
        scores["p_" + cls] = np.where(crowd["label"] == cls, 0.75, 0.25 / (len(classes) - 1))
    return scores


@pytest.mark.parametrize("partitions", [1, 3, 7])
def test_soft_answers_give_the_same_bits(client, crowd, some_gold, partitions):
    answers = soft(shuffled_answers(crowd, partitions))
    data = dd.from_pandas(answers, npartitions=partitions)
    assert_same_fit(ibcc.IBCC().fit(data, some_gold), ibcc.IBCC().fit(answers, some_gold))


@pytest.mark.parametrize("options, fit_with, name", [
    ({"confusion_prior": "auto"}, {}, "confusion_prior"),
    ({"arithmetic": "ibcc"}, {}, "arithmetic"),
    ({}, {"init": "earlier"}, "init"),
])
def test_what_the_fit_over_dask_does_not_take_is_refused_by_name(client, crowd, options, fit_with, name):
    data = crowd
    init = ibcc.IBCC().fit(crowd) if "init" in fit_with else None
    with pytest.raises(ValueError, match=f"^{name}: "):
        ibcc.IBCC(**options).fit(dd.from_pandas(data, npartitions=2), init=init)


def run_python(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                          env=os.environ)


def test_without_dask_the_module_names_the_packages_and_the_package_needs_none():
    missing = run_python("import sys; sys.modules['dask'] = None\n"
                         "try:\n    import ibcc.dask\nexcept ImportError as e:\n    print(e)\n")
    assert "python3-dask" in missing.stdout and "python3-distributed" in missing.stdout, missing.stderr
    plain = run_python("import sys, pandas as pd, ibcc\n"
                       "ibcc.IBCC().fit(pd.DataFrame({'task': [1, 1, 2], 'worker': [1, 2, 1], 'label': [0, 1, 1]}))\n"
                       "print(sorted(m for m in sys.modules if m.split('.')[0] in ('dask', 'distributed')))\n")
    assert plain.returncode == 0, plain.stderr
    assert plain.stdout.strip() == "[]"


@pytest.mark.parametrize("method", ["ibcc", "ds", "vote"])
@pytest.mark.parametrize("with_gold", [False, True], ids=["answers", "gold"])
def test_the_module_as_a_program_writes_what_ibcc_labels_writes(client, tmp_path, with_gold, method):
    lines = (EXAMPLES / "crowd" / "answers.csv").read_text().splitlines(keepends=True)
    # Two files, read through one glob, with a partition or more each.
    (tmp_path / "answers-1.csv").write_text("".join(lines[:900]))
    (tmp_path / "answers-2.csv").write_text(lines[0] + "".join(lines[900:]))
    options = ["--method", method] + (["--gold", str(EXAMPLES / "crowd" / "gold.csv")] if with_gold else [])
    sources = [] if method == "vote" else ["confusion.csv", "sources.csv"]
    done = subprocess.run([sys.executable, "-m", "ibcc.dask", str(tmp_path / "answers-*.csv"), "-o", "out",
                           "--scheduler", client.scheduler.address, *options,
                           *[f"--{name[:-4]}={name}" for name in sources]],
                          cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    status, errors = run_program("LABELS_BIN", [EXAMPLES / "crowd" / "answers.csv", "-o", "predictions.csv", *options,
                                                *[f"--{name[:-4]}=expected-{name}" for name in sources]], tmp_path)
    assert status == 0, errors
    for name in sources:
        assert (tmp_path / name).read_bytes() == (tmp_path / f"expected-{name}").read_bytes(), name
    expected = (tmp_path / "predictions.csv").read_text().splitlines()
    parts = sorted((tmp_path / "out").glob("predictions-*.csv"))
    assert len(parts) > 1
    written = [part.read_text().splitlines() for part in parts]
    assert all(rows[0] == expected[0] for rows in written)
    assert sorted(row for rows in written for row in rows[1:]) == sorted(expected[1:])


def test_the_program_refuses_what_the_vote_does_not_learn(tmp_path):
    done = subprocess.run([sys.executable, "-m", "ibcc.dask", "answers.csv", "-o", "out", "--method", "vote",
                           "--sources", "sources.csv"], cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert done.returncode == 2
    assert done.stderr.splitlines()[-1] == ("python3 -m ibcc.dask: error: --sources: the majority vote neither "
                                            "iterates nor learns the sources' confusion matrices; drop it, or give "
                                            "--method ds or ibcc")
    assert list(tmp_path.iterdir()) == []


def test_the_program_puts_its_outputs_in_place_only_when_all_are_written(client, tmp_path):
    lines = (EXAMPLES / "crowd" / "answers.csv").read_text().splitlines(keepends=True)
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "predictions-9.csv").write_text("an earlier run's\n")
    (tmp_path / "confusion.csv").write_text("an earlier run's\n")

    def run(answer_lines):
        (tmp_path / "answers.csv").write_text("".join(answer_lines))
        return subprocess.run([sys.executable, "-m", "ibcc.dask", "answers.csv", "-o", "out", "--confusion",
                               "confusion.csv", "--scheduler", client.scheduler.address],
                              cwd=tmp_path, capture_output=True, text=True, timeout=300)

    failed = run(lines + ["img-1,,cat\n"])
    assert failed.returncode == 1
    assert failed.stderr.splitlines() == ["python3 -m ibcc.dask: partition 0, row 2099: empty source id"]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["answers.csv", "confusion.csv", "out"]
    assert [p.name for p in (tmp_path / "out").iterdir()] == ["predictions-9.csv"]
    assert (tmp_path / "confusion.csv").read_text() == "an earlier run's\n"

    done = run(lines)
    assert done.returncode == 0, done.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["answers.csv", "confusion.csv", "out"]
    assert "predictions-9.csv" not in [p.name for p in (tmp_path / "out").iterdir()]
    assert (tmp_path / "confusion.csv").read_text().startswith("source,true_class,label,probability\n")


def past_a_count(scores):
    """Soft answers of source w0 of `scores` for x on tasks a and b, which
    the first and the last of 2 partitions hold and 2 shards keep apart."""
    frame = pd.DataFrame({"item": ["a", "c", "b"], "source": ["w0", "w1", "w0"], "p_x": [scores[0], 0.5, scores[1]],
                          "p_y": [0.0, 0.5, 0.0]})
    data = dd.from_pandas(frame, npartitions=2, sort=False)
    homes = pd.util.hash_pandas_object(pd.Index(["a", "b"]), index=False).to_numpy() % np.uint64(2)
    assert data.npartitions == 2 and homes[0] != homes[1]
    return frame, data


@pytest.mark.parametrize("scores, message", [
    ((3e9, 3e9), r'^the scores of label "x" from source "w0" could reach 6e\+09 whole answers'),
    ((5e9, 0.5), r'^a single score of label "x" from source "w0" is 4294967296 or more'),
], ids=["a sum over shards", "a single score"])
@pytest.mark.parametrize("method", [ibcc.IBCC, ibcc.DawidSkene])
def test_counts_past_their_bound_over_the_whole_are_refused_as_in_one_process(client, scores, message, method):
    frame, data = past_a_count(scores)
    with pytest.raises(ValueError, match=message) as in_one_process:
        method().fit(frame)
    with pytest.raises(ValueError, match=message) as over_dask:
        method().fit(data)
    assert str(over_dask.value) == str(in_one_process.value)


def test_the_vote_keeps_no_exact_counts_and_takes_any_scores(client):
    frame, data = past_a_count((5e9, 3e9))
    assert same_bits(ibcc.MajorityVote().fit(data).probas_.compute().loc[["a", "b", "c"]],
                     ibcc.MajorityVote().fit(frame).probas_.loc[["a", "b", "c"]])


def test_the_shards_counts_are_refused_where_their_sum_would_wrap():
    half = np.array([2**63, 1], dtype=np.uint64)
    below = half - np.uint64(1)
    summed = ibcc.dask._add((below, half, 2**70, 3), (half, below, 5, 4))
    assert summed[0].tolist() == summed[1].tolist() == [2**64 - 1, 1] and summed[2:] == (2**70 + 5, 7)
    # A shard's movement undefined (a NaN) stays so.
    assert ibcc.dask._add((below, half, -1, 3), (half, below, 5, 4))[2] == -1
    for wrapping in ((half, below, 0, 1), (below, half, 0, 1)):
        with pytest.raises(OverflowError, match=r"passed 2\^64"):
            ibcc.dask._add(wrapping, (half, half, 0, 1))


def test_a_closed_standard_error_stops_the_line_and_not_the_fit(client, crowd, monkeypatch):
    expected = ibcc.IBCC().fit(crowd)
    pipe = ClosedPipe()
    monkeypatch.setattr(sys, "stderr", pipe)
    fitted = ibcc.IBCC(verbose=True).fit(dd.from_pandas(crowd, npartitions=2))
    assert pipe.writes == 1
    assert_same_fit(fitted, expected)


def test_a_dask_fit_is_scored_as_its_fit_in_one_process(client, crowd, crowd_gold):
    for method in (ibcc.IBCC, ibcc.MajorityVote):
        fitted, expected = method().fit(dd.from_pandas(crowd, npartitions=3)), method().fit(crowd)
        for predictions in (lambda m: m, lambda m: m.labels_, lambda m: m.probas_):
            assert ibcc.accuracy(predictions(fitted), crowd_gold) == ibcc.accuracy(predictions(expected), crowd_gold)
        scored, wanted = ibcc.evaluate(fitted, crowd_gold), ibcc.evaluate(expected, crowd_gold)
        pd.testing.assert_series_equal(scored.summary, wanted.summary)
        pd.testing.assert_frame_equal(scored.per_class, wanted.per_class)
        pd.testing.assert_frame_equal(scored.confusion, wanted.confusion)


def stop_at(last):
    return lambda iteration, change: iteration < last


@pytest.mark.parametrize("model, warns", [
    (ibcc.IBCC(max_iter=2), True), (ibcc.IBCC(n_iter=2), False), (ibcc.IBCC(max_iter=5, callback=stop_at(2)), False),
    (ibcc.DawidSkene(max_iter=2), True), (ibcc.DawidSkene(n_iter=2), False), (ibcc.MajorityVote(), False),
], ids=["IBCC max_iter", "IBCC n_iter", "IBCC callback", "DawidSkene max_iter", "DawidSkene n_iter", "vote"])
def test_a_fit_that_max_iter_ends_warns_as_in_one_process(client, crowd, model, warns):
    said = []
    for data in (crowd, dd.from_pandas(crowd, npartitions=2)):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            model.fit(data)
        said.append([(str(w.message), w.filename) for w in caught if w.category is ibcc.ConvergenceWarning])
    assert said[0] == said[1] and len(said[0]) == warns
