"""IBCC as a scikit-learn estimator: its parameters read and set by name,
cloned by scikit-learn where it is installed, shown by its repr, and the
fit_predict methods taking what fit takes."""

import numpy as np
import pytest

import ibcc


def keep_going(iteration, change):
    return True


# A value other than the default for every parameter of the constructor.
CHANGED = {"class_prior": 2.5, "confusion_prior": (3, 1), "n_iter": 4, "tol": 1e-3, "max_iter": 50, "threads": 1,
           "init_strength": 2.0, "arithmetic": "ibcc", "start": "uniform", "acceleration": "none",
           "calibrate": True, "classes": ["bird", "cat", "dog", "fish"], "task": "item", "worker": "source",
           "label": "label", "verbose": True, "callback": keep_going}


@pytest.mark.parametrize("deep", [True, False])
def test_get_params_gives_every_argument_as_given(deep):
    model = ibcc.IBCC(**CHANGED)
    params = model.get_params(deep=deep)
    assert params == CHANGED
    # Kept, not copied: scikit-learn's clone checks that.
    assert all(params[name] is value for name, value in CHANGED.items())


def test_set_params_sets_what_fit_uses(crowd):
    changed = {"class_prior": 2.5, "confusion_prior": (3, 1), "n_iter": 4, "classes": ["bird", "cat", "dog", "fish"]}
    model = ibcc.IBCC()
    assert model.set_params(**changed) is model
    assert model.get_params() == {**ibcc.IBCC().get_params(), **changed}
    assert model.fit(crowd).probas_.equals(ibcc.IBCC(**changed).fit(crowd).probas_)


def test_set_params_refuses_an_unknown_name_and_sets_nothing():
    model = ibcc.IBCC()
    with pytest.raises(ValueError, match=r"^'tool' is not a parameter of IBCC; its parameters are class_prior, "):
        model.set_params(tol=0.5, tool=1)
    assert model.tol is None


def test_sklearn_clones_an_unfitted_copy(crowd):
    base = pytest.importorskip("sklearn.base")
    fitted = ibcc.IBCC(**{**CHANGED, "arithmetic": "exact", "threads": None, "calibrate": False}).fit(crowd)
    copy = base.clone(fitted)
    assert type(copy) is ibcc.IBCC and copy is not fitted
    assert copy.get_params() == fitted.get_params()
    assert not hasattr(copy, "probas_")
    assert copy.fit(crowd).probas_.equals(fitted.probas_)


@pytest.mark.parametrize("model, text", [
    (ibcc.IBCC(), "IBCC()"),
    (ibcc.IBCC(tol=None, confusion_prior=None), "IBCC()"),
    (ibcc.IBCC(tol=0.001), "IBCC(tol=0.001)"),
    (ibcc.IBCC(n_iter=5, arithmetic="ibcc", label="Label"), "IBCC(n_iter=5, arithmetic='ibcc', label='Label')"),
    (ibcc.IBCC(classes=[0, 1, 2]), "IBCC(classes=[0, 1, 2])"),
    (ibcc.IBCC(confusion_prior=np.eye(2) + 1), "IBCC(confusion_prior=array([[2., 1.],\n       [1., 2.]]))"),
], ids=["defaults", "defaults given", "tolerance", "three", "classes", "prior matrix"])
def test_the_repr_shows_the_parameters_changed_from_the_defaults(model, text):
    assert repr(model) == text


@pytest.mark.parametrize("method, attribute", [("fit_predict", "labels_"), ("fit_predict_proba", "probas_")])
def test_fit_predict_takes_what_fit_takes(crowd, crowd_gold, method, attribute):
    earlier = ibcc.IBCC().fit(crowd)
    gold = crowd_gold.iloc[:20]
    fitted = ibcc.IBCC().fit(crowd, true_labels=gold, init=earlier)
    model = ibcc.IBCC()
    assert getattr(model, method)(crowd, true_labels=gold, init=earlier).equals(getattr(fitted, attribute))
    # The warm start took: it converged in its own number of iterations.
    assert model.n_iter_ == fitted.n_iter_ != ibcc.IBCC().fit(crowd, true_labels=gold).n_iter_


# Each estimator with a learned attribute of its own and one it never learns.
UNFITTED = [(ibcc.IBCC, "calibration_", "no_such_"), (ibcc.DawidSkene, "errors_", "temperature_"),
            (ibcc.MajorityVote, "labels_", "errors_")]


@pytest.mark.parametrize("estimator, learned, unknown", UNFITTED, ids=[e[0].__name__ for e in UNFITTED])
def test_a_learned_attribute_read_before_fit_says_to_fit(crowd, estimator, learned, unknown):
    model = estimator()
    for name in ("labels_", learned):
        with pytest.raises(ibcc.NotFittedError, match=f"not fitted yet: call fit before reading {name}$") as raised:
            getattr(model, name)
        assert isinstance(raised.value, AttributeError) and isinstance(raised.value, ValueError)
    assert not hasattr(model, learned)
    # What the estimator never learns stays a plain AttributeError, fitted or not.
    for fitted in (model, estimator().fit(crowd)):
        with pytest.raises(AttributeError) as raised:
            getattr(fitted, unknown)
        assert not isinstance(raised.value, ibcc.NotFittedError)
    assert learned in vars(estimator().fit(crowd))
