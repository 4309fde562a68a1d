#!/usr/bin/env bash
# check_dll.sh OBJDUMP PYTHON EXPORTS_SCRIPT HEADER C_HEADER CLANG DLL
# vantordec.dll exports every public member of the header under its MSVC and
# its GCC name and every function of the C header under its own, and imports system DLLs only: the C++ runtime, libgcc,
# winpthread, zlib and FFmpeg are linked in.
set -euo pipefail
objdump=$1 python=$2 script=$3 header=$4 c_header=$5 clang=$6 dll=$7
dump=$(mktemp)
trap 'rm -f "$dump"' EXIT
"$objdump" -p "$dll" > "$dump"
"$python" "$script" --clang "$clang" --header "$header" --c-header "$c_header" --check "$dump"
imports=$(sed -n 's/^\s*DLL Name: //p' "$dump" | tr 'A-Z' 'a-z' | sort -u)
echo "imports:" $imports
allowed='^(kernel32|msvcrt|bcrypt|user32|advapi32|ws2_32|ole32|shell32)\.dll$'
bad=$(grep -Ev "$allowed" <<<"$imports" || true)
if [ -n "$bad" ]; then
  echo "vantordec.dll imports DLLs a Windows system does not have:" $bad >&2
  exit 1
fi
