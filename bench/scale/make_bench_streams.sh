#!/usr/bin/env bash
# Makes the streams the many-streams benchmark decodes: what a recorder gets
# from its cameras, 3 s at 30 pictures per second, an IDR every second, no
# B-frames, and some sensor noise, so that decoding costs what it costs on a
# real picture; and, for one stream on frame threads, High profile with
# B-frames (what a camera's main stream or a recording's export carries),
# where frame threads wait on the references each B-frame reads.
# Too large to keep in the repository and quick to make.
#
# Usage: make_bench_streams.sh OUTPUT_DIR
set -euo pipefail
out=${1:?usage: make_bench_streams.sh OUTPUT_DIR}
mkdir -p "$out"
make_camera() { # WxH file [pictures]
  ffmpeg -hide_banner -nostdin -loglevel error -y \
    -f lavfi -i "testsrc2=size=$1:rate=30,noise=alls=6:allf=t" -frames:v "${3:-90}" \
    -c:v libx264 -threads 1 -preset veryfast -profile:v main -pix_fmt yuv420p -crf 26 -g 30 -bf 0 \
    -x264-params threads=1:lookahead-threads=1:sliced-threads=0 -f h264 "$out/$2.tmp"
  mv "$out/$2.tmp" "$out/$2"
}
make_high_bframes() { # WxH file pictures
  ffmpeg -hide_banner -nostdin -loglevel error -y \
    -f lavfi -i "testsrc2=size=$1:rate=30,noise=alls=6:allf=t" -frames:v "$3" \
    -c:v libx264 -threads 1 -preset medium -profile:v high -pix_fmt yuv420p -crf 23 -g 60 -bf 3 \
    -x264-params threads=1:lookahead-threads=1:sliced-threads=0 -f h264 "$out/$2.tmp"
  mv "$out/$2.tmp" "$out/$2"
}
make_camera 704x480 camera_704x480.264
make_camera 1920x1080 camera_1920x1080.264
make_camera 3840x2160 camera_3840x2160.264 60
make_high_bframes 1920x1080 high_bframes_1920x1080.264 120
make_high_bframes 3840x2160 high_bframes_3840x2160.264 60
