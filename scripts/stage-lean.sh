#!/usr/bin/env bash
# The library alone: with tests, tools, benchmark and fuzzers off the build
# looks for no package, library or program of the project's own but gzip
# (CMake's trace shows every find_package, find_program, find_library,
# find_path, pkg_check_modules and pkg_search_module our files make; CMake's
# own modules find the compiler and its tools) and makes the filter and the
# stand-ins. Then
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
searches='"cmd":"(find_(package|program|library|path|file)|pkg_(check_modules|search_module))"'
ours="\"file\":\"$PWD/"
# gzip compresses the installed documents, the library's included.
allowed='"args":\["TGA_GZIP",'
if grep -E "$searches" "$trace" | grep -F "$ours" | grep -vE "$allowed"; then
  echo "the library-only build looked for a package of the tests, tools or benchmark" >&2
  exit 1
fi
# The search above must see the tools' own when they are on (a trace of
# another format would pass it unseen): their pkg_check_modules is in it.
tools_trace=$CI_LOGS/lean-tools-trace.json
cmake -S . -B "$dir-tools" -G Ninja -DTGA_BUILD_TESTS=OFF -DTGA_BUILD_BENCH=OFF -DTGA_BUILD_FUZZ=OFF --fresh \
  --trace-format=json-v1 --trace-redirect="$tools_trace" >/dev/null
grep -E "$searches" "$tools_trace" | grep -F "$ours" | grep '"cmd":"pkg_check_modules"' | grep -q '"args":\["LIBDEFLATE"' ||
  { echo "the trace shows no pkg_check_modules of the tools: the search above would miss one" >&2; exit 1; }
for f in lib/duzod_uvi.so lib/reriz_ozod.so lib/libqd_ut.so; do test -f "$dir/$f"; done
for f in tgaconv tga_bench; do
  if [ -e "$dir/bin/$f" ]; then echo "the library-only build made $f" >&2; exit 1; fi
done
echo "library alone: the filter and the stand-ins, no test, tool or benchmark package looked for"

sub=build/subproject
CI_SOURCE=examples/subproject ci_build "$sub" -DCMAKE_BUILD_TYPE=Release -DTGA_WERROR=ON -DTGA_FILTER_SOURCE="$PWD"
ci_ctest "$sub"
