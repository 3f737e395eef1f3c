"""The package in a process whose caller set a decimal-comma locale: the
numbers it reads and writes, and so the fits and the order of the classes,
are those of the C locale."""

import os
import pathlib
import pickle
import shutil
import subprocess
import sys

import numpy as np
import pytest

LOCALE = "de_DE.UTF-8"
LOCALE_SOURCE = pathlib.Path("/usr/share/i18n/locales/de_DE")

# Run in a fresh interpreter, with the locale named on its command line set
# first, if any. Each case's result, or the error it raised, goes to standard
# output as a pickle.
CHILD = r"""
import locale
import pickle
import sys

import numpy as np
import pandas as pd

import ibcc
from ibcc import _ibcc

if len(sys.argv) > 1:
    locale.setlocale(locale.LC_ALL, sys.argv[1])
    assert locale.localeconv()["decimal_point"] == ","

rng = np.random.default_rng(5)
truth = rng.integers(0, 3, size=60)
tasks = np.repeat(np.arange(60), 4)
labels = np.where(rng.random(tasks.size) < 0.8, truth[tasks], rng.integers(0, 3, size=tasks.size))
names = np.array(["10.5", "2.5", "1.5"])
frame = pd.DataFrame({"task": tasks, "worker": rng.integers(0, 12, size=tasks.size), "label": names[labels]})
frame = frame.drop_duplicates(["task", "worker"])
scores = rng.random((3, 50, 2))
known = np.arange(50) % 2
known[20:] = -1


def fit(**options):
    model = ibcc.IBCC(**options).fit(frame)
    return list(model.probas_.columns), model.probas_.to_numpy(), model.errors_.to_numpy(), \
        model.confusion_prior_


cases = {
    "fit": lambda: fit(),
    "fit, priors": lambda: fit(class_prior=2.5, confusion_prior=(3.5, 0.75)),
    "fit, priors, ibcc's arithmetic": lambda: fit(class_prior=2.5, confusion_prior=(3.5, 0.75), arithmetic="ibcc"),
    "fit, auto prior": lambda: fit(confusion_prior="auto", n_iter=3),
    "combine": lambda: ibcc.combine(scores, known, class_prior=[1.5, 1.5], confusion_prior=np.full((2, 2), 1.25)),
    "sorted_classes, decimals": lambda: _ibcc.sorted_classes(["10.5", "2.5", "1.5"]),
    "sorted_classes, a comma": lambda: _ibcc.sorted_classes(["10", "9", "1,5"]),
}
results = {}
for name, case in cases.items():
    try:
        results[name] = case()
    except Exception as error:
        results[name] = repr(error)
sys.stdout.buffer.write(pickle.dumps(results))
"""

CASES = ["fit", "fit, priors", "fit, priors, ibcc's arithmetic", "fit, auto prior", "combine",
         "sorted_classes, decimals", "sorted_classes, a comma"]


def run_child(env, *args):
    done = subprocess.run([sys.executable, "-c", CHILD, *args], env=env, capture_output=True, timeout=300)
    assert done.returncode == 0, done.stderr.decode()
    return pickle.loads(done.stdout)


@pytest.fixture(scope="module")
def both_locales(tmp_path_factory):
    """Each case's results in the C locale and in the comma locale."""
    localedef = shutil.which("localedef")
    if localedef is None or not LOCALE_SOURCE.exists():
        pytest.skip("no comma locale to build: needs localedef and " + str(LOCALE_SOURCE) +
                    " (Debian's locales package)")
    folder = tmp_path_factory.mktemp("locales")
    built = subprocess.run([localedef, "-i", "de_DE", "-f", "UTF-8", str(folder / LOCALE)], capture_output=True)
    if not (folder / LOCALE / "LC_NUMERIC").exists():
        pytest.skip("localedef did not build " + LOCALE + ": " + built.stderr.decode())
    # glibc finds the locale through LOCPATH, read from the environment.
    env = dict(os.environ, LOCPATH=str(folder))
    return run_child(env), run_child(env, LOCALE)


def same(a, b):
    """Equal, arrays to the bit."""
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        return isinstance(a, np.ndarray) and isinstance(b, np.ndarray) and a.dtype == b.dtype and \
            a.shape == b.shape and a.tobytes() == b.tobytes()
    if isinstance(a, (tuple, list)) and isinstance(b, (tuple, list)):
        return type(a) is type(b) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


@pytest.mark.parametrize("case", CASES)
def test_same_results_as_in_the_c_locale(both_locales, case):
    in_c, in_comma = both_locales
    assert not isinstance(in_c[case], str), in_c[case]  # a result, not an error
    assert same(in_comma[case], in_c[case]), (in_comma[case], in_c[case])

