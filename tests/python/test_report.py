"""IBCC.report: the page that ibcc-labels --report writes, byte for byte, and
a section of known items judged against classes the fit did not see."""

import re

import numpy as np
import pytest

import ibcc
from conftest import ARITHMETICS, run_program


# The weak consensus that arithmetic="ibcc" finds is on the page; its warning is not the test's.
@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("arithmetic", ARITHMETICS)
@pytest.mark.parametrize("with_gold, options, program_options", [
    (False, {}, []),
    (True, {}, []),
    (True, {"n_iter": 6}, ["--iterations", "6"]),
    (False, {"confusion_prior": "auto", "tol": 1e-4}, ["--confusion-prior", "auto", "--tolerance", "1e-4"]),
    (True, {"calibrate": True}, ["--calibrate"]),
], ids=["no-gold", "gold", "fixed", "auto", "calibrated"])
def test_the_page_is_the_programs(crowd, crowd_gold, tmp_path, arithmetic, with_gold, options, program_options):
    gold = crowd_gold.iloc[::5] if with_gold else None
    crowd.to_csv(tmp_path / "answers.csv", index=False)
    args = ["answers.csv", "--report", "program.html", "--report-workers", "2", "--arithmetic", arithmetic,
            *program_options]
    if gold is not None:
        gold.rename_axis("item").rename("class").to_csv(tmp_path / "gold.csv")
        args += ["--gold", "gold.csv"]
    status, stderr = run_program("LABELS_BIN", args, tmp_path)
    assert status == 0, stderr
    # Watching the fit leaves the page as it is.
    model = ibcc.IBCC(arithmetic=arithmetic, callback=lambda iteration, change: None, **options).fit(crowd, gold)
    model.report(tmp_path / "package.html", name="answers.csv", workers=2)
    page = (tmp_path / "package.html").read_bytes()
    assert page == (tmp_path / "program.html").read_bytes()
    assert b"answers.csv" in page


@pytest.mark.filterwarnings("ignore::ibcc.ConvergenceWarning")  # of the fit that max_iter caps
@pytest.mark.parametrize("cut_short, capped", [
    ({"n_iter": 6}, {"n_iter": 3}),
    ({}, {"max_iter": 3}),
], ids=["fixed", "tolerance"])
def test_a_fit_that_a_callback_ended_reports_the_iterations_it_ran(crowd, tmp_path, cut_short, capped):
    ended = ibcc.IBCC(callback=lambda iteration, change: iteration < 3, **cut_short).fit(crowd)
    assert ended.n_iter_ == 3
    ended.report(tmp_path / "ended.html")
    ibcc.IBCC(**capped).fit(crowd).report(tmp_path / "capped.html")
    page = (tmp_path / "ended.html").read_text()
    assert page == (tmp_path / "capped.html").read_text()
    assert "<dt>Iterations</dt><dd>3</dd>" in page


def test_truth_the_fit_did_not_see_is_judged_fairly(crowd, crowd_gold, tmp_path):
    seen, unseen = crowd_gold.iloc[:30], crowd_gold.iloc[30:90]
    model = ibcc.IBCC().fit(crowd, seen)
    cases = [
        # truth, the items judged, what the page says of them
        (None, seen, "The model saw these items' classes while fitting"),
        (unseen, unseen, "The model did not see these items' classes while fitting"),
        (crowd_gold.iloc[:90], crowd_gold.iloc[:90], "The model saw the classes of 30 of these items"),
    ]
    for truth, judged, said in cases:
        model.report(tmp_path / "r.html", truth=truth)
        page = (tmp_path / "r.html").read_text()
        assert said in page
        found = re.search(r"known class of (\d+) of the (\d+) items with a known class and answers", page)
        assert int(found.group(2)) == len(judged)
        if truth is unseen:
            # Unseen, an item's posterior is its answers' alone: the page counts what labels_ gets right.
            right = int((model.labels_.loc[judged.index] == judged).sum())
            assert int(found.group(1)) == right


def test_the_report_needs_a_fit_and_leaves_the_fit_as_it_was(crowd, tmp_path):
    with pytest.raises(ValueError, match="fit the model first"):
        ibcc.IBCC().report(tmp_path / "r.html")
    model = ibcc.IBCC().fit(crowd)
    probas = model.probas_.copy()
    model.report(tmp_path / "r.html")
    assert model.probas_.equals(probas)
    assert "IBCC report: the data frame" in (tmp_path / "r.html").read_text()
    # Named as text, as a file names them: 1 and "1" would be one worker there.
    mixed = crowd.astype({"source": object})
    mixed.loc[mixed["source"] == "w4", "source"] = 1
    mixed.loc[mixed["source"] == "w28", "source"] = "1"
    with pytest.raises(ValueError, match="two workers read alike as text"):
        ibcc.IBCC().fit(mixed).report(tmp_path / "r.html")
