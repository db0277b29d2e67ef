#!/usr/bin/env bash
# What an integrator installs: a Release build installed into a prefix, the
# C host built against the installed headers through pkg-config and through
# find_package(TgaFilter) and run on the installed filter, the man page read
# with man, the batch recipe of docs/batch.md run on this machine, and the
# Debian package built, installed with dpkg, used and removed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci-lib.sh
work=$(mktemp -d)
deb_installed=
cleanup() {
  if [ -n "$deb_installed" ]; then dpkg --purge tga-filter >/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

dir=build/package
ci_build "$dir" -DCMAKE_BUILD_TYPE=Release -DTGA_WERROR=ON -DTGA_BUILD_TESTS=OFF -DTGA_BUILD_BENCH=OFF \
  -DTGA_INSTALL_STANDINS=ON
prefix=$work/prefix
cmake --install "$dir" --prefix "$prefix" >/dev/null
sample=samples/mapped-rle-8-map16-offset-topdown.tga
want="24 x 16, colour-mapped, 8 bits per delivered pixel, top-down, 40 palette entries"
# Whole outputs are captured before grep looks, since grep -q would stop
# reading early and fail the pipe. The host answers 0 only when every row
# came, after printing the description either way.
host_works() {  # PROGRAM FILTER
  local out status=0
  out=$("$1" "$2" "$sample" 2>&1) || status=$?
  if [ "$status" -ne 0 ] || ! grep -q "$want" <<<"$out"; then
    echo "$out"
    echo "$1 failed on $2 (status $status)" >&2
    return 1
  fi
}

# pkg-config: the headers' flags and the filter's folder.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
filterdir=$(pkg-config --variable=filterdir tga-filter)
[ "$filterdir" = "$prefix/lib/tga-filter" ]
for compiler in cc clang-14; do
  "$compiler" -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags tga-filter) examples/tga_host.c \
    -o "$work/host-pc-$compiler" -ldl
  host_works "$work/host-pc-$compiler" "$filterdir/duzod_uvi.so"
done
echo "pkg-config: tga-filter $(pkg-config --modversion tga-filter), the C host built (gcc, clang) and ran on $filterdir"

# The CMake package: TgaFilter::host and TgaFilter_FILTER.
CI_SOURCE=examples/installed ci_build "$work/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="-Werror"
ci_ctest "$work/cmake-host"

# The man page: it renders, and man finds it in the prefix.
man_page=$prefix/share/man/man1/tgaconv.1
shown=$(man -l "$man_page" 2>&1) || true
grep -q -- "--max-pixels" <<<"$shown" || { echo "$shown"; exit 1; }
shown=$(MANPATH=$prefix/share/man man -P cat tgaconv 2>&1) || true
grep -q "^EXAMPLES" <<<"$shown" || { echo "$shown"; exit 1; }
echo "man page: renders, and man tgaconv finds it through MANPATH"

# docs/batch.md's recipe with this machine as the only one: every file of a
# tree converted beside itself.
tree=$work/tree
mkdir -p "$tree/a" "$tree/b/c"
cp samples/direct-*.tga "$tree/a/"
cp samples/grey-*.tga samples/mapped-*.tga "$tree/b/c/"
(cd "$tree" && find . -name '*.tga' | PATH=$prefix/bin:$PATH parallel --will-cite -S : \
  --transferfile {} --return {.}.png --cleanup tgaconv -q {} {.}.png 2>"$work/parallel.err") ||
  { cat "$work/parallel.err"; exit 1; }
tgas=$(find "$tree" -name '*.tga' | wc -l)
pngs=$(find "$tree" -name '*.png' -exec file {} + | grep -c "PNG image data")
[ "$tgas" -eq "$pngs" ] || { echo "batch: $pngs PNG files for $tgas TGA files" >&2; exit 1; }
echo "batch: GNU parallel converted $pngs files of a tree"

# The Debian package, installed, used and removed.
rm -f "$dir"/tga-filter_*.deb
(cd "$dir" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$dir"/tga-filter_*.deb)
contents=$(dpkg-deb -c "$deb")
for f in lib/tga-filter/duzod_uvi.so lib/tga-filter/reriz_ozod.so lib/tga-filter/libqd_ut.so bin/tgaconv \
    share/man/man1/tgaconv.1 include/tga-filter/host/routine_table.h lib/pkgconfig/tga-filter.pc \
    lib/cmake/TgaFilter/TgaFilterConfig.cmake; do
  grep -q "\./usr/$f\$" <<<"$contents" || { echo "$contents"; echo "the package lacks usr/$f" >&2; exit 1; }
done
if [ "$(id -u)" -ne 0 ]; then
  echo "debian package: built $deb; installing it needs root, left out"
  exit 0
fi
deb_installed=yes
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
env -u TGACONV_FILTER /usr/bin/tgaconv "$sample" "$work/from-deb.png"
grep -q "PNG image data" <<<"$(file "$work/from-deb.png")"
# Some images keep dpkg from unpacking any man page (path-exclude).
if [ -f /usr/share/man/man1/tgaconv.1 ]; then
  shown=$(env -u MANPATH man -P cat tgaconv 2>&1) || true
  grep -q "^SYNOPSIS" <<<"$shown" || { echo "$shown"; exit 1; }
fi
env -u PKG_CONFIG_PATH pkg-config --exists tga-filter
dpkg --purge tga-filter >/dev/null
deb_installed=
if [ -e /usr/bin/tgaconv ]; then echo "dpkg --purge left /usr/bin/tgaconv" >&2; exit 1; fi
echo "debian package: $(basename "$deb") installed, converted a sample, showed its man page, removed"
