#!/usr/bin/env bash
# Installs what is missing (Debian packages only), builds in build/, and
# decodes the bundled sample into out/.
set -euo pipefail
cd "$(dirname "$0")/.."

"$(dirname "$0")/install-deps.sh"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"

# --- sample decode (host program) ---
# The bundled field-stacked sample, deinterlaced, with its two fields
# interleaved, as PNG files in out/ (pictures of an earlier run replaced).
mkdir -p out
rm -f out/frame-*.png
build/tools/vantor-decode samples/fieldstacked_704x480.264 --deinterlace --fields -o out
count=$(find out -maxdepth 1 -name 'frame-*.png' | wc -l)
echo
echo "Built in build/. The sample's $count pictures are in $(pwd)/out/ (frame-000001.png ...)."
