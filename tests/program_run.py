"""Runs of the built programs for the end-to-end suites: each binary's path
comes from an environment variable that CTest sets (IBCC_BIN, SIBCC_BIN,
LABELS_BIN)."""

import os
import pathlib
import shutil
import stat
import subprocess
import tempfile
import unittest

NOBODY = 65534


def binary(name):
    path = os.environ.get(name)
    if not path:
        raise AssertionError(name + " is not set")
    return os.path.abspath(path)


class Run:
    """One run of a binary in a scratch directory of its own, which the test
    case removes at its end; `env`, when given, is its whole environment."""

    def __init__(self, case, args, files=None, program="IBCC_BIN", stdin=b"", env=None):
        self.dir = case.enterContext(tempfile.TemporaryDirectory())
        for name, content in (files or {}).items():
            with open(os.path.join(self.dir, name), "wb") as handle:
                handle.write(content if isinstance(content, bytes) else content.encode())
        done = subprocess.run([binary(program)] + args, cwd=self.dir, input=stdin, env=env,
                              capture_output=True, timeout=120)
        self.status = done.returncode
        self.stdout = done.stdout.decode()
        self.stderr = done.stderr.decode()

    def path(self, name):
        return os.path.join(self.dir, name)

    def exists(self, name):
        return os.path.exists(self.path(name))

    def read(self, name):
        with open(self.path(name), newline="") as handle:
            return handle.read()


def for_an_ordinary_user(case, path):
    """A copy of the program at path that an ordinary user can run, in a fresh
    folder open to all: the checkout may lie in a folder only its owner can
    enter. Skips the case where the temporary folder is closed to others too."""
    folder = pathlib.Path(case.enterContext(tempfile.TemporaryDirectory()))
    for parent in folder.parents:
        if not parent.stat().st_mode & stat.S_IXOTH:
            raise unittest.SkipTest(f"{parent} is closed to the ordinary user")
    folder.chmod(0o755)
    copy = folder / os.path.basename(path)
    shutil.copyfile(path, copy)
    copy.chmod(0o755)
    return str(copy)


def become_ordinary_user():
    """For preexec_fn: the superuser drops its groups and its identity."""
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)
