#!/usr/bin/env bash
# What an integrator installs: a Release build for /usr installed into a
# prefix; against it the guides' C snippets compiled as C11 and C++20, the
# examples (raw host, tga_read_file, tga_stream) built through pkg-config and
# through find_package(TgaFilter) and run, a C11 program outside the project
# checked against Pillow on files of Pillow and ImageMagick and on a
# 12000 x 12000 picture, the Python module's tests, the man pages read with
# man, the batch recipe of docs/batch.md run on this machine; then the
# Debian package built, checked by lintian, installed with dpkg, used from
# C and Python and removed.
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
python=/usr/bin/python3  # Debian's, with Pillow and pytest

dir=build/package
# The prefix /usr makes the library folder Debian's (lib/x86_64-linux-gnu).
ci_build "$dir" -DCMAKE_BUILD_TYPE=Release -DTGA_WERROR=ON -DTGA_BUILD_TESTS=OFF -DTGA_BUILD_BENCH=OFF \
  -DTGA_INSTALL_STANDINS=ON -DCMAKE_INSTALL_PREFIX=/usr
prefix=$work/prefix
cmake --install "$dir" --prefix "$prefix" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$dir/CMakeCache.txt")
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
# The ten-line example: the picture's size and its top left pixel, "ok".
read_file_works() {  # PROGRAM
  local out
  out=$("$1" samples/direct-rle-24-bottomup-righttoleft.tga 2>&1) || { echo "$out"; return 1; }
  grep -qE '^[0-9]+ x [0-9]+, top left pixel [0-9]+ [0-9]+ [0-9]+ 255 \(ok\)$' <<<"$out" ||
    { echo "$out"; echo "$1: not the picture" >&2; return 1; }
}

# pkg-config: tga-filter (the host headers, the filter's folder) and
# tga-read (the library).
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
filterdir=$(pkg-config --variable=filterdir tga-filter)
[ "$filterdir" = "$prefix/$libdir/tga-filter" ] || [ "$filterdir" = "$prefix/lib/tga-filter" ]
rpath=-Wl,-rpath,$(pkg-config --variable=libdir tga-read)
for compiler in cc clang-14; do
  "$compiler" -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags tga-filter) examples/tga_host.c \
    -o "$work/host-pc-$compiler" -ldl
  host_works "$work/host-pc-$compiler" "$filterdir/duzod_uvi.so"
  for example in tga_read_file tga_stream; do
    "$compiler" -std=c11 -Wall -Wextra -Werror examples/$example.c -o "$work/$example-$compiler" \
      $(pkg-config --cflags --libs tga-read) "$rpath"
  done
  read_file_works "$work/tga_read_file-$compiler"
  "$work/tga_stream-$compiler" samples/grey-rle-16-bottomup.tga >"$work/stream.pam" 2>"$work/stream.err" ||
    { cat "$work/stream.err"; exit 1; }
  head -c 2 "$work/stream.pam" | grep -q P7
done
echo "pkg-config: tga-filter and tga-read $(pkg-config --modversion tga-read): the raw host, tga_read_file and tga_stream built (gcc, clang) and ran"

# The guides' C, as a reader copies it: the host guide's snippets are one
# file, which a main of ours then runs on the installed filter; the library
# guide's first program is examples/tga_read_file.c.
snippets=$work/snippets
bash scripts/doc-snippets.sh docs/host-guide.md "$snippets/host" >/dev/null
bash scripts/doc-snippets.sh docs/library-guide.md "$snippets/library" >/dev/null
for c in "$snippets"/host/*.c "$snippets"/library/*.c; do
  for compiler in "cc -std=c11" "clang-14 -std=c11" "c++ -std=c++20 -x c++" "clang++-14 -std=c++20 -x c++"; do
    $compiler -Wall -Wextra -Werror $(pkg-config --cflags tga-filter tga-read) -c "$c" -o "$work/snippet.o" ||
      { echo "$c (from the guides) does not compile with $compiler" >&2; exit 1; }
  done
done
tail -n +2 examples/tga_read_file.c | cmp - "$snippets/library/1.c" ||
  { echo "the library guide's first program is not examples/tga_read_file.c" >&2; exit 1; }
cat "$snippets/host/1.c" - >"$work/guide-host.c" <<'EOF'
int main(int argc, char **argv) {
    VwRtnTable table;
    void *module = argc == 3 ? LoadFilter(argv[1], &table) : NULL;
    FILE *file = module != NULL ? fopen(argv[2], "rb") : NULL;
    uint8_t header[kHeaderBytes];
    if (file == NULL || !SaveAreaFits(&table) || fread(header, 1, sizeof header, file) != sizeof header ||
        fseek(file, 0, SEEK_END) != 0 || !PlausibleTga(header, (uint64_t)ftell(file)))
        return 1;
    const int status = DecodeFile(&table, file);
    fclose(file);
    dlclose(module);
    return status;
}
EOF
c++ -std=c++20 -Wall -Wextra -Werror $(pkg-config --cflags tga-filter) -x c++ "$work/guide-host.c" -o "$work/guide-host" -ldl
out=$("$work/guide-host" "$filterdir/duzod_uvi.so" "$sample")
[ "${out#*: }" = "24 x 16, 8 bits, top-down" ] ||
  { echo "$out"; echo "the host guide's code, run: not the sample's description" >&2; exit 1; }
echo "guides: their C compiles as C11 and C++20 (gcc, clang); the host guide's code decodes a sample"

# The CMake package: TgaFilter::host, TgaFilter::read and TgaFilter_FILTER.
CI_SOURCE=examples/installed ci_build "$work/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="-Werror"
ci_ctest "$work/cmake-host"

# A C11 program outside the project: Pillow's RGBA exactly, and a
# 12000 x 12000 bottom-up picture in bounded memory.
cc -std=c11 -Wall -Wextra -Werror examples/installed/rgba_dump.c -o "$work/rgba_dump" \
  $(pkg-config --cflags --libs tga-read) "$rpath"
"$python" scripts/check-outside.py "$work/rgba_dump" "$work/tga_stream-cc" "$work/outside"
rm -rf "$work/outside"

# The Python module from the prefix: it finds the library beside itself.
# pytest answers 5 when it finds no test; only 0 passes.
pythondir=$prefix/lib/python3/dist-packages
test -f "$pythondir/tga_read/_install.py"
PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$pythondir TGACONV=$prefix/bin/tgaconv "$python" -m pytest -q -p no:cacheprovider python/tests \
  >"$work/pytest.log" 2>&1 || { cat "$work/pytest.log"; echo "pytest failed (status $?)" >&2; exit 1; }
grep -E '^[0-9]+ passed' "$work/pytest.log" || { cat "$work/pytest.log"; exit 1; }

# The man pages, gzipped: they render, and man finds them in the prefix.
shown=$(man -l "$prefix/share/man/man1/tgaconv.1.gz" 2>&1) || true
grep -q -- "--max-pixels" <<<"$shown" || { echo "$shown"; exit 1; }
shown=$(MANPATH=$prefix/share/man man -P cat tgaconv 2>&1) || true
grep -q "^EXAMPLES" <<<"$shown" || { echo "$shown"; exit 1; }
shown=$(MANPATH=$prefix/share/man man -P cat 3 tga_read 2>&1) || true
grep -q "tga_read_rows" <<<"$shown" || { echo "$shown"; exit 1; }
warnings=$(LC_ALL=C.UTF-8 man --warnings -l "$prefix/share/man/man3/tga_read.3.gz" 2>&1 >/dev/null) || true
[ -z "$warnings" ] || { echo "$warnings"; echo "tga_read(3) has warnings" >&2; exit 1; }
echo "man pages: tgaconv(1) and tga_read(3) render, and man finds them through MANPATH"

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

# The Debian package: its files, lintian, then installed, used and removed.
rm -f "$dir"/tga-filter_*.deb
(cd "$dir" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$dir"/tga-filter_*.deb)
contents=$(dpkg-deb -c "$deb")
doc=share/doc/tga-filter
for f in "$libdir/tga-filter/duzod_uvi.so|lib/tga-filter/duzod_uvi.so" bin/tgaconv \
    share/man/man1/tgaconv.1.gz share/man/man3/tga_read.3.gz include/tga-filter/host/routine_table.h \
    include/tga-filter/tga_read.h "$libdir/libtga-read.so.1" "$libdir/libtga-read.so" \
    "$libdir/pkgconfig/tga-filter.pc" "$libdir/pkgconfig/tga-read.pc" "$libdir/cmake/TgaFilter/TgaFilterConfig.cmake" \
    lib/python3/dist-packages/tga_read/__init__.py lib/python3/dist-packages/tga_read/pillow.py \
    lib/python3/dist-packages/tga_read/_install.py \
    $doc/README.md $doc/host-guide.md $doc/library-guide.md $doc/batch.md $doc/copyright $doc/changelog.Debian.gz \
    $doc/examples/tga_host.c $doc/examples/tga_read_file.c $doc/examples/tga_stream.c; do
  grep -qE "\./usr/(${f//./\\.})( ->.*)?\$" <<<"$contents" ||
    { echo "$contents"; echo "the package lacks usr/$f" >&2; exit 1; }
done
if grep -E '\.pyc$|__pycache__' <<<"$contents"; then echo "the package holds compiled Python" >&2; exit 1; fi
# lintian: no errors. The warnings left are listed in cmake/package.cmake.
lintian --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || true
if grep -q '^E: ' "$work/lintian.log"; then cat "$work/lintian.log"; echo "lintian found errors" >&2; exit 1; fi
echo "lintian: no errors; $(grep -c '^W: ' "$work/lintian.log" || true) warnings: $(grep '^W: ' "$work/lintian.log" |
  cut -d' ' -f3 | sort -u | tr '\n' ' ')"
if [ "$(id -u)" -ne 0 ]; then
  echo "debian package: built $deb; installing it needs root, left out"
  exit 0
fi
deb_installed=yes
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
env -u TGACONV_FILTER /usr/bin/tgaconv "$sample" "$work/from-deb.png"
grep -q "PNG image data" <<<"$(file "$work/from-deb.png")"
# Some images keep dpkg from unpacking any man page (path-exclude).
if [ -f /usr/share/man/man1/tgaconv.1.gz ]; then
  shown=$(env -u MANPATH man -P cat tgaconv 2>&1) || true
  grep -q "^SYNOPSIS" <<<"$shown" || { echo "$shown"; exit 1; }
fi
env -u PKG_CONFIG_PATH pkg-config --exists tga-filter tga-read
# The ten-line example against /usr, and the Python one-liner with Debian's
# python3 on a file Pillow's own decoder cannot read (its byte code, which
# python3 writes beside the module as root, goes with the package: prerm).
cc -std=c11 -Wall -Wextra -Werror examples/tga_read_file.c -o "$work/read-file-deb" \
  $(env -u PKG_CONFIG_PATH pkg-config --cflags --libs tga-read)
read_file_works "$work/read-file-deb"
mkdir "$work/py" && PYTHONPATH=python/tests "$python" -c \
  'import tga_files; tga_files.rle_across_rows("'"$work/py"'/x.tga")'
(cd "$work/py" && env -u PYTHONPATH -u TGA_READ_LIBRARY "$python" -c \
  'import tga_read.pillow; from PIL import Image; Image.open("x.tga").load()')
dpkg --purge tga-filter >/dev/null
deb_installed=
for f in /usr/bin/tgaconv "/usr/$libdir/libtga-read.so.1" /usr/lib/python3/dist-packages/tga_read; do
  if [ -e "$f" ]; then echo "dpkg --purge left $f" >&2; exit 1; fi
done
echo "debian package: $(basename "$deb") installed, converted a sample, built and ran tga_read_file, read a file through Python, removed"
