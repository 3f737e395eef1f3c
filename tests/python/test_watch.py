"""What watches a fit from Python: a callback after each iteration, which can
end it, and the progress line of verbose=True on sys.stderr."""

import re
import sys
import time
import warnings

import numpy as np
import pytest

import ibcc
from conftest import ARITHMETICS, ClosedPipe


@pytest.mark.filterwarnings("ignore::ibcc.ConvergenceWarning")  # of the fits that max_iter ends
@pytest.mark.parametrize("arithmetic", ARITHMETICS)
def test_a_callback_sees_each_iteration_and_can_end_the_fit(crowd, arithmetic):
    seen = []

    def stop_at(last):
        def callback(iteration, change):
            seen.append((iteration, change))
            return iteration < last
        return callback

    full = ibcc.IBCC(arithmetic=arithmetic).fit(crowd)
    assert full.n_iter_ > 4
    cases = [
        # the callback, the iterations it lets run, whether the fit converges
        (stop_at(3), 3, False),
        (lambda iteration, change: seen.append((iteration, change)), full.n_iter_, True),
        (stop_at(full.n_iter_), full.n_iter_, True),
    ]
    for callback, ran, converged in cases:
        seen.clear()
        model = ibcc.IBCC(arithmetic=arithmetic, callback=callback).fit(crowd)
        assert model.n_iter_ == ran and model.converged_ is converged
        assert [iteration for iteration, _ in seen] == list(range(1, ran + 1))
        assert np.array_equal([change for _, change in seen], model.changes_)
        # Ended early, the fit is the one that max_iter would have stopped there.
        capped = ibcc.IBCC(arithmetic=arithmetic, max_iter=ran).fit(crowd)
        assert np.array_equal(model.probas_.to_numpy(), capped.probas_.to_numpy())
        assert np.array_equal(model.changes_, full.changes_[:ran])


def test_a_fixed_count_of_iterations_is_measured_for_a_callback(crowd):
    changes = []
    model = ibcc.IBCC(n_iter=5, callback=lambda iteration, change: changes.append(change)).fit(crowd)
    assert len(changes) == 5 and np.array_equal(changes, model.changes_)
    assert model.converged_ is None
    assert np.array_equal(model.probas_.to_numpy(), ibcc.IBCC(n_iter=5).fit(crowd).probas_.to_numpy())


def test_what_a_callback_raises_ends_the_fit(crowd):
    class Stopped(Exception):
        pass

    def callback(iteration, change):
        if iteration == 2:
            raise Stopped(iteration)
        return True

    with pytest.raises(Stopped):
        ibcc.IBCC(callback=callback).fit(crowd)
    with pytest.raises(ValueError, match=r"^callback: 3 is not callable$"):
        ibcc.IBCC(callback=3).fit(crowd)


# A state of the line, after its carriage return.
STATE = re.compile(r"\ribcc: iteration (\d+), change [^,]+, \d+\.\d s *")


@pytest.mark.filterwarnings("ignore::ibcc.ConvergenceWarning")
@pytest.mark.parametrize("verbose", [False, True])
def test_verbose_shows_one_line_of_progress(crowd, capsys, verbose):
    # Slowed, so that the line has time to show states.
    model = ibcc.IBCC(verbose=verbose, max_iter=6, callback=lambda iteration, change: time.sleep(0.15)).fit(crowd)
    captured = capsys.readouterr()
    assert captured.out == ""
    if not verbose:
        assert captured.err == ""
        return
    assert captured.err.endswith("\n") and captured.err.count("\n") == 1
    states = STATE.findall(captured.err[:-1])
    assert "".join(m.group(0) for m in STATE.finditer(captured.err[:-1])) == captured.err[:-1]
    # The last state always shows.
    assert states and states[-1] == str(model.n_iter_) == "6"
    assert [int(s) for s in states] == sorted(int(s) for s in states)


def test_a_closed_standard_error_stops_the_line_and_not_the_fit(crowd, monkeypatch):
    expected = ibcc.IBCC().fit(crowd)
    pipe = ClosedPipe()
    monkeypatch.setattr(sys, "stderr", pipe)
    model = ibcc.IBCC(verbose=True).fit(crowd)
    assert pipe.writes == 1
    assert np.array_equal(model.probas_.to_numpy(), expected.probas_.to_numpy()) and model.converged_


def stop_at(last):
    return lambda iteration, change: iteration < last


# Each case: an estimator, and whether its fit warns that max_iter ended it.
LIMITS = {
    "IBCC, max_iter": (ibcc.IBCC(max_iter=2), True),
    "IBCC, converged": (ibcc.IBCC(), False),
    "IBCC, n_iter": (ibcc.IBCC(n_iter=2, max_iter=1), False),
    "IBCC, a callback": (ibcc.IBCC(max_iter=5, callback=stop_at(2)), False),
    "IBCC, a callback at max_iter": (ibcc.IBCC(max_iter=2, callback=stop_at(2)), False),
    "IBCC, a callback past max_iter": (ibcc.IBCC(max_iter=2, callback=stop_at(3)), True),
    "IBCC ibcc arithmetic, max_iter": (ibcc.IBCC(arithmetic="ibcc", max_iter=2), True),
    "DawidSkene, max_iter": (ibcc.DawidSkene(max_iter=2), True),
    "DawidSkene, n_iter": (ibcc.DawidSkene(n_iter=2), False),
    "MajorityVote": (ibcc.MajorityVote(), False),
}


@pytest.mark.parametrize("model, warns", LIMITS.values(), ids=LIMITS.keys())
def test_a_fit_that_max_iter_ends_warns_of_its_own_kind(crowd, model, warns):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        model.fit(crowd)
    limits = [w for w in caught if issubclass(w.category, ibcc.ConvergenceWarning)]
    assert len(limits) == warns
    if warns:
        assert issubclass(ibcc.ConvergenceWarning, UserWarning) and model.converged_ is False
        assert str(limits[0].message).startswith("did not converge in max_iter=2 iterations")
        assert limits[0].filename == __file__
