#!/usr/bin/env bash
# Installs what is missing (Debian packages only), builds in build/, and
# decodes the bundled sample into out/.
set -euo pipefail
cd "$(dirname "$0")/.."

"$(dirname "$0")/install-deps.sh"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"

# --- sample decode (host program) ---
