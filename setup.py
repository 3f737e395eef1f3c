"""`pip install .`: builds the Python module with CMake, the project's one
build definition, for the interpreter that runs pip, and installs the
package. Works offline: pybind11 comes from the system (on Debian,
pybind11-dev) and the build from setuptools as installed."""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DBUILD_TESTING=OFF", "-DIBCC_PYTHON=ON", f"-DPython_EXECUTABLE={sys.executable}"],
                       check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_ibcc", "-j", str(os.cpu_count() or 1)],
                       check=True)
        built = build / "python" / "ibcc" / pathlib.Path(self.get_ext_filename(ext.name)).name
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    name="ibcc",
    version="1.0",
    description="Independent Bayesian Classifier Combination: crowd labels and classifier ensembles",
    packages=["ibcc"],
    package_dir={"": "python"},
    ext_modules=[Extension("ibcc._ibcc", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build-pip"}},
    python_requires=">=3.9",
    install_requires=["numpy", "pandas"],
)
