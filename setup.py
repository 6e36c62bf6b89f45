"""The module for pip: its one target, cbgen_python, built by the project's
CMake build, and copied into the wheel. Nothing else is compiled here.

CBGEN_CMAKE_BUILD names a build folder already configured (as make build
leaves build/): only the module's target is brought up to date there.
Otherwise a build folder of its own is configured under setuptools' build
folder, with the tests, benchmarks and window left out. CBGEN_SETUP_BUILD
names setuptools' build folder (build-pip by default), so that nothing is
written beside the sources but there.
"""
import os
import re
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = Path(__file__).resolve().parent
SETUP_BUILD = Path(os.environ.get("CBGEN_SETUP_BUILD", SOURCE / "build-pip")).resolve()


def project_version():
    """The version CMake's project() gives, its one statement."""
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(cbgen VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        given = os.environ.get("CBGEN_CMAKE_BUILD")
        folder = Path(given).resolve() if given else SETUP_BUILD / "cmake"
        jobs = os.environ.get("CBGEN_JOBS", str(os.cpu_count() or 2))
        if not given:
            import pybind11
            subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(folder),
                            "-DCMAKE_BUILD_TYPE=Release", "-DCBGEN_TESTS=OFF",
                            "-DCBGEN_BENCH=OFF", "-DCBGEN_WINDOW=OFF",
                            f"-DPython3_EXECUTABLE={sys.executable}",
                            f"-Dpybind11_DIR={pybind11.get_cmake_dir()}"], check=True)
        subprocess.run(["cmake", "--build", str(folder), "--target", "cbgen_python",
                        "-j", jobs], check=True)
        built = folder / "python" / ("cbgen" + sysconfig.get_config_var("EXT_SUFFIX"))
        if not built.is_file():
            sys.exit(f"{built}: not built; is {folder} a build for this interpreter?")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


SETUP_BUILD.mkdir(parents=True, exist_ok=True)
setup(
    version=project_version(),
    ext_modules=[Extension("cbgen", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(SETUP_BUILD)},
             "egg_info": {"egg_base": str(SETUP_BUILD)}},
    zip_safe=False,
)
