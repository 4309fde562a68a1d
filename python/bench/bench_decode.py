#!/usr/bin/python3
"""Pictures per second of vantordec's Python package against PyAV and
OpenCV's VideoCapture, each demuxing, decoding and converting to BGR24 NumPy
arrays, on one 1080p H.264 file: one stream, and 8 streams side by side (8
Python threads in one process, and for vantordec also 8 processes).

    scripts/install-deps.sh --bench      # python3-av, python3-opencv
    PYTHONPATH=build/python /usr/bin/python3 python/bench/bench_decode.py [--frames N] [FILE]

Without FILE a 1080p H.264 MP4 (testsrc2, High profile, B-frames) is made
with the ffmpeg command line tool in a temporary folder. This is a benchmark,
not a test: it asserts nothing and prints a table. Every figure is the best
of --repeat runs, taken in turns, all in this run on the same machine.
"""

import argparse
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import vantordec


def make_stream(folder, frames):
    path = os.path.join(folder, "bench_1080p.mp4")
    subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                    "-i", "testsrc2=size=1920x1080:rate=30", "-frames:v", str(frames), "-c:v", "libx264",
                    "-preset", "veryfast", "-profile:v", "high", "-bf", "2", "-g", "60", "-pix_fmt", "yuv420p",
                    "-crf", "23", path], check=True)
    return path


def run_vantordec(path, threads=1, reuse=False):
    units = vantordec.read_units(path)
    n = 0
    out = None
    if reuse:  # one array for every picture (decode(out=)), as a host that keeps its buffer does
        import numpy as np
        width, height = units.size
        out = np.empty((height, width, 3), np.uint8)
    with vantordec.Decoder(codec=units.codec, format="bgr24", threads=threads) as dec:
        for unit, _ in units:
            if dec.decode(unit, out=out) is not None:
                n += 1
        n += sum(1 for _ in dec.flush(out=out))
    return n


def run_vantordec_out(path, threads=1):
    return run_vantordec(path, threads, reuse=True)


def run_pyav(path, threads=1):
    import av
    n = 0
    with av.open(path) as container:
        stream = container.streams.video[0]
        if threads > 1:
            stream.thread_type = "FRAME"
        stream.thread_count = threads
        for frame in container.decode(stream):
            frame.to_ndarray(format="bgr24")
            n += 1
    return n


def run_opencv(path, threads=None):
    # VideoCapture chooses its decoder threads itself (one per core).
    import cv2
    cap = cv2.VideoCapture(path, cv2.CAP_FFMPEG)
    n = 0
    while True:
        ok, _ = cap.read()
        if not ok:
            break
        n += 1
    cap.release()
    return n


RUNNERS = {"vantordec": run_vantordec, "vantordec, out=": run_vantordec_out, "PyAV": run_pyav,
           "OpenCV": run_opencv}


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def in_threads(runner, path, streams, **kw):
    counts = [0] * streams

    def work(i):
        counts[i] = runner(path, **kw)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(streams)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(counts)


def process_work(args):
    name, path = args
    return RUNNERS[name](path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("file", nargs="?")
    ap.add_argument("--frames", type=int, default=240, help="pictures of the made stream (default 240)")
    ap.add_argument("--streams", type=int, default=8)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    folder = tempfile.mkdtemp(prefix="vantordec-bench-")
    try:
        path = args.file or make_stream(folder, args.frames)
        available = ["vantordec", "vantordec, out="]
        for name, module in (("PyAV", "av"), ("OpenCV", "cv2")):
            try:
                __import__(module)
                available.append(name)
            except ImportError:
                print(f"({name} is not installed: scripts/install-deps.sh --bench)")
        n = args.streams
        print(f"{path}: {os.cpu_count()} cores, {n} streams, best of {args.repeat}")
        rows = []
        for name in available:
            runner = RUNNERS[name]
            # The measurements of one library take turns, so a busy moment
            # of the machine does not fall on one of them only.
            one, framed, threaded, processes = [], [], [], []
            ctx = multiprocessing.get_context("spawn")
            with ctx.Pool(n) as pool:
                pool.map(process_work, [(name, path)] * n)  # start-up outside the timing
                for _ in range(args.repeat):
                    seconds, pictures = timed(lambda: runner(path))
                    one.append(pictures / seconds)
                    if name != "OpenCV":
                        seconds, total = timed(lambda: runner(path, threads=n))
                        framed.append(total / seconds)
                    seconds, total = timed(lambda: in_threads(runner, path, n))
                    threaded.append(total / seconds)
                    seconds, total = timed(lambda: sum(pool.map(process_work, [(name, path)] * n)))
                    processes.append(total / seconds)
            rows.append(((name, max(one), max(framed) if framed else None, max(threaded), max(processes)),
                         pictures))
        header = ("library", "1 stream", f"1 stream, {n} frame threads", f"{n} streams, {n} threads",
                  f"{n} streams, {n} processes", "threads/processes")
        print("| " + " | ".join(header) + " |")
        print("|" + "---|" * len(header))
        for (name, one, framed, threaded, processes), pictures in rows:
            framed_text = f"{framed:.0f}" if framed is not None else "(own choice)"
            if name == "OpenCV":
                name += " (its own decoder threads)"
            print(f"| {name} | {one:.0f} | {framed_text} | {threaded:.0f} | {processes:.0f} | "
                  f"{threaded / processes:.2f} |")
        print(f"pictures per second, all streams together; {rows[0][1]} pictures per stream, "
              "demuxed, decoded and converted to BGR24 arrays")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
