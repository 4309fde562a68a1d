#!/usr/bin/env bash
# compare_vantor_decode.sh LINUX_PROGRAM WINDOWS_PROGRAM STREAM [OPTION...]
# Runs vantor-decode of the Linux build and vantor-decode.exe under Wine on
# the same stream with raw output to standard output: the bytes must be the
# same (a text-mode stdout would turn every 0A byte into 0D 0A). Also the
# --info lines, line ends aside.
set -euo pipefail
linux=$1 windows=$2 stream=$3
shift 3
if [ -z "$linux" ] || [ ! -x "$linux" ]; then
  echo "no Linux vantor-decode ('$linux'): nothing to compare with" >&2
  exit 1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$linux" "$stream" -o - "$@" > "$dir/linux.raw" 2> "$dir/linux.err"
status=0
wine "$windows" "$stream" -o - "$@" > "$dir/windows.raw" 2> "$dir/windows.err" || status=$?
tail -n1 "$dir/linux.err"
tail -n1 "$dir/windows.err" | tr -d '\r'
[ $status -eq 0 ] || { cat "$dir/windows.err" >&2; exit 1; }
[ -s "$dir/linux.raw" ] || { echo "the Linux program wrote nothing" >&2; exit 1; }
echo "Linux:   $(wc -c < "$dir/linux.raw") bytes $(sha256sum < "$dir/linux.raw" | cut -c1-16)"
echo "Windows: $(wc -c < "$dir/windows.raw") bytes $(sha256sum < "$dir/windows.raw" | cut -c1-16)"
cmp "$dir/linux.raw" "$dir/windows.raw"

"$linux" --info "$stream" > "$dir/linux.info"
wine "$windows" --info "$stream" > "$dir/windows.info" 2>/dev/null
tr -d '\r' < "$dir/windows.info" | diff "$dir/linux.info" -
