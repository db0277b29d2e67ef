#!/usr/bin/env bash
# A tree of textures converted by tgaconv -r on every core against a pool of
# Pillow processes on the same cores, to PNG (same pixels checked, sizes
# compared), and by tgaconv to lossless and lossy WebP; see tree_peers.py.
# The tree (made once, kept in the work folder) comes from the photographs
# of Debian's plasma-workspace-wallpapers, written by Pillow and ImageMagick.
#
#   bash bench/tree_peers.sh [BUILD_DIR [--files N] [--rounds N]]   (default build/convert-peers, 600 files, 3 rounds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/convert-peers}
[ $# -gt 0 ] && shift
cores=$(nproc)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$cores" --target tgaconv >/dev/null

# Debian's python has Pillow; the first on the path may not.
python=python3
python3 -c 'import PIL' 2>/dev/null || python=/usr/bin/python3

work=$build/tree-peers
mkdir -p "$work"
echo "$cores cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "tgaconv $("$build/bin/tgaconv" --version | cut -d' ' -f2), $("$python" -c 'import PIL; print("Pillow", PIL.__version__)'), $(convert-im6.q16 -version | head -1 | cut -d' ' -f2-3)"
"$python" "$root/bench/tree_peers.py" --tgaconv "$build/bin/tgaconv" --work "$work" --jobs "$cores" "$@"
