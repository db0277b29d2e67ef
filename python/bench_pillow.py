#!/usr/bin/python3
"""Image.open(p).load() through tga_read.pillow against Pillow's own TGA
decoder, both through Image.open, on a photograph from /usr/share/wallpapers (the
forest path, 2560 x 1600) stored as TGA by Pillow: interleaved repetitions in one run,
medians. bench_pillow.py [REPETITIONS] [KIND...]; kinds: raw24, rle24,
raw32 (RGBA), bottom-up as Pillow writes by default, and raw24-topdown,
rle24-topdown."""

import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "tests"))
import tga_files  # noqa: E402
from PIL import Image, TgaImagePlugin  # noqa: E402

import tga_read.pillow  # noqa: E402,F401

KINDS = {  # mode, compression, orientation (-1: bottom-up, Pillow's default)
    "raw24": ("RGB", None, -1),
    "rle24": ("RGB", "tga_rle", -1),
    "raw32": ("RGBA", None, -1),
    "raw24-topdown": ("RGB", None, 1),
    "rle24-topdown": ("RGB", "tga_rle", 1),
}


# Both through Image.open, the same way: the TGA entry of Pillow's registry
# holds one decoder or the other for each call, so that both pass the same
# plugins tried before it.
OURS = Image.OPEN["TGA"]
PILLOWS = (TgaImagePlugin.TgaImageFile, None)


def pillows_own(path):
    Image.OPEN["TGA"] = PILLOWS
    try:
        image = Image.open(path)
        image.load()
    finally:
        Image.OPEN["TGA"] = OURS
    return image


def ours(path):
    image = Image.open(path)
    image.load()
    return image


def main():
    repetitions = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    kinds = sys.argv[2:] or list(KINDS)
    photo = tga_files.photograph()
    picture = Image.open(photo).convert("RGB")
    with tempfile.TemporaryDirectory() as folder:
        for kind in kinds:
            mode, compression, orientation = KINDS[kind]
            path = os.path.join(folder, f"{kind}.tga")
            picture.convert(mode).save(path, compression=compression, orientation=orientation)
            mine, theirs = ours(path), pillows_own(path)
            assert type(mine) is not type(theirs)
            assert (mine.mode, mine.size, mine.tobytes()) == (theirs.mode, theirs.size, theirs.tobytes())
            del mine, theirs  # neither side's memory held while timing
            # Wall time, and the thread's processor time beside it: on a
            # shared machine the second leaves out the time others had the core.
            times = {pillows_own: [], ours: []}
            processor = {pillows_own: [], ours: []}
            for _ in range(repetitions):
                for decode in (pillows_own, ours):
                    start, start_processor = time.perf_counter(), time.thread_time()
                    decode(path)
                    times[decode].append(time.perf_counter() - start)
                    processor[decode].append(time.thread_time() - start_processor)
            theirs, mine = statistics.median(times[pillows_own]), statistics.median(times[ours])
            theirs_processor, mine_processor = (statistics.median(processor[d]) for d in (pillows_own, ours))
            print(f"{photo.split('/')[-4]} {picture.size[0]}x{picture.size[1]} {kind}: "
                  f"Pillow's own {theirs * 1e3:.1f} ms, through the filter {mine * 1e3:.1f} ms, "
                  f"ratio {mine / theirs:.2f}; processor time {theirs_processor * 1e3:.1f} and "
                  f"{mine_processor * 1e3:.1f} ms, ratio {mine_processor / theirs_processor:.2f} "
                  f"(medians of {repetitions}, load {os.getloadavg()[0]:.1f})")


if __name__ == "__main__":
    main()
