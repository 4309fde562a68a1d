#!/usr/bin/env bash
# Makes every H.264 fixture under tests/data/ and the bundled sample under
# samples/, and writes tests/data/FIXTURES.txt with the tool versions, the exact
# command, the size and the SHA-256 of each file.
#
# Usage: tests/data/make_fixtures.sh [OUTPUT_ROOT]
#   OUTPUT_ROOT defaults to the project root. Giving another directory (say
#   /tmp/fx) regenerates everything there, so the committed files can be
#   compared with `diff <(cut -f1,3,4 FIXTURES.txt) ...` or plain cmp.
#
# Only the Debian ffmpeg CLI with libx264 is used. The sources are lavfi
# generators, which are deterministic, and x264 is
# held to one thread with fixed rate control, so the same ffmpeg/x264 build
# gives byte-identical files. x264 writes its version and options into an SEI
# in the first access unit, so another x264 build gives different bytes (but
# the same structure).
#
# What the decoder needs from every file, and what x264 writes when it is the
# only producer of a raw (-f h264) stream without global headers:
#   - each access unit starts with a four-byte start code (x264 uses the long
#     form for the first NAL unit of every picture and for SPS/PPS);
#   - each keyframe access unit is SPS, PPS, [SEI,] IDR slice, so the first
#     access unit begins with the SPS;
#   - one slice per picture, no access unit delimiters.
# tests/support checks all of this on the committed files.

set -euo pipefail

SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=${1:-$(cd "$SCRIPT_DIR/../.." && pwd)}
DATA=$ROOT/tests/data
SAMPLES=$ROOT/samples
mkdir -p "$DATA" "$SAMPLES"
MANIFEST=$DATA/FIXTURES.txt
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

FFMPEG=(ffmpeg -hide_banner -nostdin -loglevel error -y)
# One encoder thread and no lookahead threads: x264's output then does not
# depend on scheduling.
X264_COMMON=(-c:v libx264 -threads 1 -preset medium)
X264_THREADS=threads=1:lookahead-threads=1:sliced-threads=0

# A white bar crossing the picture 12 pixels per 60 Hz frame on top of
# testsrc2, so consecutive fields differ clearly. $1 = WxH, $2 = bar WxH,
# $3 = bar top.
moving_bar_graph() {
  echo "testsrc2=size=$1:rate=60[bg];color=c=white:size=$2:rate=60[bar];[bg][bar]overlay=x='mod(n*12\,W-w)':y=$3:shortest=1"
}

# Folds pairs of 60 Hz frames into 30 Hz interlaced frames (top field from the
# first, bottom field from the second), then moves the even lines to the upper
# half and the odd lines to the lower half: a field-stacked picture.
FIELD_STACK=tinterlace=mode=interleave_top,il=l=d:c=d

{
  echo "# Fixtures made by tests/data/make_fixtures.sh"
  echo "# $(ffmpeg -hide_banner -version | head -n 1)"
  echo "# libx264: $(dpkg-query -W -f='${Package} ${Version}' 'libx264-*' 2>/dev/null | head -n 1 || echo unknown)"
  echo "# file<TAB>command<TAB>bytes<TAB>sha256"
} > "$MANIFEST"

# record OUTPUT CMD...: runs the command and appends it to the manifest.
record() {
  local out=$1
  shift
  "$@"
  local rel
  rel=$(echo "$out" | sed "s|$TMP|\$TMP|g; s|$ROOT/||g")
  local size sum
  size=$(stat -c %s "$out")
  sum=$(sha256sum "$out" | cut -d ' ' -f 1)
  printf '%s\t%s\t%s\t%s\n' "$rel" "$(echo "${*@Q}" | sed "s|$TMP|\$TMP|g; s|$ROOT/||g")" "$size" "$sum" >> "$MANIFEST"
  echo "made $rel ($size bytes)"
}

# 352x288 progressive, High profile, 3 B-frames with pyramid (x264 default):
# the decoder holds pictures back. 30 pictures, one IDR.
record "$DATA/progressive_352x288_bframes.264" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=352x288:rate=30" -frames:v 30 \
  "${X264_COMMON[@]}" -profile:v high -pix_fmt yuv420p -crf 24 -g 30 -bf 3 \
  -x264-params "$X264_THREADS" -f h264 "$DATA/progressive_352x288_bframes.264"

# 320x240 Baseline (no B-frames, CAVLC), zooming Mandelbrot, 20 pictures.
record "$DATA/baseline_320x240.264" \
  "${FFMPEG[@]}" -f lavfi -i "mandelbrot=size=320x240:rate=25:end_pts=40" -frames:v 20 \
  "${X264_COMMON[@]}" -profile:v baseline -pix_fmt yuv420p -crf 24 -g 20 \
  -x264-params "$X264_THREADS" -f h264 "$DATA/baseline_320x240.264"

# 704x480 field-stacked, 30 pictures (60 fields), encoded as progressive 4:2:0.
record "$DATA/fieldstacked_704x480.264" \
  "${FFMPEG[@]}" -f lavfi -i "$(moving_bar_graph 704x480 40x200 140),$FIELD_STACK" -frames:v 30 \
  "${X264_COMMON[@]}" -profile:v high -pix_fmt yuv420p -crf 23 -g 30 \
  -x264-params "$X264_THREADS" -f h264 "$DATA/fieldstacked_704x480.264"

# 1920x1080 field-stacked, 8 pictures, for the benchmark; coarse quantiser to
# stay small.
record "$DATA/fieldstacked_1920x1080.264" \
  "${FFMPEG[@]}" -f lavfi -i "$(moving_bar_graph 1920x1080 100x450 300),$FIELD_STACK" -frames:v 8 \
  "${X264_COMMON[@]}" -profile:v high -pix_fmt yuv420p -crf 30 -g 8 \
  -x264-params "$X264_THREADS" -f h264 "$DATA/fieldstacked_1920x1080.264"

# 1280x720 field-stacked, 8 pictures with B-frames, for the benchmark's middle
# size; coarse quantiser to stay small.
record "$DATA/fieldstacked_1280x720.264" \
  "${FFMPEG[@]}" -f lavfi -i "$(moving_bar_graph 1280x720 64x300 200),$FIELD_STACK" -frames:v 8 \
  "${X264_COMMON[@]}" -profile:v high -pix_fmt yuv420p -crf 30 -g 8 \
  -x264-params "$X264_THREADS" -f h264 "$DATA/fieldstacked_1280x720.264"

# 3840x2160 field-stacked, 4 pictures with B-frames, for the benchmark's
# largest size; coarse quantiser to stay small.
record "$DATA/fieldstacked_3840x2160.264" \
  "${FFMPEG[@]}" -f lavfi -i "$(moving_bar_graph 3840x2160 200x900 600),$FIELD_STACK" -frames:v 4 \
  "${X264_COMMON[@]}" -profile:v high -pix_fmt yuv420p -crf 34 -g 4 \
  -x264-params "$X264_THREADS" -f h264 "$DATA/fieldstacked_3840x2160.264"

# 2752x64, 2 pictures: rows of more than 8 KB in three-byte pixels, which the
# mirrored layouts convert in bands of their own height.
record "$DATA/wide_2752x64.264" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=2752x64:rate=30" -frames:v 2 \
  "${X264_COMMON[@]}" -profile:v high -pix_fmt yuv420p -crf 30 -g 2 \
  -x264-params "$X264_THREADS" -f h264 "$DATA/wide_2752x64.264"

# Resolution change: 10 pictures at 352x288 followed by a second stream (its
# own SPS/PPS/IDR) of 10 pictures at 176x144. No B-frames, so each access unit
# gives its picture at once and the two sizes cannot interleave on output.
record "$TMP/reschange_a.264" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=352x288:rate=30" -frames:v 10 \
  "${X264_COMMON[@]}" -profile:v main -pix_fmt yuv420p -crf 24 -g 10 -bf 0 \
  -x264-params "$X264_THREADS" -f h264 "$TMP/reschange_a.264"
record "$TMP/reschange_b.264" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=176x144:rate=30" -frames:v 10 \
  "${X264_COMMON[@]}" -profile:v main -pix_fmt yuv420p -crf 24 -g 10 -bf 0 \
  -x264-params "$X264_THREADS" -f h264 "$TMP/reschange_b.264"
concat() {
  cat "$TMP/reschange_a.264" "$TMP/reschange_b.264" > "$1"
}
record "$DATA/reschange_352x288_176x144.264" concat "$DATA/reschange_352x288_176x144.264"

# The picture grows taller while its rows keep their length (same luma line
# size): the plane copy must still grow with it. 5 pictures each.
record "$TMP/taller_a.264" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=352x144:rate=30" -frames:v 5 \
  "${X264_COMMON[@]}" -profile:v main -pix_fmt yuv420p -crf 24 -g 5 -bf 0 \
  -x264-params "$X264_THREADS" -f h264 "$TMP/taller_a.264"
record "$TMP/taller_b.264" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=352x288:rate=30" -frames:v 5 \
  "${X264_COMMON[@]}" -profile:v main -pix_fmt yuv420p -crf 24 -g 5 -bf 0 \
  -x264-params "$X264_THREADS" -f h264 "$TMP/taller_b.264"
concat_taller() {
  cat "$TMP/taller_a.264" "$TMP/taller_b.264" > "$1"
}
record "$DATA/reschange_352x144_352x288.264" concat_taller "$DATA/reschange_352x144_352x288.264"

# Other chroma formats and bit depths that libx264 offers: 10 pictures each.
record "$DATA/yuv422_176x144.264" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=176x144:rate=30" -frames:v 10 \
  "${X264_COMMON[@]}" -profile:v high422 -pix_fmt yuv422p -crf 24 -g 10 \
  -x264-params "$X264_THREADS" -f h264 "$DATA/yuv422_176x144.264"
record "$DATA/yuv444_176x144.264" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=176x144:rate=30" -frames:v 10 \
  "${X264_COMMON[@]}" -profile:v high444 -pix_fmt yuv444p -crf 24 -g 10 \
  -x264-params "$X264_THREADS" -f h264 "$DATA/yuv444_176x144.264"
record "$DATA/yuv420p10_176x144.264" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=176x144:rate=30" -frames:v 10 \
  "${X264_COMMON[@]}" -profile:v high10 -pix_fmt yuv420p10le -crf 24 -g 10 \
  -x264-params "$X264_THREADS" -f h264 "$DATA/yuv420p10_176x144.264"

# 150x100: coded as 160x112 macroblocks with a cropping window in the SPS.
# testsrc2's clock in the top-left corner and its bars show a wrong crop.
record "$DATA/odd_150x100.264" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=150x100:rate=30" -frames:v 10 \
  "${X264_COMMON[@]}" -profile:v main -pix_fmt yuv420p -crf 24 -g 10 \
  -x264-params "$X264_THREADS" -f h264 "$DATA/odd_150x100.264"

# 96x54: halves of 27 rows, an odd number, so a field-stacked layout cannot
# convert them apart (4:2:0 chroma rows belong to pairs of rows).
record "$DATA/oddhalves_96x54.264" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=96x54:rate=30" -frames:v 6 \
  "${X264_COMMON[@]}" -profile:v main -pix_fmt yuv420p -crf 24 -g 6 \
  -x264-params "$X264_THREADS" -f h264 "$DATA/oddhalves_96x54.264"

# The Baseline fixture's first 10 access units stream-copied into MPEG-TS, as
# any ffmpeg-made TS: the muxer puts an access unit delimiter in front of
# every access unit, so none of them begins with the SPS.
record "$DATA/baseline_320x240.ts" \
  "${FFMPEG[@]}" -i "$DATA/baseline_320x240.264" -c copy -frames:v 10 -f mpegts "$DATA/baseline_320x240.ts"

# Colour signalling: the same testsrc2 picture converted to YUV with BT.709
# (limited range), BT.601 (limited range) and BT.709 (full range), each
# flagged as such in the SPS's VUI. Next to each, FFmpeg's own conversion of
# its first picture to RGB, and the source picture itself, as PNG: the
# library's colours are checked against both.
record "$DATA/colour_src_320x180.png" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=320x180:rate=25" -frames:v 1 -pix_fmt rgb24 \
  "$DATA/colour_src_320x180.png"
for colours in "bt709 tv bt709" "bt601 tv smpte170m" "bt709 pc bt709"; do
  set -- $colours
  name=colour_${1}_${2}_320x180
  record "$DATA/$name.264" \
    "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=320x180:rate=25" -frames:v 3 \
    -vf "scale=out_color_matrix=$1:out_range=$2,format=yuv420p" \
    "${X264_COMMON[@]}" -crf 10 -g 3 -colorspace "$3" -color_primaries "$3" -color_trc "$3" \
    -color_range "$2" -x264-params "$X264_THREADS" -f h264 "$DATA/$name.264"
  record "$DATA/${name}_ffmpeg.png" \
    "${FFMPEG[@]}" -i "$DATA/$name.264" -frames:v 1 -pix_fmt rgb24 "$DATA/${name}_ffmpeg.png"
done

# 352x288 with four slices per picture and B-frames: the stream that slice
# threads of one decoder can share out (with one slice per picture they have
# nothing to split). 20 pictures, one IDR.
record "$DATA/slices4_352x288.264" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=352x288:rate=30" -frames:v 20 \
  "${X264_COMMON[@]}" -profile:v high -pix_fmt yuv420p -crf 24 -g 20 -bf 2 \
  -x264-params "$X264_THREADS:slices=4" -f h264 "$DATA/slices4_352x288.264"

# The other camera codecs, each with reordering where the codec has it.
# libx265 on one thread with fixed rate control; FFmpeg's own mjpeg and
# mpeg4 encoders are deterministic.
X265_COMMON=(-c:v libx265 -preset fast -threads 1)
X265_PARAMS=log-level=error:pools=1:frame-threads=1:lookahead-slices=0
record "$DATA/hevc_320x240_bframes.265" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" -frames:v 12 \
  "${X265_COMMON[@]}" -pix_fmt yuv420p -crf 28 \
  -x265-params "$X265_PARAMS:keyint=12:bframes=2" -f hevc "$DATA/hevc_320x240_bframes.265"
# Coded as 152x104: the conformance window crops it to 150x100.
record "$DATA/hevc_odd_150x100.265" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=150x100:rate=25" -frames:v 3 \
  "${X265_COMMON[@]}" -pix_fmt yuv420p -crf 28 \
  -x265-params "$X265_PARAMS:keyint=3:bframes=0" -f hevc "$DATA/hevc_odd_150x100.265"
# Several slices per picture (3, by CTU rows) in four formats and sizes one
# after another, each with its own parameter sets and IDR: 4:2:0 cropped from
# 240x136 to 236x134 with 16x16 CTUs, 4:2:2 10-bit, 4:0:0 and 4:4:4 with
# 32x32 CTUs; 3 pictures each, no B-frames.
X265_SLICES=$X265_PARAMS:keyint=3:min-keyint=3:bframes=0:slices=3
slices_part() { # NAME SIZE PIX_FMT CTU
  record "$TMP/hevc_slices_$1.265" \
    "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=$2:rate=25" -frames:v 3 \
    "${X265_COMMON[@]}" -pix_fmt "$3" -crf 30 \
    -x265-params "$X265_SLICES:ctu=$4" -f hevc "$TMP/hevc_slices_$1.265"
}
slices_part a 236x134 yuv420p 16
slices_part b 176x144 yuv422p10le 32
slices_part c 160x96 gray 32
slices_part d 128x96 yuv444p 32
concat_slices() {
  cat "$TMP"/hevc_slices_{a,b,c,d}.265 > "$1"
}
record "$DATA/hevc_slices_formats.265" concat_slices "$DATA/hevc_slices_formats.265"
# Field-stacked H.265 for the deinterlacing flag: 8 pictures of a moving bar.
record "$DATA/hevc_fieldstacked_352x288.265" \
  "${FFMPEG[@]}" -f lavfi -i "$(moving_bar_graph 352x288 24x120 80),$FIELD_STACK" -frames:v 8 \
  "${X265_COMMON[@]}" -pix_fmt yuv420p -crf 26 \
  -x265-params "$X265_PARAMS:keyint=8:bframes=0" -f hevc "$DATA/hevc_fieldstacked_352x288.265"
record "$DATA/mjpeg_320x240_420.mjpeg" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" -frames:v 4 \
  -c:v mjpeg -pix_fmt yuvj420p -q:v 6 -f mjpeg "$DATA/mjpeg_320x240_420.mjpeg"
record "$DATA/mjpeg_176x144_422.mjpeg" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=176x144:rate=25" -frames:v 3 \
  -c:v mjpeg -pix_fmt yuvj422p -q:v 6 -f mjpeg "$DATA/mjpeg_176x144_422.mjpeg"
record "$DATA/mpeg4_320x240_bframes.m4v" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" -frames:v 12 \
  -c:v mpeg4 -threads 1 -bf 2 -g 12 -q:v 5 -f m4v "$DATA/mpeg4_320x240_bframes.m4v"
# A VOL header before every keyframe, as cameras send them, for decoders that
# change how they decode mid-stream: 3 keyframe intervals, no B-frames (a
# camera's Simple Profile).
record "$DATA/mpeg4_176x144_gop4.m4v" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=176x144:rate=25" -frames:v 12 \
  -c:v mpeg4 -threads 1 -bf 0 -g 4 -q:v 5 -f m4v "$DATA/mpeg4_176x144_gop4.m4v"
# Lossless JPEG (SOF3), which FFmpeg decodes only at its whole size.
record "$DATA/ljpeg_160x120_lossless.mjpeg" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=160x120:rate=25" -frames:v 2 \
  -c:v ljpeg -pix_fmt yuvj420p -f mjpeg "$DATA/ljpeg_160x120_lossless.mjpeg"
# The same with B-VOPs, whose B-VOPs after each I-VOP refer to the interval before.
record "$DATA/mpeg4_176x144_gop4_bframes.m4v" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=176x144:rate=25" -frames:v 12 \
  -c:v mpeg4 -threads 1 -bf 2 -g 4 -q:v 5 -f m4v "$DATA/mpeg4_176x144_gop4_bframes.m4v"

# The sample clip for the host program: 4 s of field-stacked 704x480 at 30
# pictures per second, an IDR (with SPS/PPS) every second so playback can
# start at any second.
record "$SAMPLES/fieldstacked_704x480.264" \
  "${FFMPEG[@]}" -f lavfi -i "$(moving_bar_graph 704x480 48x240 120),$FIELD_STACK" -frames:v 120 \
  "${X264_COMMON[@]}" -profile:v high -pix_fmt yuv420p -crf 23 -g 30 \
  -x264-params "$X264_THREADS" -f h264 "$SAMPLES/fieldstacked_704x480.264"

# Interlaced (MBAFF) High profile without B-frames: x264 then writes picture
# order counts of type 0, which the no-reordering case needs (without
# B-frames and interlacing it uses type 2). The tests take out the SPS's
# reorder information. 20 pictures, one IDR.
record "$DATA/mbaff_ip_176x144.264" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=176x144:rate=30" -frames:v 20 \
  "${X264_COMMON[@]}" -profile:v high -pix_fmt yuv420p -crf 24 -g 20 -bf 0 \
  -x264-params "$X264_THREADS:interlaced=1" -f h264 "$DATA/mbaff_ip_176x144.264"

# The Baseline stream with 16 more columns cropped on the left (304x240): a
# left crop that keeps no alignment of the decoder's planes.
record "$DATA/crop_left16_304x240.264" \
  "${FFMPEG[@]}" -i "$DATA/baseline_320x240.264" -c:v copy -bsf:v h264_metadata=crop_left=16 \
  -f h264 "$DATA/crop_left16_304x240.264"
# One Motion JPEG picture in full-range 4:2:2 (yuvj422p), the format FFmpeg's
# MJPEG decoder gives for most cameras: the conversion of the full-range
# formats is checked on a real decoded picture of it.
record "$DATA/mjpeg_yuvj422p_160x90.jpg" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=160x90:rate=25" -frames:v 1 \
  -pix_fmt yuvj422p -c:v mjpeg -q:v 3 "$DATA/mjpeg_yuvj422p_160x90.jpg"

# Truly interlaced material: a 50p source woven into 25 frames a second, the
# two fields of each frame a fiftieth of a second apart, as a camera's are;
# interlace_src ORDER [SIZE] puts the field first in time on top (tff) or
# below (bff).
interlace_src() { echo "testsrc2=size=${2:-176x144}:rate=50,interlace=scan=$1,format=yuv420p"; }
# MBAFF, bottom field first.
record "$DATA/interlaced_mbaff_bff_176x144.264" \
  "${FFMPEG[@]}" -f lavfi -i "$(interlace_src bff)" -frames:v 8 \
  "${X264_COMMON[@]}" -profile:v high -crf 24 -g 8 -flags +ildct+ilme \
  -x264-params "$X264_THREADS:bff=1" -f h264 "$DATA/interlaced_mbaff_bff_176x144.264"
# Interlaced MPEG-4 Part 2 VOPs (field DCT and field motion), top field first.
record "$DATA/interlaced_mpeg4_176x144.m4v" \
  "${FFMPEG[@]}" -f lavfi -i "$(interlace_src tff)" -frames:v 8 \
  -c:v mpeg4 -threads 1 -flags +ildct+ilme -top 1 -q:v 4 -f m4v "$DATA/interlaced_mpeg4_176x144.m4v"
# H.265 sending each field as a picture of its own (field_seq_flag, and a
# pic_timing SEI naming each field): 16 fields, which the library pairs into
# 8 frames; top field first at 176x144, bottom field first at 160x128 (a
# width whose chroma rows an allocator aligning each plane on its own would
# not make half the luma rows).
record "$DATA/hevc_fields_tff_176x144.265" \
  "${FFMPEG[@]}" -f lavfi -i "$(interlace_src tff),separatefields" -frames:v 16 \
  -c:v libx265 -x265-params "interlace=tff:log-level=error:frame-threads=1:pools=none:keyint=16" \
  -f hevc "$DATA/hevc_fields_tff_176x144.265"
record "$DATA/hevc_fields_bff_160x128.265" \
  "${FFMPEG[@]}" -f lavfi -i "$(interlace_src bff 160x128),separatefields" -frames:v 16 \
  -c:v libx265 -x265-params "interlace=bff:log-level=error:frame-threads=1:pools=none:keyint=16" \
  -f hevc "$DATA/hevc_fields_bff_160x128.265"
# Several pictures between key pictures, for the skip modes: 30 pictures in
# GOPs of 10 with B-frames (x264's pyramid: reference and non-reference B
# pictures); the H.264 one with open GOPs, so every key picture after the
# first is an I picture behind a recovery point SEI, not an IDR.
record "$DATA/gop10_bframes_176x144.264" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=176x144:rate=25" -frames:v 30 \
  "${X264_COMMON[@]}" -profile:v high -pix_fmt yuv420p -crf 30 -g 10 -bf 3 \
  -x264-params "$X264_THREADS:open-gop=1" -f h264 "$DATA/gop10_bframes_176x144.264"
record "$DATA/hevc_gop10_bframes_176x144.265" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=176x144:rate=25" -frames:v 30 \
  "${X265_COMMON[@]}" -pix_fmt yuv420p -crf 32 \
  -x265-params "$X265_PARAMS:keyint=10:min-keyint=10:bframes=2:scenecut=0" -f hevc "$DATA/hevc_gop10_bframes_176x144.265"
record "$DATA/mpeg4_gop10_bframes_176x144.m4v" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=176x144:rate=25" -frames:v 30 \
  -c:v mpeg4 -threads 1 -bf 2 -g 10 -q:v 8 -f m4v "$DATA/mpeg4_gop10_bframes_176x144.m4v"
# One B-frame between P frames, none of them a reference: without its B
# frames (dropped by the tests) an I and P stream whose order counts step by
# two frames, as from cameras that code every other frame.
record "$DATA/pb1_176x144.264" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=176x144:rate=25" -frames:v 20 \
  "${X264_COMMON[@]}" -profile:v high -pix_fmt yuv420p -crf 30 -g 20 -bf 1 \
  -x264-params "$X264_THREADS:b-pyramid=none" -f h264 "$DATA/pb1_176x144.264"
# H.265 with B pictures in MP4: composition offsets and an edit list, so the
# pts of the pictures are the container's, not their decode order's.
record "$DATA/hevc_bframes_160x96.mp4" \
  "${FFMPEG[@]}" -f lavfi -i "testsrc2=size=160x96:rate=25" -frames:v 12 \
  "${X265_COMMON[@]}" -pix_fmt yuv420p -crf 32 \
  -x265-params "$X265_PARAMS:keyint=12:bframes=3" -f mp4 "$DATA/hevc_bframes_160x96.mp4"
