#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# As root it runs apt-get; otherwise it prints the line to run.
#   --fuzz  also clang and its libFuzzer and sanitizer runtimes (scripts/fuzz.sh)
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libavcodec-dev libavutil-dev libswscale-dev libavformat-dev libavfilter-dev
  libhwy-dev libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg valgrind binutils
  nlohmann-json3-dev
)
if [ "${1:-}" = "--fuzz" ]; then
  PACKAGES+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages. Run as root:" >&2
  echo "  apt-get install -y ${missing[*]}" >&2
  exit 1
fi
