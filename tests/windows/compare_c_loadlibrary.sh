#!/usr/bin/env bash
# compare_c_loadlibrary.sh LINUX_REFERENCE TEST_EXE DLL_DIR STREAM
# The C program that finds the DLL's C functions with GetProcAddress, under
# Wine, must decode the stream as the Linux build's C interface does: the
# c-interface line of msvc_host_reference (same colour space, layout and
# size) and its own line agree on the pictures and their checksum.
set -euo pipefail
ref=$1 exe=$2 dlldir=$3 stream=$4
if [ -z "$ref" ] || [ ! -x "$ref" ]; then
  echo "no Linux reference program ('$ref'): nothing to compare with" >&2
  exit 1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$ref" "$stream" > "$dir/linux.txt"
status=0
(cd "$dlldir" && wine "$exe" . "$stream") > "$dir/wine.txt" 2> "$dir/wine-stderr.txt" || status=$?
tr -d '\r' < "$dir/wine.txt" > "$dir/windows.txt"
echo "C program under Wine (exit $status):"; cat "$dir/windows.txt"
[ $status -eq 0 ] || { cat "$dir/wine-stderr.txt" >&2; exit 1; }
expected=$(grep '^c-interface-' "$dir/linux.txt") || { echo "the Linux run has no c-interface line" >&2; exit 1; }
echo "Linux build: $expected"
grep -qxF "$expected" "$dir/windows.txt" || { echo "the pictures differ from the Linux build's" >&2; exit 1; }
