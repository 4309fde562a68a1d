#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# As root it runs apt-get; otherwise it prints the line to run.
#   --fuzz  also clang and its libFuzzer and sanitizer runtimes (scripts/fuzz.sh)
#   --bench also PyAV and OpenCV's Python module, which python/bench/bench_decode.py
#           compares the Python package with
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libavcodec-dev libavutil-dev libswscale-dev libavformat-dev libavfilter-dev
  libhwy-dev libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg valgrind binutils
  nlohmann-json3-dev
  # The Python package (python/), for Debian's interpreter /usr/bin/python3.
  python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest
  python3-pip python3-setuptools python3-wheel
)
for option in "$@"; do
  case "$option" in
    --fuzz) PACKAGES+=(clang-14 libclang-rt-14-dev) ;;
    --bench) PACKAGES+=(python3-av python3-opencv) ;;
    *) echo "install-deps.sh: unknown option $option" >&2; exit 2 ;;
  esac
done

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
