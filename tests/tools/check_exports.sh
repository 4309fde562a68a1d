#!/usr/bin/env bash
# Fails when the shared library defines a dynamic symbol outside CVantorDec.
set -euo pipefail
lib="$1"
symbols=$(nm -D --defined-only "$lib" | awk '{ $1 = ""; $2 = ""; sub(/^  /, ""); print }' | c++filt)
if [ -z "$symbols" ]; then
  echo "no exported symbol found in $lib" >&2
  exit 1
fi
members=$(grep -c '^CVantorDec::' <<<"$symbols" || true)
others=$(grep -v '^CVantorDec::' <<<"$symbols" || true)
if [ -n "$others" ]; then
  echo "$lib exports symbols outside CVantorDec:" >&2
  echo "$others" >&2
  exit 1
fi
for member in 'CVantorDec::Create(' 'CVantorDec::Delete(' 'CVantorDec::GetInfo(' \
              'CVantorDec::AVC_Decoder(' 'CVantorDec::CVantorDec()' 'CVantorDec::~CVantorDec()' \
              'CVantorDec::operator='; do
  grep -qF "$member" <<<"$symbols" || { echo "$lib does not export $member" >&2; exit 1; }
done
echo "$lib exports $members symbols, all of CVantorDec"
