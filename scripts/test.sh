#!/usr/bin/env bash
# Builds and runs the whole test suite in build/: the C++ tests and, through
# ctest, the Python package's pytest tests (with /usr/bin/python3).
set -euo pipefail
cd "$(dirname "$0")/.."

"$(dirname "$0")/install-deps.sh"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTORDEC_PYTHON=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
