#!/usr/bin/env bash
# How well the library's filter deinterlaces truly interlaced pictures,
# against FFmpeg's yadif, bwdif and w3fdif (mode 0: one picture per frame).
#
# A progressive source is taken as 50 pictures a second and woven into 25
# interlaced frames a second (tinterlace=interleave_top: each frame's top
# field from one source picture, its bottom field from the next), then coded
# interlaced twice: H.264 MBAFF (libx264 +ildct+ilme) and H.265 field
# pictures (libx265, one picture per field). Each deinterlaced frame is held
# against the source picture of its first field: mean PSNR (of the pictures'
# PSNRs) and mean SSIM, in BGR24, the library's output format. The peers run
# on the frames FFmpeg decodes; the library decodes the streams itself
# (vantor-decode --deinterlace), so its H.265 frames are its own pairing of
# the fields. Times per picture come from bench/deinterlace's Woven cases,
# on the streams this script leaves in OUT.
#
#   bench/deinterlace/interlaced_quality.sh [BUILD_DIR]
#
# Sources: the shared VID_1920x1080_cabac_temporal_direct.264 (a camera
# driving down a street) when ../shared/streams has it, and always a picture
# where everything moves (testsrc2 blended with a zooming mandelbrot, and
# noise), each at D1 (720x576) and 1080 (1920x1080).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${1:-$ROOT/build}
DECODE=$BUILD/tools/vantor-decode
OUT=${OUT:-$BUILD/bench-streams/interlaced}
SHARED=${VANTORDEC_SHARED_STREAMS_DIR:-$ROOT/../shared/streams}
CAMERA=$SHARED/VID_1920x1080_cabac_temporal_direct.264
FF=(ffmpeg -hide_banner -nostdin -loglevel error -y)
[ -x "$DECODE" ] || { echo "build vantor-decode first ($DECODE)" >&2; exit 1; }
mkdir -p "$OUT"

# The source pictures, lossless.
make_source() { # content size out
  local content=$1 size=$2 out=$3
  if [ "$content" = camera ]; then
    "${FF[@]}" -i "$CAMERA" -frames:v 54 -vf "scale=$size:flags=lanczos,format=yuv420p" -c:v ffv1 "$out"
  else
    "${FF[@]}" -f lavfi -i "testsrc2=size=$size:rate=50" \
      -f lavfi -i "mandelbrot=size=$size:rate=50:maxiter=64:start_scale=2:end_scale=0.2:end_pts=2" \
      -filter_complex "[0][1]blend=all_mode=average,noise=alls=14:allf=t,format=yuv420p" \
      -frames:v 54 -c:v ffv1 "$out"
  fi
}

# Mean PSNR and SSIM of a raw BGR24 file against the reference pictures.
score() { # file size
  local stats
  stats=$(mktemp)
  "${FF[@]}" -f rawvideo -pix_fmt bgr24 -s "$2" -i "$1" -f rawvideo -pix_fmt bgr24 -s "$2" -i "$REF" \
    -lavfi "[0][1]psnr=stats_file=$stats" -f null - 2>/dev/null
  local psnr
  psnr=$(awk '{for (i = 1; i <= NF; ++i) if ($i ~ /^psnr_avg:/) {split($i, v, ":"); s += v[2]; n++}}
              END {printf "%.2f", s / n}' "$stats")
  local ssim
  ssim=$("${FF[@]}" -loglevel info -f rawvideo -pix_fmt bgr24 -s "$2" -i "$1" -f rawvideo -pix_fmt bgr24 \
          -s "$2" -i "$REF" -lavfi "[0][1]ssim" -f null - 2>&1 | sed -n 's/.*All:\([0-9.]*\).*/\1/p' | tail -1)
  rm -f "$stats"
  echo "$psnr $ssim"
}

printf '| source | size | coded as | method | mean PSNR (dB) | mean SSIM | pictures |\n'
printf '|---|---|---|---|---|---|---|\n'
contents=(allmoving)
[ -f "$CAMERA" ] && contents=(camera allmoving)
for content in "${contents[@]}"; do
  for size in ${SIZES:-720x576 1920x1080}; do
    tag=$content-$size
    make_source "$content" "$size" "$OUT/$tag-src.mkv"
    "${FF[@]}" -i "$OUT/$tag-src.mkv" -vf "tinterlace=mode=interleave_top,setfield=tff" -c:v ffv1 "$OUT/$tag-woven.mkv"
    "${FF[@]}" -i "$OUT/$tag-woven.mkv" -c:v libx264 -threads 4 -preset fast -crf 16 -flags +ildct+ilme \
      -x264-params tff=1 -f h264 "$OUT/$tag-mbaff.264"
    "${FF[@]}" -i "$OUT/$tag-woven.mkv" -vf separatefields -c:v libx265 \
      -x265-params "interlace=tff:crf=18:log-level=error" -f hevc "$OUT/$tag-fields.265"
    # The source picture of each frame's first field.
    REF=$OUT/$tag-ref.bgr
    "${FF[@]}" -i "$OUT/$tag-src.mkv" -vf "select=not(mod(n\,2))" -vsync 0 -pix_fmt bgr24 -f rawvideo "$REF"
    for coded in mbaff.264 fields.265; do
      stream=$OUT/$tag-$coded
      weave=""
      [ "$coded" = fields.265 ] && weave="weave=first_field=top,"
      decoded=$OUT/$tag-$coded.yuv
      "${FF[@]}" -threads 1 -i "$stream" -vf "${weave}setfield=tff" -pix_fmt yuv420p -f rawvideo "$decoded"
      n=$(( $(stat -c %s "$decoded") / ($(echo "$size" | tr x '*') * 3 / 2) ))
      for method in none yadif bwdif w3fdif; do
        case $method in
          none) vf=null ;;
          yadif) vf="yadif=mode=send_frame:parity=tff" ;;
          bwdif) vf="bwdif=mode=send_frame:parity=tff" ;;
          w3fdif) vf="w3fdif=mode=frame:parity=tff" ;;
        esac
        "${FF[@]}" -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuv420p -s "$size" -i "$decoded" \
          -vf "setfield=tff,$vf" -vsync 0 -pix_fmt bgr24 -f rawvideo "$OUT/out.bgr"
        read -r psnr ssim < <(score "$OUT/out.bgr" "$size")
        printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$content" "$size" "$coded" "$method" "$psnr" "$ssim" "$n"
      done
      # Unfiltered first: it shows that the library's decode and conversion
      # give what FFmpeg's do ("none").
      for flag in "" --deinterlace; do
        "$DECODE" $flag -o - "$stream" > "$OUT/out.bgr" 2>/dev/null
        read -r psnr ssim < <(score "$OUT/out.bgr" "$size")
        printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$content" "$size" "$coded" "vantordec${flag:+ filter}" \
          "$psnr" "$ssim" $(( $(stat -c %s "$OUT/out.bgr") / ($(echo "$size" | tr x '*') * 3) ))
      done
      rm -f "$decoded" "$OUT/out.bgr"
    done
    rm -f "$REF" "$OUT/$tag-src.mkv"
  done
done
