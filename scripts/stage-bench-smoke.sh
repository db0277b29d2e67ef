#!/usr/bin/env bash
# The decode benchmark builds and runs: one short pass over small pictures.
# It checks that every case decodes, never how fast.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build/release
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTGA_WERROR=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target tga_bench
out=$("$dir/bin/tga_bench" --image_size=64 --benchmark_min_time=0.001 2>&1)
echo "$out" | tail -n 20
if grep -q "ERROR OCCURRED" <<<"$out"; then
  echo "bench-smoke: a benchmark case failed" >&2
  exit 1
fi
