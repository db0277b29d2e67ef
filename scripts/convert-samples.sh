#!/usr/bin/env bash
# Builds everything, then converts every sample to PNG into one folder
# (default build/samples-png), a line per file.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/samples-png}

bash scripts/install-deps.sh
# A folder of its own: the test script's builds use other settings.
cmake -S . -B build/user -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/user -j "$(nproc)" >/dev/null
build/user/bin/tgaconv -v samples/*.tga -o "$out"
echo "PNG files in $out/"
