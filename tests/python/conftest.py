"""Shared pieces of the package's tests: the programs to compare with, the
shipped examples, a run of a program over files in a scratch folder, and
a standard error that is closed."""

import errno
import pathlib
import subprocess
import sys

import pandas as pd
import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from program_run import binary  # noqa: E402

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
# IBCC(arithmetic=...): what is built on the model is checked in each.
ARITHMETICS = ["exact", "ibcc"]


def run_program(variable, args, folder):
    """Runs the program that `variable` names in `folder`; returns (status, stderr)."""
    done = subprocess.run([binary(variable)] + [str(a) for a in args], cwd=folder, capture_output=True,
                          timeout=300)
    return done.returncode, done.stderr.decode()


def read_exact(path, **options):
    """A CSV with every number read back to the same double."""
    return pd.read_csv(path, float_precision="round_trip", **options)


class ClosedPipe:
    """sys.stderr as a pipe whose reader has gone: every write fails, as
    Python's own file fails it (SIGPIPE is ignored), and is counted."""

    def __init__(self):
        self.writes = 0

    def write(self, text):
        self.writes += 1
        raise BrokenPipeError(errno.EPIPE, "Broken pipe")

    def flush(self):
        pass


@pytest.fixture
def crowd():
    return read_exact(EXAMPLES / "crowd" / "answers.csv")


@pytest.fixture
def crowd_gold():
    gold = read_exact(EXAMPLES / "crowd" / "gold.csv")
    return pd.Series(gold["class"].to_numpy(), index=gold["item"])
