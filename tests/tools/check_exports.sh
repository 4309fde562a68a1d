#!/usr/bin/env bash
# Fails when the shared library defines a dynamic symbol outside CVantorDec
# and the C functions of vantordec_c.h, or lacks one of the C functions.
set -euo pipefail
lib="$1"
symbols=$(nm -D --defined-only "$lib" | awk '{ $1 = ""; $2 = ""; sub(/^  /, ""); print }' | c++filt)
if [ -z "$symbols" ]; then
  echo "no exported symbol found in $lib" >&2
  exit 1
fi
members=$(grep -c '^CVantorDec::' <<<"$symbols" || true)
header="$(dirname "$0")/../../include/vantordec_c.h"
c_functions=$(grep -o 'VANTORDEC_CALL vantordec_[a-z0-9_]*' "$header" | awk '{ print $2 }' | sort -u)
[ -n "$c_functions" ] || { echo "no C function found in $header" >&2; exit 1; }
others=$(grep -v '^CVantorDec::' <<<"$symbols" | grep -vxF "$c_functions" || true)
if [ -n "$others" ]; then
  echo "$lib exports symbols outside CVantorDec and vantordec_c.h:" >&2
  echo "$others" >&2
  exit 1
fi
for member in 'CVantorDec::Create(' 'CVantorDec::Delete(' 'CVantorDec::GetInfo(' \
              'CVantorDec::AVC_Decoder(' 'CVantorDec::CVantorDec()' 'CVantorDec::~CVantorDec()' \
              'CVantorDec::operator='; do
  grep -qF "$member" <<<"$symbols" || { echo "$lib does not export $member" >&2; exit 1; }
done
for f in $c_functions; do
  grep -qxF "$f" <<<"$symbols" || { echo "$lib does not export $f" >&2; exit 1; }
done
echo "$lib exports $members symbols of CVantorDec and $(wc -l <<<"$c_functions") C functions, nothing else"
