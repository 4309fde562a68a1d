#!/usr/bin/env bash
# compare_with_linux.sh LINUX_REFERENCE HOST_EXE STREAM
# Runs the scenario on the Linux build and, under Wine (WINEPREFIX etc. as
# ctest's environment has them), as the MSVC-ABI host; they must print the
# same lines.
set -euo pipefail
ref=$1 host=$2 stream=$3
if [ -z "$ref" ] || [ ! -x "$ref" ]; then
  echo "no Linux reference program (VANTORDEC_LINUX_HOST_REFERENCE='$ref'): nothing to compare with" >&2
  exit 1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$ref" "$stream" > "$dir/linux.txt"
# Wine's own processes keep a pipe open: its output goes to a file.
status=0
wine "$host" "$stream" > "$dir/wine.txt" 2> "$dir/wine-stderr.txt" || status=$?
tr -d '\r' < "$dir/wine.txt" > "$dir/windows.txt"
echo "Linux build:"; cat "$dir/linux.txt"
echo "MSVC-ABI host under Wine (exit $status):"; cat "$dir/windows.txt"
[ $status -eq 0 ] || { cat "$dir/wine-stderr.txt" >&2; exit 1; }
grep -q '^done$' "$dir/linux.txt" || { echo "the Linux run did not finish" >&2; exit 1; }
diff "$dir/linux.txt" "$dir/windows.txt"
