"""pip install --no-build-isolation ./python

Builds the extension module with the project's own CMake build (the library
linked into it), for the interpreter that runs pip, and installs the package.
Needs what scripts/install-deps.sh installs (cmake, FFmpeg's and Highway's
development packages, pybind11-dev, python3-dev, python3-numpy).
VANTORDEC_BUILD_DIR names a CMake build folder of this tree to build in (one
made for the library already, whose objects are then reused); by default a
folder of setuptools' own.
"""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent  # the project's tree


def project_version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    marker = "project(vantordec VERSION "
    start = text.index(marker) + len(marker)
    return text[start:].split()[0]


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        given = os.environ.get("VANTORDEC_BUILD_DIR")
        build = pathlib.Path(given).resolve() if given else pathlib.Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DVANTORDEC_PYTHON=ON", "-DVANTORDEC_BUILD_TESTS=OFF", "-DVANTORDEC_BUILD_BENCH=OFF",
                        "-DVANTORDEC_PYTHON_EXECUTABLE=" + sys.executable], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_vantordec", "-j", jobs], check=True)
        built = next((build / "python" / "vantordec").glob("_vantordec*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    name="vantordec",
    version=project_version(),
    description="Camera video (H.264, H.265, Motion JPEG, MPEG-4 Part 2) decoded into NumPy arrays",
    packages=["vantordec"],
    package_data={"vantordec": ["__init__.pyi", "py.typed"]},
    ext_modules=[CMakeExtension("vantordec._vantordec")],
    cmdclass={"build_ext": CMakeBuild},
    install_requires=["numpy"],
    python_requires=">=3.7",
    zip_safe=False,
)
