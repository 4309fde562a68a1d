#!/usr/bin/env bash
# The yardstick for many streams in one process: N separate single-threaded
# ffmpeg processes decoding the same streams as bench_many_streams and
# converting every picture to BGR24 (fast bilinear, as the library does),
# against one such process. Prints the aggregate pictures per second and the
# ratio to one process, for each stream.
#
# Usage: ffmpeg_processes.sh STREAMS_DIR [N (8)] [LOOPS (4)]
#   STREAMS_DIR: where make_bench_streams.sh put the streams
#   (build/bench/scale/streams). Each process decodes its stream LOOPS times
#   over (one input of the stream repeated), so a run lasts some seconds.
set -euo pipefail
dir=${1:?usage: ffmpeg_processes.sh STREAMS_DIR [N] [LOOPS]}
n=${2:-8}
loops=${3:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One process over the repeated stream; prints its picture count.
decode() {
  ffmpeg -hide_banner -nostdin -loglevel error -threads 1 -filter_threads 1 \
    -i "$1" -sws_flags fast_bilinear -pix_fmt bgr24 -f null - -progress - 2>/dev/null |
    sed -n 's/^frame=//p' | tail -n 1
}

now() { date +%s.%N; }
# awk does the arithmetic: $1 op $2.
calc() { awk "BEGIN { print $1 }"; }

echo "cores: $(nproc), load at start: $(cut -d ' ' -f 1-3 /proc/loadavg)"
for stream in camera_704x480.264 camera_1920x1080.264; do
  input=$work/$stream
  for _ in $(seq "$loops"); do cat "$dir/$stream"; done > "$input"
  start=$(now)
  one=$(decode "$input")
  one_rate=$(calc "$one / ($(now) - $start)")
  start=$(now)
  for i in $(seq "$n"); do decode "$input" > "$work/count.$i" & done
  wait
  all_seconds=$(calc "$(now) - $start")
  total=0
  for i in $(seq "$n"); do total=$((total + $(cat "$work/count.$i"))); done
  all_rate=$(calc "$total / $all_seconds")
  printf '%s: 1 process %.1f pictures/s, %d processes %.1f pictures/s, ratio %.2f\n' \
    "$stream" "$one_rate" "$n" "$all_rate" "$(calc "$all_rate / $one_rate")"
done
