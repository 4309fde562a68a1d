"""read_units, the process-wide choices, the documentation, and threads."""

import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import vantordec
from conftest import decode_file, fixture, md5_of


@pytest.mark.parametrize("name,codec", [
    ("progressive_352x288_bframes.264", "h264"),
    ("baseline_320x240.ts", "h264"),
    ("hevc_320x240_bframes.265", "hevc"),
    ("mjpeg_176x144_422.mjpeg", "mjpeg"),
    ("mpeg4_320x240_bframes.m4v", "mpeg4"),
])
def test_read_units_names_the_codec(name, codec):
    units = vantordec.read_units(fixture(name))
    assert units.codec == codec
    first, pts = next(units)
    assert isinstance(first, bytes) and first
    assert pts is None or isinstance(pts, int)
    if codec in ("h264", "hevc"):
        assert first.startswith(b"\x00\x00\x00\x01") or first.startswith(b"\x00\x00\x01")
    if codec == "mjpeg":
        assert first.startswith(b"\xff\xd8")


def test_a_container_gives_the_raw_streams_pictures():
    # The TS holds the raw .264 fixture's first ten pictures.
    ts = decode_file(fixture("baseline_320x240.ts"))
    assert len(ts) == 10
    assert md5_of(ts) == md5_of(decode_file(fixture("baseline_320x240.264"))[:10])


def test_pts_come_from_the_container():
    units = vantordec.read_units(fixture("baseline_320x240.ts"))
    pts = [p for _, p in units]
    assert all(p is not None for p in pts)
    assert units.time_base.denominator == 90000
    assert len(set(pts)) == len(pts)


def test_read_units_refuses_what_it_cannot_read(tmp_path):
    with pytest.raises(OSError, match="cannot open"):
        vantordec.read_units(str(tmp_path / "missing.mp4"))
    empty = tmp_path / "empty.264"
    empty.write_bytes(b"")
    with pytest.raises(OSError, match="empty"):
        vantordec.read_units(str(empty))
    png = fixture("colour_src_320x180.png")
    with pytest.raises(OSError, match="no video stream of a codec vantordec decodes"):
        vantordec.read_units(png)


def test_a_closed_reader_ends():
    units = vantordec.read_units(fixture("odd_150x100.264"))
    next(units)
    units.close()
    assert list(units) == []


def run_python(code, **env):
    environment = {k: v for k, v in os.environ.items() if not k.startswith("VANTORDEC_LOCK")}
    environment.update(env)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=environment,
                          check=True).stdout.split()


def test_lock_scope_is_per_object_unless_asked():
    assert run_python("import vantordec; print(vantordec.lock_scope())") == ["object"]
    assert run_python("import vantordec; print(vantordec.lock_scope())", VANTORDEC_LOCK_SCOPE="global") == ["global"]
    # No decoder is made in the global scope here: its lock is shared with
    # every process of the user, which may hold it for long.
    code = """
import vantordec
vantordec.set_lock_scope("global")      # no decoder yet: the scope changes
print(vantordec.lock_scope())
vantordec.set_lock_scope("object")
d = vantordec.Decoder(lock="object")    # already so
d2 = vantordec.Decoder()
for ask in (lambda: vantordec.Decoder(lock="global"), lambda: vantordec.set_lock_scope("global")):
    try:
        ask()
    except ValueError as e:
        print("refused" if "only while no decoder exists" in str(e) else e)
print(vantordec.lock_scope())
"""
    assert run_python(code) == ["global", "refused", "refused", "object"]


def test_help_explains_the_arguments():
    text = vantordec.Decoder.__doc__
    for word in ("codec", "format", "size", "layout", "fields", "deinterlace", "threads", "thread_type",
                 "lock", "DecodeError"):
        assert word in text
    assert "out=" in vantordec.Decoder.decode.__doc__
    assert "(unit, pts)" in vantordec.read_units.__doc__
    stubs = os.path.join(os.path.dirname(vantordec.__file__), "__init__.pyi")
    assert os.path.isfile(stubs)


def test_ffmpeg_log_levels():
    vantordec.set_ffmpeg_log_level(-8)
    with pytest.raises(ValueError, match="level=17"):
        vantordec.set_ffmpeg_log_level(17)


def decode_units(units, passes=1):
    count = 0
    with vantordec.Decoder(threads=1) as dec:
        for _ in range(passes):
            count += sum(dec.decode(u) is not None for u in units)
            count += sum(1 for _ in dec.flush())
    return count


@pytest.mark.parallel
def test_threads_decode_side_by_side():
    # Eight streams decoded by eight threads take clearly less wall time than
    # by one thread in turn: each decoder has its own lock and the GIL is
    # released for the decode. Measured against each other in one process;
    # on a shared machine the margin is generous (1.4x where 2 cores give 2x).
    cores = len(os.sched_getaffinity(0))
    if cores < 2:
        pytest.skip("one core: nothing can run side by side")
    units = [u for u, _ in vantordec.read_units(fixture("fieldstacked_1920x1080.264"))]
    streams = [units] * 8
    passes = 6
    decode_units(units)  # warm up

    def serial():
        start = time.perf_counter()
        counts = [decode_units(s, passes) for s in streams]
        return time.perf_counter() - start, counts

    def parallel():
        counts = [0] * len(streams)

        def work(i):
            counts[i] = decode_units(streams[i], passes)

        threads = [threading.Thread(target=work, args=(i,)) for i in range(len(streams))]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return time.perf_counter() - start, counts

    # The better of two runs of each, so one stall of the machine does not decide.
    one, counts_one = min(serial(), serial())
    eight, counts_eight = min(parallel(), parallel())
    assert counts_one == counts_eight and counts_one[0] > 0
    speedup = one / eight
    print(f"8 streams: one thread {one:.2f} s, eight threads {eight:.2f} s ({speedup:.1f}x, {cores} cores)")
    assert speedup > 1.4, f"eight threads were only {speedup:.2f}x faster than one"
