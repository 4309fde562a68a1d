#!/usr/bin/env bash
# Installs what is missing (Debian packages only), builds in build/ (the
# library, vantor-decode, the examples and the Python package in
# build/python/), and decodes the bundled sample into out/.
set -euo pipefail
cd "$(dirname "$0")/.."

"$(dirname "$0")/install-deps.sh"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTORDEC_PYTHON=ON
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
echo "The Python package, for /usr/bin/python3: PYTHONPATH=$(pwd)/build/python, or install it with"
echo "  /usr/bin/python3 -m pip install --no-build-isolation --break-system-packages ./python"
