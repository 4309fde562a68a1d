#!/usr/bin/env bash
# Writes the streams of bench_codecs into DIR (default build/bench-streams):
# H.265, Motion JPEG and MPEG-4 Part 2 at 1080p and D1 (704x480), 30 pictures
# each of testsrc2 with noise, and Motion JPEG and MPEG-4 at 1080p with less
# noise, made with the Debian ffmpeg CLI; and two streams as cameras send
# them at 1080p: Motion JPEG in 4:2:2 (what USB cameras give), and MPEG-4
# Simple Profile without B-frames at a camera's 8 Mbit/s with a 1 s GOP.
#   bench/pipeline/make_codec_streams.sh [DIR]
set -euo pipefail
DIR=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build/bench-streams}
mkdir -p "$DIR"
FFMPEG=(ffmpeg -hide_banner -nostdin -loglevel error -y)
for size in 1920x1080 704x480; do
  src=(-f lavfi -i "testsrc2=size=$size:rate=30,noise=alls=8:allf=t" -frames:v 30)
  "${FFMPEG[@]}" "${src[@]}" -c:v libx265 -preset fast -pix_fmt yuv420p -crf 26 \
    -x265-params log-level=error:keyint=30:bframes=3 -f hevc "$DIR/hevc_$size.265"
  "${FFMPEG[@]}" "${src[@]}" -c:v mjpeg -pix_fmt yuvj420p -q:v 5 -f mjpeg "$DIR/mjpeg_$size.mjpeg"
  "${FFMPEG[@]}" "${src[@]}" -c:v mpeg4 -bf 2 -g 30 -q:v 4 -f m4v "$DIR/mpeg4_$size.m4v"
done
# A well-lit scene: the same at 1080p with a sensor's light noise, where
# entropy decoding weighs less against the transforms.
light=(-f lavfi -i "testsrc2=size=1920x1080:rate=30,noise=alls=2:allf=t" -frames:v 30)
"${FFMPEG[@]}" "${light[@]}" -c:v mjpeg -pix_fmt yuvj420p -q:v 5 -f mjpeg "$DIR/mjpeg_1920x1080_light.mjpeg"
"${FFMPEG[@]}" "${light[@]}" -c:v mpeg4 -bf 0 -g 30 -q:v 4 -f m4v "$DIR/mpeg4_1920x1080_light.m4v"
# As cameras send them. The Motion JPEG is the noisy scene's quality in 4:2:2,
# about 220 KB a picture (an IP camera's 1080p Motion JPEG is 150-300 KB).
# The MPEG-4 streams above are coded at a fixed quantiser, 16-55 Mbit/s:
# a camera's encoder holds a bit rate instead, and sends no B-VOPs.
noisy=(-f lavfi -i "testsrc2=size=1920x1080:rate=30,noise=alls=8:allf=t" -frames:v 30)
"${FFMPEG[@]}" "${noisy[@]}" -c:v mjpeg -pix_fmt yuvj422p -q:v 5 -f mjpeg "$DIR/mjpeg_1920x1080_422.mjpeg"
camera=(-f lavfi -i "testsrc2=size=1920x1080:rate=30,noise=alls=4:allf=t" -frames:v 30)
"${FFMPEG[@]}" "${camera[@]}" -c:v mpeg4 -bf 0 -g 30 -b:v 8M -maxrate 8M -bufsize 4M -f m4v \
  "$DIR/mpeg4_1920x1080_camera.m4v"
echo "bench streams in $DIR"
