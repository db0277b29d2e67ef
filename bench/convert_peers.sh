#!/usr/bin/env bash
# tgaconv, Pillow and ImageMagick side by side in one run, on real
# photographs (the JPEGs of Debian's plasma-workspace-wallpapers): each
# colour type (RGB, RGBA, grey, grey+alpha, palette) at 1, 4 and 16 MP stored
# as TGA by Pillow, tgaconv on one thread against Pillow on the same core; a
# 4096 x 4096 mosaic stored by our writer (run-length, bottom-up, 24-bit and
# grey) on every core, ImageMagick beside; and two batches, 100 x 2048² and
# 1000 x 256², with -j against a pool of Pillow processes; and --best on
# every core against Pillow, optipng -o2 and zopflipng, on eight 1 MP
# photographs (cut and scaled down) and six of 15-17 MP. Prints a Markdown
# table: median times and PNG sizes as a fraction of Pillow's, whether each
# PNG has the TGA's pixels, tgaconv's peak memory, and the load. Then the
# tree of textures of bench/tree_peers.sh: tgaconv -r on every core against
# a pool of Pillow processes, and its own table.
#
#   bash bench/convert_peers.sh [BUILD_DIR [--runs N] [--only one,all,batch,memory,best,fast,tree] [--core C]]
#   (default build/convert-peers)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/convert-peers}
[ $# -gt 0 ] && shift
cores=$(nproc)
wallpapers=/usr/share/wallpapers

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$cores" --target tgaconv photo_set >/dev/null

# Python with Pillow: the first on the path, else Debian's own.
python=python3
python3 -c 'import PIL' 2>/dev/null || python=/usr/bin/python3
# ImageMagick by its own binary: a `convert` first on the path may be anything.
magick=$(command -v magick || command -v convert-im6.q16 || true)
[ -n "$magick" ] || { echo "convert_peers: no ImageMagick (magick or convert-im6.q16)" >&2; exit 1; }

work=$build/convert-peers
mkdir -p "$work"
photos=()
for name in Autumn BytheWater ColorfulCups EveningGlow FallenLeaf Path OneStandsOut Kite; do
  photos+=("$wallpapers/$name/contents/images/2560x1600.jpg")
done
[ -f "$work/mosaic.tga" ] || "$build/bin/photo_set" mosaic "$work/mosaic.tga" "$work/mosaic-grey.tga" "${photos[@]}"

load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), load $(load) at the start"
echo "tgaconv $("$build/bin/tgaconv" --version | cut -d' ' -f2), $("$python" -c 'import PIL; print("Pillow", PIL.__version__)'), $("$magick" -version | head -1 | cut -d' ' -f2-3) ($magick)"
# The rows asked for: every kind unless --only names some.
only=one,all,batch,memory,best,fast,tree
for ((i = 1; i < $#; i++)); do
  if [ "${!i}" = --only ]; then next=$((i + 1)); only=${!next}; fi
done
status=0
if [[ ",$only," =~ ,(one|all|batch|memory|best|fast), ]]; then
  "$python" "$root/bench/convert_peers.py" --tgaconv "$build/bin/tgaconv" --python "$python" --magick "$magick" \
    --work "$work" --rgb "$work/mosaic.tga" --grey "$work/mosaic-grey.tga" --jobs "$cores" "$@" || status=$?
fi
if [[ ",$only," == *,tree,* ]]; then
  echo
  bash "$root/bench/tree_peers.sh" "$build" || status=$?
fi
echo "load $(load) at the end"
exit $status
