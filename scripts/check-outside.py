#!/usr/bin/python3
"""What a C11 program outside the project gets from an installed
libtga-read: check-outside.py RGBA_DUMP TGA_STREAM WORKDIR.

RGBA_DUMP (examples/installed/rgba_dump.c) must give, for every file that
Pillow and ImageMagick write from a photograph (both row orders, raw and
run-length, grey, colour-mapped, 16, 24 and 32 bits), exactly the RGBA of
Pillow's convert("RGBA"). TGA_STREAM (examples/tga_stream.c) must decode a
12000 x 12000 bottom-up file through tga_read_rows in under 64 MiB."""

import os
import resource
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python", "tests"))
import tga_files  # noqa: E402
from PIL import Image  # noqa: E402

PEAK_LIMIT_KIB = 64 * 1024
BUDGET_MIB = 16


def rgba_of(dump, path, out):
    result = subprocess.run([dump, path, out], capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"{dump} {path}: status {result.returncode}: {result.stderr.strip()}")
    with open(out, "rb") as f:
        width, height = struct.unpack("=II", f.read(8))
        return (width, height), f.read()


def main():
    dump, stream, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    # The large file first, in a child of its own, so that the peak is its.
    big = tga_files.large_bottom_up(os.path.join(work, "large.tga"))
    result = subprocess.run([stream, big, "-", str(BUDGET_MIB)], capture_output=True, text=True)
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    os.remove(big)
    if result.returncode != 0 or "12000 rows" not in result.stderr:
        raise SystemExit(f"{stream}: status {result.returncode}: {result.stderr.strip()}")
    if peak >= PEAK_LIMIT_KIB:
        raise SystemExit(f"12000 x 12000 bottom-up through tga_read_rows: peak {peak} KiB, over 64 MiB")
    print(f"12000 x 12000 bottom-up through tga_read_rows (budget {BUDGET_MIB} MiB): peak RSS {peak // 1024} MiB")

    files = tga_files.pillow_files(work) + tga_files.imagemagick_files(work)
    wrong = []
    for path in files:
        size, rgba = rgba_of(dump, path, os.path.join(work, "out.rgba"))
        want = Image.open(path).convert("RGBA")
        if size != want.size or rgba != want.tobytes():
            wrong.append(os.path.basename(path))
    if wrong:
        raise SystemExit(f"not Pillow's RGBA: {', '.join(wrong)}")
    print(f"outside C11 program: Pillow's RGBA exactly for {len(files)} files of Pillow and ImageMagick")

if __name__ == "__main__":
    main()
