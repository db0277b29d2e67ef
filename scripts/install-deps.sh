#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# the machine lacks.
set -euo pipefail

# The build: compilers, CMake and Ninja, libpng for tgaconv, GoogleTest and
# Google Benchmark; clang 14 and its runtime for the fuzzers and sanitizers;
# stb_image as a baseline; Pillow and ImageMagick as reference decoders;
# valgrind for instruction counts; help2man for the man page; man-db, file,
# GNU parallel and dpkg-dev (dpkg-shlibdeps, for cpack) for the checks of
# the installed files and the Debian package; zlib, libdeflate and ISA-L for
# the PNG writer; libwebp and libjpeg-turbo's TurboJPEG for WebP and JPEG;
# lintian for the Debian package, pytest for the Python module's tests;
# utf8proc and pngcheck to judge the converter's text.
packages=(g++ cmake ninja-build binutils pkg-config libpng-dev libgtest-dev libbenchmark-dev
          clang-14 libclang-rt-14-dev libstb-dev python3 python3-pil imagemagick valgrind
          help2man man-db file parallel dpkg-dev zlib1g-dev libdeflate-dev libisal-dev
          libwebp-dev libturbojpeg0-dev lintian python3-pytest libutf8proc-dev pngcheck)
# The benchmark's real photograph (its kind is skipped without it) and its
# chart; GNU time for the converter benchmark's peak memory.
packages+=(plasma-workspace-wallpapers python3-matplotlib time)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then
  echo "missing Debian packages: ${missing[*]}" >&2
  echo "install them as root: apt-get install ${missing[*]}" >&2
  exit 1
fi
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo -n)
export DEBIAN_FRONTEND=noninteractive
# apt's own lines only when it fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Another install may hold dpkg's lock for a while: wait for it rather than fail.
lock=(-o DPkg::Lock::Timeout=600)
if ! { "${sudo[@]}" apt-get "${lock[@]}" update -q && "${sudo[@]}" apt-get "${lock[@]}" install -y -q --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log"
  echo "installing ${missing[*]} failed" >&2
  exit 1
fi
echo "installed: ${missing[*]}"
