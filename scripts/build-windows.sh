#!/usr/bin/env bash
# Builds vantordec.dll for 32-bit Windows hosts and runs its tests under Wine.
#
#   scripts/build-windows.sh [--no-test] [--bench]
#
# --bench also builds Google Benchmark for the target and the benchmarks
# (build-win/bin/deinterlace_bench.exe, bench_decode.exe); CI does not.
#
# Environment: JOBS (default: nproc), VANTORDEC_WIN_BUILD_DIR (default
# build-win), VANTORDEC_LINUX_BUILD_DIR (default build: the Linux build the
# Windows results are compared with; configured here if it is missing).
#
# Everything comes from Debian: the mingw-w64 i686 toolchain (posix threads),
# Wine, and the source packages of FFmpeg, Highway and GoogleTest, which are
# built for the target into build-win/deps (kept: a rebuild skips them). The
# project is then cross-built in build-win with cmake/mingw-i686.cmake, and
# its tests run through ctest under Wine, in a Wine prefix of its own.
# Stage times are printed as "== time NAME: N s".
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
B=${VANTORDEC_WIN_BUILD_DIR:-$ROOT/build-win}
LINUX_BUILD=${VANTORDEC_LINUX_BUILD_DIR:-$ROOT/build}
DEPS=$B/deps
PREFIX=$DEPS/prefix
JOBS=${JOBS:-$(nproc)}
[ "$JOBS" -gt 6 ] && [ -z "${CI:-}" ] && JOBS=6
RUN_TESTS=1
BENCH=OFF
for arg in "$@"; do
  case $arg in
  --no-test) RUN_TESTS=0 ;;
  --bench) BENCH=ON ;;
  *) echo "usage: $0 [--no-test] [--bench]" >&2; exit 2 ;;
  esac
done

export WINEPREFIX=$B/wineprefix WINEARCH=win32 WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs .NET or a browser engine,
# and their prompts would wait for a user.
export WINEDLLOVERRIDES="mscoree,mshtml="
CROSS=i686-w64-mingw32

stage_start() { STAGE_T0=$(date +%s); echo "== $1"; }
stage_end() { echo "== time $1: $(( $(date +%s) - STAGE_T0 )) s"; }

# --- packages --------------------------------------------------------------
# Not the g++-mingw-w64-i686 meta package: it brings the win32-threads variant
# too and makes it the default, and that one has no std::timed_mutex.
PACKAGES=(
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev
  libz-mingw-w64-dev nasm cmake make pkg-config dpkg-dev xz-utils
  wine wine32:i386
  clang-14 lld-14 llvm-14 python3
)

install_packages() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  local have_src=0
  grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && have_src=1
  grep -qs '^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null && have_src=1
  [ ${#missing[@]} -eq 0 ] && [ $have_src -eq 1 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages or deb-src lines; run as root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  if [ $have_src -eq 0 ]; then
    # The source packages of the suites the machine already uses.
    local suites
    suites=$(. /etc/os-release && echo "$VERSION_CODENAME $VERSION_CODENAME-updates")
    cat > /etc/apt/sources.list.d/vantordec-src.sources <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suites
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  apt-get update -qq
  [ ${#missing[@]} -gt 0 ] && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  return 0
}

# --- dependency sources ----------------------------------------------------
# Unpacks Debian's source package NAME (patches applied) into $DEPS/src/NAME.
unpack_source() {
  local name=$1 dir=$DEPS/src/$1
  [ -f "$dir/.unpacked" ] && return 0
  rm -rf "$dir" && mkdir -p "$DEPS/src/dl-$name"
  (cd "$DEPS/src/dl-$name" && apt-get source -qq --download-only "$name" >/dev/null 2>&1) || {
    echo "apt-get source $name failed (deb-src lines missing?)" >&2; exit 1; }
  dpkg-source -q -x "$DEPS/src/dl-$name"/*.dsc "$dir" >/dev/null 2>&1
  touch "$dir/.unpacked"
}

# The H.264, H.265, MPEG-4 and MJPEG decoders and libswscale for the
# library, with the parsers the tests split raw streams with; PNG both ways
# for the program and the test helpers; demuxers and the bitstream filter of
# vantor-decode's inputs; trace_headers, against which the SPS reader is
# tested (h264_metadata brings in the H.264 reader it needs); the filters the
# deinterlacing benchmark compares with. --disable-autodetect also drops
# threads and zlib: both are asked for.
FFMPEG_CONFIG=(
  --enable-cross-compile --target-os=mingw32 --arch=x86
  --cross-prefix=$CROSS- --cc=$CROSS-gcc-posix --cxx=$CROSS-g++-posix
  --pkg-config=pkg-config --pkg-config-flags=--static
  --enable-static --disable-shared --disable-programs --disable-doc
  --disable-everything --disable-autodetect --disable-network --disable-debug
  --disable-avdevice --disable-swresample --disable-postproc
  --enable-w32threads --enable-zlib
  --enable-decoder=h264,hevc,mpeg4,mjpeg,png --enable-parser=h264,hevc,mjpeg,mpeg4video --enable-swscale
  --enable-demuxer=h264,hevc,mjpeg,m4v,avi,mov,matroska,mpegts
  --enable-bsf=h264_mp4toannexb,hevc_mp4toannexb,mpeg4_unpack_bframes,trace_headers,h264_metadata
  --enable-encoder=png --enable-protocol=file,pipe
  --enable-filter=buffer,buffersink,format,scale,yadif,bwdif,w3fdif
)

# A stamp holding the configuration: a changed one builds FFmpeg again.
build_ffmpeg() {
  local stamp=$PREFIX/.ffmpeg
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${FFMPEG_CONFIG[*]}" ] && return 0
  unpack_source ffmpeg
  local bd=$DEPS/ffmpeg-build
  rm -rf "$bd" && mkdir -p "$bd"
  (cd "$bd" && "$DEPS/src/ffmpeg/configure" --prefix="$PREFIX" "${FFMPEG_CONFIG[@]}" \
    > "$bd/configure.log" 2>&1) || { tail -30 "$bd/configure.log" >&2; exit 1; }
  make -C "$bd" -j"$JOBS" >"$bd/make.log" 2>&1 || { tail -30 "$bd/make.log" >&2; exit 1; }
  make -C "$bd" install >/dev/null
  echo "${FFMPEG_CONFIG[*]}" > "$stamp"
}

cmake_dep() {
  local name=$1 src=$2; shift 2
  local bd=$DEPS/$name-build
  cmake -S "$src" -B "$bd" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF \
    "$@" >"$DEPS/$name-configure.log" 2>&1 || { tail -30 "$DEPS/$name-configure.log" >&2; exit 1; }
  cmake --build "$bd" -j"$JOBS" >"$DEPS/$name-build.log" 2>&1 || { tail -30 "$DEPS/$name-build.log" >&2; exit 1; }
  cmake --install "$bd" >/dev/null
}

build_highway() {
  [ -f "$PREFIX/.highway" ] && return 0
  unpack_source highway
  cmake_dep highway "$DEPS/src/highway" -DHWY_ENABLE_TESTS=OFF -DHWY_ENABLE_EXAMPLES=OFF \
    -DHWY_ENABLE_CONTRIB=OFF -DHWY_WARNINGS_ARE_ERRORS=OFF -DHWY_FORCE_STATIC_LIBS=ON
  touch "$PREFIX/.highway"
}

build_googletest() {
  [ -f "$PREFIX/.googletest" ] && return 0
  unpack_source googletest
  cmake_dep googletest "$DEPS/src/googletest" -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
  touch "$PREFIX/.googletest"
}

build_benchmark() {
  [ -f "$PREFIX/.benchmark" ] && return 0
  unpack_source benchmark
  cmake_dep benchmark "$DEPS/src/benchmark" -DBENCHMARK_ENABLE_TESTING=OFF \
    -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF -DGIT_VERSION=0.0.0 # Debian reads no git tags
  touch "$PREFIX/.benchmark"
}

# --- Wine ------------------------------------------------------------------
# Wine's background processes inherit standard output, so its output always
# goes to a file, never into a pipe that would then never see its end.
start_wine() {
  # One server for the whole run, not one per test program (it may be up
  # already from an earlier run).
  wineserver -p >/dev/null 2>&1 || true
  if ! timeout 120 wineboot -i >"$B/wineboot.log" 2>&1; then
    echo "ERROR: Wine could not start a prefix in $WINEPREFIX (see $B/wineboot.log);" >&2
    echo "the Windows tests cannot run on this machine." >&2
    cat "$B/wineboot.log" >&2
    exit 1
  fi
  # A trivial program must run, else every test would fail for the same reason.
  if ! timeout 60 wine cmd /c exit 0 >"$B/wine-check.log" 2>&1; then
    echo "ERROR: Wine started but cannot run a program (see $B/wine-check.log)." >&2
    exit 1
  fi
}

# --- main ------------------------------------------------------------------
stage_start "Windows: packages"
"$ROOT/scripts/install-deps.sh" # the Linux build's, which the results are compared with
install_packages
stage_end packages

stage_start "Windows: dependencies (FFmpeg, Highway, GoogleTest for i686-w64-mingw32)"
mkdir -p "$PREFIX"
build_ffmpeg
build_highway
build_googletest
[ $BENCH = ON ] && build_benchmark
stage_end dependencies

stage_start "Windows: Wine prefix"
mkdir -p "$B"
start_wine
stage_end wine

stage_start "Windows: project"
cmake -S . -B "$B" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVANTORDEC_WIN_DEPS="$PREFIX" -DVANTORDEC_WINE_PREFIX="$WINEPREFIX" \
  -DVANTORDEC_LINUX_BUILD_DIR="$LINUX_BUILD" -DVANTORDEC_BUILD_BENCH=$BENCH \
  >"$B/configure.log" 2>&1 || { cat "$B/configure.log" >&2; exit 1; }
cmake --build "$B" -j"$JOBS"
stage_end project

# What the Windows results are compared with: the same programs on Linux.
stage_start "Linux programs to compare with"
[ -f "$LINUX_BUILD/CMakeCache.txt" ] ||
  cmake -S . -B "$LINUX_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$LINUX_BUILD" -j"$JOBS" --target vantor-decode msvc_host_reference
stage_end linux-reference

if [ $RUN_TESTS -eq 1 ]; then
  stage_start "Windows: tests under Wine"
  ctest --test-dir "$B" --output-on-failure -j"$JOBS"
  stage_end tests
fi
# Leave no Wine server behind.
wineserver -k 2>/dev/null || true
