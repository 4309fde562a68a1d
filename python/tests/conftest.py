"""Where the tests find their streams and the C++ host, from the environment
ctest gives them (python/CMakeLists.txt), else beside the source tree."""

import hashlib
import os
import pathlib
import subprocess

import pytest

import vantordec

SOURCE = pathlib.Path(__file__).resolve().parents[2]
DATA = pathlib.Path(os.environ.get("VANTORDEC_TEST_DATA_DIR", SOURCE / "tests" / "data"))
SHARED = pathlib.Path(os.environ.get("VANTORDEC_SHARED_STREAMS_DIR", SOURCE.parent / "shared" / "streams"))
MORE = pathlib.Path(os.environ.get("VANTORDEC_MORE_STREAMS_DIR", SOURCE.parent / "shared" / "streams-more"))
VANTOR_DECODE = os.environ.get("VANTORDEC_VANTOR_DECODE", str(SOURCE / "build" / "tools" / "vantor-decode"))


def pytest_configure(config):
    config.addinivalue_line("markers", "parallel: wall-time comparison of threads; run alone")


def fixture(name):
    return str(DATA / name)


def shared(name):
    """A shared stream's path, or a skip that says which and where."""
    for folder in (SHARED, MORE):
        path = folder / name
        if path.is_file():
            return str(path)
    pytest.skip(f"shared stream {name} is not in {SHARED} or {MORE}")


def decode_file(path, **options):
    """Every picture of a file, through read_units, decode and flush."""
    units = vantordec.read_units(path)
    options.setdefault("codec", units.codec)
    pictures = []
    with vantordec.Decoder(**options) as dec:
        for unit, _ in units:
            picture = dec.decode(unit)
            if picture is not None:
                pictures.append(picture.copy())
        pictures.extend(p.copy() for p in dec.flush())
    return pictures


def md5_of(pictures):
    h = hashlib.md5()
    for p in pictures:
        h.update(p.tobytes())
    return h.hexdigest()


def vantor_decode(path, *args):
    """vantor-decode's raw pictures of a file (-o -): their md5 and count."""
    if not os.access(VANTOR_DECODE, os.X_OK):
        pytest.skip(f"no vantor-decode at {VANTOR_DECODE}")
    run = subprocess.run([VANTOR_DECODE, "-o", "-", *args, path], capture_output=True, check=True)
    return hashlib.md5(run.stdout).hexdigest(), len(run.stdout)
