#!/usr/bin/env bash
# The decode benchmark builds and runs: one short pass over small pictures.
# It checks that every case decodes, never how fast.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci-lib.sh

dir=build/release
ci_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTGA_WERROR=ON -- tga_bench
status=0
out=$("$dir/bin/tga_bench" --image_size=64 --benchmark_min_time=0.001 2>&1) || status=$?
if [ "$status" -ne 0 ] || grep -q "ERROR OCCURRED" <<<"$out"; then
  echo "$out"
  echo "bench-smoke: a benchmark case failed" >&2
  exit 1
fi
# A case's line is its name, "ROLE | KIND"; the tables' lines begin with "|".
echo "bench-smoke: $(grep -c -E '^[^| ][^|]* \| ' <<<"$out") cases ran"
