"""Tests for tools/ensure-build-tools.

Each case runs the script with a search path that holds only bash and
stand-ins for the commands the case chooses, so that the others look missing.
Without root the script must name the install command; as root it may only
install through apt-get, whose stand-in here logs its calls.

Run from the repository root:  python3 -m unittest discover -s tests/tools
"""

import os
import pathlib
import shutil
import stat
import subprocess
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = REPO / "tools" / "ensure-build-tools"
GTEST_HEADER = pathlib.Path("/usr/include/gtest/gtest.h")
# The packages that show by a file, which no search path hides: every set's
# (the Python module's), the tests' and the bench's.
PYTHON_FILES = [("pybind11-dev", "/usr/include/pybind11/pybind11.h"),
                ("python3-dev", "/usr/bin/python3-config"),
                ("python3-numpy", "/usr/lib/python3/dist-packages/numpy/__init__.py"),
                ("python3-pandas", "/usr/lib/python3/dist-packages/pandas/__init__.py")]
TEST_FILES = [("python3-pytest", "/usr/lib/python3/dist-packages/pytest/__init__.py")]
LOCALE_FILES = [("locales", "/usr/share/i18n/locales/de_DE")]
# What the wheel's test builds and installs with, beside python3-build's command.
WHEEL_FILES = [("python3-venv", "/usr/share/doc/python3-venv"),
               ("python3-setuptools", "/usr/lib/python3/dist-packages/setuptools/__init__.py")]
BENCH_FILES = [("time", "/usr/bin/time")]


def absent(files):
    return [package for package, path in files if not pathlib.Path(path).exists()]
NOBODY = ["--reuid=65534", "--regid=65534", "--clear-groups"]


class SearchPath:
    """A folder with bash and stand-ins for chosen commands, usable by any user."""

    def __init__(self, case, commands):
        self.folder = pathlib.Path(case.enterContext(tempfile.TemporaryDirectory()))
        self.folder.chmod(0o755)
        (self.folder / "bash").symlink_to(shutil.which("bash"))
        for command in commands:
            self.add(command, "#!/bin/sh\necho \"$0 $*\" >&2\nexit 1\n")

    def add(self, command, script):
        (self.folder / command).write_text(script)
        (self.folder / command).chmod(0o755)

    def run(self, tool_set, as_user=()):
        return subprocess.run([*as_user, str(SCRIPT), tool_set], capture_output=True, text=True,
                              env={"PATH": str(self.folder)})


def open_to_others(path):
    """Whether a user of no group can reach the path (and read it)."""
    path = pathlib.Path(path).resolve()
    if not path.stat().st_mode & stat.S_IROTH:
        return False
    return all(folder.stat().st_mode & stat.S_IXOTH for folder in path.parents)


def without_root():
    """The prefix that runs a command as an unprivileged user."""
    if os.geteuid() != 0:
        return []
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        raise unittest.SkipTest("running as root without setpriv to drop it")
    for path in [SCRIPT, tempfile.gettempdir()]:
        if not open_to_others(path):
            raise unittest.SkipTest(f"{path} is closed to the unprivileged user")
    return [setpriv, *NOBODY]


def expected_line(missing, root):
    words = " ".join(missing)
    install = ("" if root else "sudo ") + "apt-get install -y " + words
    return f"ibcc: missing {words}; install them with: {install}\n"


class WithoutRoot(unittest.TestCase):
    def test_names_what_is_missing_and_how_to_install_it(self):
        all_commands = ["cmake", "g++", "make", "python3", "gzip", "bzip2", "groff", "chromium", "pyproject-build"]
        gtest = [] if GTEST_HEADER.exists() else ["libgtest-dev"]
        python, pytest, bench_files = absent(PYTHON_FILES), absent(TEST_FILES), absent(BENCH_FILES)
        locales, wheel = absent(LOCALE_FILES), absent(WHEEL_FILES)
        cases = [
            # set, commands on the path, packages reported missing
            ("build", [], ["cmake", "g++", "make", "python3", *python]),
            ("demo", ["cmake", "make"], ["g++", "python3", *python]),
            ("demo", ["cmake", "g++", "make", "gzip"], ["python3", *python]),
            ("test", ["cmake", "g++", "make", "python3", "gzip", "bzip2"],
             [*python, "groff-base", *gtest, *pytest, "chromium", *locales, "python3-build", *wheel]),
            ("test", ["groff", "chromium"],
             ["cmake", "g++", "make", "python3", *python, "gzip", "bzip2", *gtest, *pytest, *locales,
              "python3-build", *wheel]),
            ("bench", ["cmake", "g++", "make", "python3", "gzip"], [*python, *bench_files, "git"]),
            ("bench", ["git"], ["cmake", "g++", "make", "python3", *python, *bench_files, "gzip"]),
        ]
        as_user = without_root()
        for tool_set, present, missing in cases:
            with self.subTest(tool_set=tool_set, present=present):
                # apt-get is there, but only root may use it.
                path = SearchPath(self, [*present, "apt-get"])
                result = path.run(tool_set, as_user)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (2, "", expected_line(missing, root=False)))
        if not gtest and not python and not pytest and not locales and not wheel:
            result = SearchPath(self, all_commands).run("test", as_user)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))

    def test_refuses_an_unknown_set(self):
        for tool_set in ["", "tests", "all"]:
            with self.subTest(tool_set=tool_set):
                result = SearchPath(self, []).run(tool_set)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr, "usage: ensure-build-tools build|demo|test|bench\n")


# apt-get's stand-in: logs each call with its DEBIAN_FRONTEND, and "installs"
# the packages it is given, which here are commands of that name.
FAKE_APT_GET = """#!/bin/sh
echo "${{DEBIAN_FRONTEND:-}} $*" >> {log}
[ "$1" = install ] || exit 0
{outcome}
for word in "$@"; do
  case "$word" in -*|install) ;; *) echo "#!/bin/sh" > {folder}/"$word"; {chmod} +x {folder}/"$word" ;; esac
done
"""


@unittest.skipUnless(os.geteuid() == 0 and pathlib.Path("/etc/debian_version").exists(),
                     "installs only as root on Debian")
class AsRoot(unittest.TestCase):
    def run_with_apt_get(self, outcome):
        path = SearchPath(self, ["cmake"])
        log = path.folder / "apt-get.log"
        path.add("apt-get", FAKE_APT_GET.format(log=log, outcome=outcome, folder=path.folder,
                                                chmod=shutil.which("chmod")))
        return path.run("demo"), log.read_text().splitlines()

    def test_installs_the_missing_packages_quietly(self):
        result, calls = self.run_with_apt_get(outcome="")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        self.assertEqual(calls, [" update -qq", "noninteractive install -y -qq " +
                                 " ".join(["g++", "make", "python3", *absent(PYTHON_FILES)])])

    def test_a_failed_install_names_the_command(self):
        result, calls = self.run_with_apt_get(outcome="exit 100")
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (2, "", expected_line(["g++", "make", "python3", *absent(PYTHON_FILES)], root=True)))
        self.assertEqual(len(calls), 2)


if __name__ == "__main__":
    unittest.main()
