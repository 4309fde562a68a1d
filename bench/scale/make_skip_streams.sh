#!/usr/bin/env bash
# Makes the streams the skip-mode benchmark decodes: 1080p at 25 pictures per
# second with a key picture every 2 s, as cameras send them, 4 s long, in
# H.264 and H.265, each without B-frames (a camera's stream) and with three
# (a recording's export), with some sensor noise so that decoding costs what
# it costs on a real picture. Too large to keep in the repository.
#
# Usage: make_skip_streams.sh OUTPUT_DIR
set -euo pipefail
out=${1:?usage: make_skip_streams.sh OUTPUT_DIR}
mkdir -p "$out"
SOURCE="testsrc2=size=1920x1080:rate=25,noise=alls=6:allf=t"
make_h264() { # bframes file
  ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "$SOURCE" -frames:v 100 \
    -c:v libx264 -threads 1 -preset veryfast -profile:v high -pix_fmt yuv420p -crf 26 -g 50 -bf "$1" \
    -x264-params threads=1:lookahead-threads=1:sliced-threads=0:scenecut=0 -f h264 "$out/$2.tmp"
  mv "$out/$2.tmp" "$out/$2"
}
make_h265() { # bframes file
  ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i "$SOURCE" -frames:v 100 \
    -c:v libx265 -preset ultrafast -threads 1 -pix_fmt yuv420p -crf 28 \
    -x265-params log-level=error:pools=1:frame-threads=1:keyint=50:min-keyint=50:scenecut=0:bframes="$1" \
    -f hevc "$out/$2.tmp"
  mv "$out/$2.tmp" "$out/$2"
}
make_h264 0 skip_h264_1920x1080.264
make_h264 3 skip_h264_bframes_1920x1080.264
make_h265 0 skip_h265_1920x1080.265
make_h265 3 skip_h265_bframes_1920x1080.265
