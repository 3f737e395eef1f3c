"""Runs of the built programs for the end-to-end suites: each binary's path
comes from an environment variable that CTest sets (IBCC_BIN, SIBCC_BIN,
LABELS_BIN)."""

import os
import subprocess
import tempfile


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
