#!/usr/bin/env bash
# Writes bench_decode's streams where the whole picture moves, as a low-light
# camera's does, into DIR (default build/bench-streams): testsrc2 blended
# with a zooming mandelbrot, with noise on every picture, at D1 (704x480),
# 1080p and 2160p, 30 pictures each, coded as frames (H.264 High, no
# B-frames, as the field-stacked fixtures), made with the Debian ffmpeg CLI.
#   bench/pipeline/make_moving_streams.sh [DIR]
set -euo pipefail
DIR=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build/bench-streams}
mkdir -p "$DIR"
FFMPEG=(ffmpeg -hide_banner -nostdin -loglevel error -y)
for size in 704x480 1920x1080 3840x2160; do
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=$size:rate=30" \
    -f lavfi -i "mandelbrot=size=$size:rate=30:maxiter=64:start_scale=2:end_scale=0.1:end_pts=1" \
    -filter_complex "[0][1]blend=all_mode=average,noise=alls=16:allf=t,format=yuv420p" -frames:v 30 \
    -c:v libx264 -preset veryfast -profile:v high -crf 23 -bf 0 -g 30 -f h264 "$DIR/allmoving_$size.264"
done
echo "moving streams in $DIR"
