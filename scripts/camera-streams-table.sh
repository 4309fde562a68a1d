#!/usr/bin/env bash
# For each stream of the shared camera-codec set: vantor-decode's raw BGR24
# output of the file against the MANIFEST's md5, and of stream copies into
# mp4, mkv, mov, ts and avi against ffmpeg's own decode of the same copy;
# where vantor-decode says it writes every picture (an edit list over
# packets without composition times), against the raw stream's md5.
#   scripts/camera-streams-table.sh BUILD/tools/vantor-decode [STREAMS_DIR]
set -u
VD=$1/vantor-decode; [ -x "$VD" ] || VD=$1; DIR=${2:-$(cd "$(dirname "$0")/../.." && pwd)/shared/streams-more}; T=$(mktemp -d)
col() { awk -F'\t' -v f="$1" -v c="$2" 'NR==1{for(i=1;i<=NF;i++) if($i==c) k=i; next} $1==f {print $k}' "$DIR/MANIFEST.tsv"; }
echo "| stream | raw: frames, md5 vs MANIFEST | mp4 | mkv | mov | ts | avi |"
echo "|---|---|---|---|---|---|---|"
for f in $(awk -F'\t' 'NR>1{print $1}' "$DIR/MANIFEST.tsv"); do
  path=$DIR/$f; want=$(col "$f" rgb_bgr24_md5_threads1_passthrough_fast_bilinear); frames=$(col "$f" passthrough_frames)
  size=$(col "$f" width_x_height)
  out=$("$VD" "$path" -o - 2>/dev/null | md5sum | cut -d' ' -f1)
  n=$("$VD" "$path" 2>&1 | grep -oE '[0-9]+ pictures?' | head -1)
  if [ "$out" = "$want" ]; then raw="$frames, equal"; else raw="$n ($frames), DIFFERS"; fi
  row="| $f | $raw |"
  for c in mp4 mkv mov ts avi; do
    dst=$T/x.$c; rm -f "$dst"
    how=""
    if ! ffmpeg -nostdin -loglevel quiet -y -fflags +genpts -i "$path" -map 0:v:0 -c copy "$dst" 2>/dev/null; then
      # Raw streams with B-frames have no timestamps these muxers take: copy the mp4.
      if ! ffmpeg -nostdin -loglevel quiet -y -i "$T/x.mp4" -c copy "$dst" 2>/dev/null; then row="$row cannot copy |"; continue; fi
      how=" (from mp4)"
    fi
    ref=$(ffmpeg -nostdin -loglevel quiet -threads 1 -i "$dst" -map 0:v:0 -fps_mode passthrough -sws_flags fast_bilinear -s "$size" -pix_fmt bgr24 -f rawvideo - | md5sum | cut -d' ' -f1)
    got=$("$VD" "$dst" -o - 2>"$T/err" | md5sum | cut -d' ' -f1)
    if grep -q "every picture is written" "$T/err"; then
      if [ "$got" = "$want" ]; then row="$row every picture, as raw$how |"; else row="$row DIFFERS from raw$how |"; fi
    elif [ "$got" = "$ref" ]; then row="$row equal$how |"; else row="$row DIFFERS$how |"; fi
  done
  echo "$row"
done
rm -rf "$T"
