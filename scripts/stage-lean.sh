#!/usr/bin/env bash
# The library alone: with tests, tools, benchmark and fuzzers off the build
# looks for none of GoogleTest, Google Benchmark, libpng or help2man (CMake's
# trace shows no such search) and makes the filter and the stand-ins. Then
# the project as a part of another (examples/subproject), whose suite runs
# the C host and tgaconv from there.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci-lib.sh

dir=build/lean
trace=$CI_LOGS/lean-trace.json
ci_build "$dir" -DCMAKE_BUILD_TYPE=Release -DTGA_WERROR=ON \
  -DTGA_BUILD_TESTS=OFF -DTGA_BUILD_TOOLS=OFF -DTGA_BUILD_BENCH=OFF -DTGA_BUILD_FUZZ=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON \
  --fresh --trace-format=json-v1 --trace-redirect="$trace"
# grep answers 2 for a missing trace, which the test below would take for a clean one.
test -s "$trace" || { echo "no CMake trace at $trace" >&2; exit 1; }
if grep -E '"cmd":"find_(package|program)"' "$trace" | grep -E '"(GTest|benchmark|PNG|help2man)"'; then
  echo "the library-only build looked for a package of the tests, tools or benchmark" >&2
  exit 1
fi
for f in lib/duzod_uvi.so lib/reriz_ozod.so lib/libqd_ut.so; do test -f "$dir/$f"; done
for f in tgaconv tga_bench; do
  if [ -e "$dir/bin/$f" ]; then echo "the library-only build made $f" >&2; exit 1; fi
done
echo "library alone: the filter and the stand-ins, no test, tool or benchmark package looked for"

sub=build/subproject
CI_SOURCE=examples/subproject ci_build "$sub" -DCMAKE_BUILD_TYPE=Release -DTGA_WERROR=ON -DTGA_FILTER_SOURCE="$PWD"
ci_ctest "$sub"
