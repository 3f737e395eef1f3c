"""The setuptools hook of pyproject.toml: CMake, the project's one build
definition, builds the Python module and the programs for the interpreter
that runs the build; the wheel carries the module in the package and the
programs as its scripts, which pip puts on the environment's PATH. Works
offline: pybind11 comes from the system (on Debian, pybind11-dev) and the
build from setuptools as installed (see docs/install.md)."""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
# setuptools has no build_scripts of its own: this is distutils', from the copy that setuptools puts first.
from distutils.command.build_scripts import build_scripts

ROOT = pathlib.Path(__file__).resolve().parent
PROGRAMS = ["ibcc", "sibcc", "ibcc-labels"]


def cmake_tree(command):
    return pathlib.Path(command.get_finalized_command("build_ext").build_temp).resolve() / "cmake"


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = cmake_tree(self)
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DBUILD_TESTING=OFF", "-DIBCC_PYTHON=ON", f"-DPython_EXECUTABLE={sys.executable}"],
                       check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_ibcc", *PROGRAMS,
                        "-j", str(os.cpu_count() or 1)], check=True)
        built = build / "python" / "ibcc"
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built / pathlib.Path(self.get_ext_filename(ext.name)).name, target)
        shutil.copyfile(built / "_version.py", target.parent / "_version.py")


class ProgramScripts(build_scripts):
    """The Python scripts, and beside them the programs that CMakeBuild
    built, which are no scripts setuptools could copy."""

    def run(self):
        super().run()
        self.mkpath(self.build_dir)
        for program in PROGRAMS:
            self.copy_file(str(cmake_tree(self) / program), os.path.join(self.build_dir, program))


# Here, not in pyproject.toml, whose [tool.setuptools] Debian's setuptools (66) warns is still beta.
setup(
    version=(ROOT / "VERSION").read_text().strip(),
    packages=["ibcc"],
    package_dir={"": "python"},
    scripts=["tools/ibcc-eval"],
    ext_modules=[Extension("ibcc._ibcc", sources=[])],
    cmdclass={"build_ext": CMakeBuild, "build_scripts": ProgramScripts},
    options={"build": {"build_base": "build-pip"}},
)
