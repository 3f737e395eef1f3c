"""The wheel as a user gets it: built offline from a copy of the sources with
Debian's python3-build, installed without an index into a fresh venv, which
then has the package and the four programs on its PATH, of one version."""

import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PROGRAMS = ["ibcc", "sibcc", "ibcc-labels", "ibcc-eval"]
# The build compiles the whole project in Release.
BUILD_SECONDS = 1200


def run(args, **options):
    done = subprocess.run([str(a) for a in args], capture_output=True, text=True, **options)
    assert done.returncode == 0, f"{args}: status {done.returncode}\n{done.stdout}\n{done.stderr}"
    return done.stdout


@pytest.mark.skipif(importlib.util.find_spec("setuptools") is None, reason="python3-setuptools is missing")
@pytest.mark.skipif(importlib.util.find_spec("build") is None, reason="python3-build is missing")
@pytest.mark.skipif(importlib.util.find_spec("ensurepip") is None, reason="python3-venv is missing")
def test_a_wheel_installs_offline_with_the_programs(tmp_path):
    # Nothing of the test's own environment: not its module (PYTHONPATH),
    # nor a sanitizer's runtime.
    env = {name: value for name, value in os.environ.items()
           if name not in ("PYTHONPATH", "LD_PRELOAD") and not name.endswith("SAN_OPTIONS")}
    sources = tmp_path / "src"
    shutil.copytree(ROOT, sources, ignore=shutil.ignore_patterns(
        "build", "build-*", "dist", ".git", "*.egg-info", "__pycache__"))
    run([sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir", tmp_path / "dist", sources],
        env=env, timeout=BUILD_SECONDS)
    wheel, = (tmp_path / "dist").glob("ibcc-*.whl")

    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", venv], env=env, timeout=300)
    bin_dir = venv / "bin"
    run([bin_dir / "python", "-m", "pip", "install", "--no-index", wheel], env=env, timeout=300)

    # Run from elsewhere, with the venv's bin first on the PATH as its activation puts it.
    env["PATH"] = f"{bin_dir}{os.pathsep}{env.get('PATH', '')}"
    where = tmp_path / "elsewhere"
    where.mkdir()
    package, version = run(["python", "-c", "import ibcc; print(ibcc.__file__); print(ibcc.__version__)"],
                           env=env, cwd=where, timeout=60).split()
    assert pathlib.Path(package).is_relative_to(venv)
    assert version == (ROOT / "VERSION").read_text().strip()
    for program in PROGRAMS:
        assert shutil.which(program, path=env["PATH"]) == str(bin_dir / program)
    assert run(["ibcc-labels", "--help"], env=env, cwd=where, timeout=60).startswith("Usage: ibcc-labels")
    assert run(["ibcc-labels", "--version"], env=env, cwd=where, timeout=60) == f"ibcc-labels {version}\n"
    assert run(["ibcc-eval", "--help"], env=env, cwd=where, timeout=60).startswith("usage: ibcc-eval")
    # ibcc and sibcc refuse --help with status 2, after listing their parameters.
    for program in ("ibcc", "sibcc"):
        done = subprocess.run([program, "--help"], env=env, cwd=where, capture_output=True, text=True, timeout=60)
        assert done.returncode == 2 and done.stderr.startswith("Default parameter values"), done
