#!/usr/bin/env bash
# Builds beyond the two main ones: Release with g++ and a build with clang 14,
# warnings as errors, each with its suite; then installs each into a
# temporary prefix and runs the installed tgaconv on a sample.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci-lib.sh
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

build() {
  local dir=$1; shift
  ci_build "$dir" -DTGA_WERROR=ON "$@"
  ci_ctest "$dir"
}

build build/stage-release -DCMAKE_BUILD_TYPE=Release -DTGA_INSTALL_STANDINS=ON
CC=clang-14 CXX=clang++-14 build build/stage-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo

sample=samples/direct-rle-24-bottomup-righttoleft.tga
cmake --install build/stage-release --prefix "$prefix/full" >/dev/null
full="$prefix/full"
test -f "$full/include/tga-filter/host/routine_table.h"
filterdir="$full/lib/tga-filter"
ls "$filterdir/duzod_uvi.so" "$filterdir/reriz_ozod.so" "$filterdir/libqd_ut.so" >/dev/null
# The installed program finds the filter beside itself, whatever the build tree holds.
env -u TGACONV_FILTER "$full/bin/tgaconv" "$sample" "$prefix/installed.png"
build/stage-release/bin/tgaconv "$sample" "$prefix/built.png"
cmp "$prefix/installed.png" "$prefix/built.png"

cmake --install build/stage-clang --prefix "$prefix/bare" >/dev/null
bare="$prefix/bare"
if ls "$bare"/lib/tga-filter/reriz_ozod.so >/dev/null 2>&1; then
  echo "stand-ins installed without TGA_INSTALL_STANDINS" >&2
  exit 1
fi
# Without a host's libraries the filter cannot load: status 5 and why.
status=0
"$bare/bin/tgaconv" "$sample" "$prefix/bare.png" 2>"$prefix/bare.err" || status=$?
grep -q "cannot load the filter" "$prefix/bare.err"
[ "$status" -eq 5 ]
# Pointed at a filter that has them, it converts.
TGACONV_FILTER="$filterdir/duzod_uvi.so" "$bare/bin/tgaconv" "$sample" "$prefix/bare.png"
cmp "$prefix/bare.png" "$prefix/built.png"
echo "installs work, with and without the stand-ins"
