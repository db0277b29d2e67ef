#!/usr/bin/env bash
# tgaconv, Pillow and ImageMagick side by side in one run, on real
# photographs (the JPEGs of Debian's plasma-workspace-wallpapers, decoded by
# stb_image and stored as TGA by our writer): a 4096 x 4096 mosaic of six
# photographs at their own resolution, bottom-up, as run-length 24-bit and
# 8-bit grey, and a batch of 200 squares of 256 x 256 converted with -j
# against a pool of Pillow processes. Prints a Markdown table; time and PNG
# size as a fraction of Pillow's, and whether each PNG has the TGA's pixels.
#
#   bash bench/convert_peers.sh [BUILD_DIR [--runs N ...]]   (default build/convert-peers)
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

work=$build/convert-peers
mkdir -p "$work/tiles"
photos=()
for name in Autumn BytheWater ColorfulCups EveningGlow FallenLeaf Path OneStandsOut Kite; do
  photos+=("$wallpapers/$name/contents/images/2560x1600.jpg")
done
[ -f "$work/mosaic.tga" ] || "$build/bin/photo_set" mosaic "$work/mosaic.tga" "$work/mosaic-grey.tga" "${photos[@]}"
[ -f "$work/tiles/tile0199.tga" ] || "$build/bin/photo_set" tiles "$work/tiles" 200 256 "${photos[@]}" >/dev/null

echo "$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "tgaconv $("$build/bin/tgaconv" --version | cut -d' ' -f2), $("$python" -c 'import PIL; print("Pillow", PIL.__version__)'), $(convert -version | head -1 | cut -d' ' -f2-3)"
"$python" "$root/bench/convert_peers.py" --tgaconv "$build/bin/tgaconv" --python "$python" --work "$work" \
  --rgb "$work/mosaic.tga" --grey "$work/mosaic-grey.tga" --tiles "$work/tiles" --jobs "$cores" "$@"
