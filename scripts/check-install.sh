#!/usr/bin/env bash
# Builds the project in a temporary folder, installs it into a temporary
# prefix and builds the example hosts (C++ and C) against that, each once
# through find_package and once through pkg-config; each build then decodes
# the sample's first picture.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantordec-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
sample="$root/samples/fieldstacked_704x480.264"

echo "-- build and install into $prefix"
cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
  -DVANTORDEC_BUILD_TESTS=OFF -DVANTORDEC_BUILD_BENCH=OFF >/dev/null
cmake --build "$work/build" -j"$(nproc)" >/dev/null
cmake --install "$work/build" --prefix "$prefix" >/dev/null

fail() { echo "check-install: $*" >&2; exit 1; }
[ -f "$prefix/include/vantordec.h" ] || fail "no installed header"
lib=$(find "$prefix" -name 'libvantordec.so.*.*' -type f | head -n1)
[ -n "$lib" ] || fail "no installed shared library"
libdir=$(dirname "$lib")
[ -L "$libdir/libvantordec.so" ] || fail "no development link libvantordec.so"
readelf -d "$lib" | grep -q 'SONAME.*libvantordec\.so\.[0-9]*\]' || fail "the library has no SONAME"
config=$(find "$prefix" -name vantordecConfig.cmake | head -n1)
[ -n "$config" ] || fail "no vantordecConfig.cmake"
[ -f "$(dirname "$config")/vantordecConfigVersion.cmake" ] || fail "no package version file"
# FFmpeg and Highway are private to the shared library: a consumer that never
# looks for them must still configure (the example below does just that).
if grep -E 'INTERFACE_LINK_LIBRARIES' "$(dirname "$config")"/vantordecTargets*.cmake |
   grep -Eq 'PkgConfig::|hwy::|Threads::'; then
  fail "the exported target asks consumers for the library's private dependencies"
fi
pc=$(find "$prefix" -name vantordec.pc | head -n1)
[ -n "$pc" ] || fail "no vantordec.pc"

check_ppm() { # the sample is 704x480: the example writes its first picture at half size
  [ "$(head -c 15 "$1")" = "$(printf 'P6\n352 240\n255\n')" ] || fail "$1 is not a 352x240 PPM"
  [ "$(stat -c %s "$1")" -eq $((15 + 352 * 240 * 3)) ] || fail "$1 has the wrong size"
}

echo "-- the example through find_package(vantordec)"
cmake -S examples/first_picture -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/example" >/dev/null
"$work/example/first_picture" "$sample" "$work/first-cmake.ppm"
check_ppm "$work/first-cmake.ppm"

echo "-- the example through pkg-config, built and run as the README shows"
(
  export PKG_CONFIG_PATH="$(dirname "$pc")"
  c++ -std=c++17 -Wall -Wextra examples/first_picture/first_picture.cpp \
    $(pkg-config --cflags --libs vantordec) \
    -Wl,-rpath,"$(pkg-config --variable=libdir vantordec)" -o "$work/first_picture_pc"
)
[ "$(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --variable=libdir vantordec)" -ef "$libdir" ] ||
  fail "vantordec.pc names another library folder than the one installed"
# Run with nothing in the environment that points at the library: the
# host must find it by itself.
env -u LD_LIBRARY_PATH "$work/first_picture_pc" "$sample" "$work/first-pkgconfig.ppm"
check_ppm "$work/first-pkgconfig.ppm"
cmp -s "$work/first-cmake.ppm" "$work/first-pkgconfig.ppm" || fail "the two builds decode differently"

echo "-- the C example (vantordec_c.h) through find_package, built as C99"
cmake -S examples/first_picture_c -B "$work/example-c" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/example-c" >/dev/null
"$work/example-c/first_picture_c" "$sample" "$work/first-c-cmake.ppm"
check_ppm "$work/first-c-cmake.ppm"

echo "-- the C example through pkg-config, built and run as the README shows"
(
  export PKG_CONFIG_PATH="$(dirname "$pc")"
  cc -std=c99 -pedantic-errors -Wall -Wextra examples/first_picture_c/first_picture_c.c \
    $(pkg-config --cflags --libs vantordec) \
    -Wl,-rpath,"$(pkg-config --variable=libdir vantordec)" -o "$work/first_picture_c_pc"
)
env -u LD_LIBRARY_PATH "$work/first_picture_c_pc" "$sample" "$work/first-c-pkgconfig.ppm"
check_ppm "$work/first-c-pkgconfig.ppm"
# The C functions call the class: the C host writes the C++ host's picture.
cmp -s "$work/first-cmake.ppm" "$work/first-c-cmake.ppm" || fail "the C example decodes differently"
cmp -s "$work/first-cmake.ppm" "$work/first-c-pkgconfig.ppm" || fail "the C example decodes differently"
[ -f "$prefix/include/vantordec_c.h" ] || fail "no installed C header"

echo "-- the installed program"
"$prefix/bin/vantor-decode" --frames 2 "$sample" -o "$work/png"
[ -f "$work/png/frame-000002.png" ] || fail "the installed vantor-decode wrote no pictures"

echo "-- the Python package through pip, for /usr/bin/python3 (into a folder of its own)"
# In the release build above, so the library is not built a second time.
VANTORDEC_BUILD_DIR="$work/build" CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" /usr/bin/python3 -m pip install --no-build-isolation --no-deps \
  --no-index --target "$work/python" ./python >/dev/null 2>"$work/pip.log" ||
  { cat "$work/pip.log" >&2; fail "pip could not install ./python"; }
pictures=$(cd "$work" && PYTHONPATH="$work/python" /usr/bin/python3 -c '
import sys, vantordec
units = vantordec.read_units(sys.argv[1])
dec = vantordec.Decoder(codec=units.codec)
n = sum(dec.decode(u) is not None for u, _ in units) + sum(1 for _ in dec.flush())
print(n)' "$sample")
expected=$("$prefix/bin/vantor-decode" "$sample" 2>&1 | sed -n 's/^vantor-decode: \([0-9]*\) pictures.*/\1/p')
[ -n "$pictures" ] && [ "$pictures" = "$expected" ] ||
  fail "the pip-installed package decoded ${pictures:-nothing}, vantor-decode $expected pictures"
echo "the pip-installed package decodes the sample's $pictures pictures"

echo "check-install: the installed package builds and runs a host"
