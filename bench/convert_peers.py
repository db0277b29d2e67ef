"""tgaconv beside Pillow and ImageMagick on the same TGA files, in one run:
wall time (best of five turns, each a fresh process, as a user runs them),
PNG size, and the pixels of every PNG checked against Pillow's decoding of
the TGA. Called by convert_peers.sh, which makes the files."""
import argparse
import os
import subprocess
import sys
import time

from PIL import Image


def best_times(tools, runs):
    """The best wall time of each tool; the tools take turns, so that a
    change in the machine's load falls on all of them alike."""
    best = {}
    for _ in range(runs):
        for name, command, _ in tools:
            start = time.perf_counter()
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
            spent = time.perf_counter() - start
            best[name] = min(best.get(name, spent), spent)
    return best


def pixels(path, mode):
    with Image.open(path) as im:
        return im.convert(mode).tobytes()


def verdict(png, mode, want):
    """yes, "upside down" (the rows in reverse order), or NO."""
    with Image.open(png) as im:
        got = im.convert(mode)
        if got.tobytes() == want:
            return "yes"
        return "upside down" if got.transpose(Image.FLIP_TOP_BOTTOM).tobytes() == want else "NO"


PILLOW_ONE = ("import sys\nfrom PIL import Image\n"
              "Image.open(sys.argv[1]).save(sys.argv[2], compress_level=int(sys.argv[3]))\n")

# A pool of processes, one file each: the way a Pillow user converts a batch.
PILLOW_BATCH = """import os, sys
from multiprocessing import Pool
from PIL import Image
def one(name):
    Image.open(os.path.join(sys.argv[1], name)).save(
        os.path.join(sys.argv[2], name[:-4] + '.png'), compress_level=int(sys.argv[4]))
if __name__ == '__main__':
    with Pool(int(sys.argv[3])) as pool:
        pool.map(one, sorted(n for n in os.listdir(sys.argv[1]) if n.endswith('.tga')), chunksize=4)
"""


def big_file(args, tga, label, rows):
    out = os.path.join(args.work, label)
    os.makedirs(out, exist_ok=True)
    ours, pil, magick = (os.path.join(out, n + ".png") for n in ("tgaconv", "pillow", "magick"))
    tools = [
        ("tgaconv", [args.tgaconv, "-q", "--level", str(args.level), tga, ours], ours),
        ("Pillow", [args.python, "-c", PILLOW_ONE, tga, pil, str(args.level)], pil),
        # ImageMagick's quality for PNG: tens the zlib level, units 5 the adaptive filter.
        ("ImageMagick", ["convert", tga, "-quality", f"{args.level}5", magick], magick),
    ]
    with Image.open(tga) as im:
        mode = "L" if im.mode == "L" else "RGB"
        want = im.convert(mode).tobytes()
    spent = best_times(tools, args.runs)
    results = {}
    for name, command, png in tools:
        results[name] = (spent[name], os.path.getsize(png), verdict(png, mode, want))
    base_time, base_size, _ = results["Pillow"]
    for name, (spent, size, same) in results.items():
        rows.append(f"| {label} | {name} | {spent:.3f} s | {spent / base_time:.3f} | {size / 1e6:.2f} MB | "
                    f"{size / base_size:.4f} | {same} |")


def batch(args, rows):
    names = sorted(n for n in os.listdir(args.tiles) if n.endswith(".tga"))
    outs = {name: os.path.join(args.work, "batch-" + name) for name in ("tgaconv", "pillow", "magick")}
    for d in outs.values():
        os.makedirs(d, exist_ok=True)
    tools = [
        ("tgaconv", [args.tgaconv, "-q", "-j", str(args.jobs), "--level", str(args.level)]
         + [os.path.join(args.tiles, n) for n in names] + ["-o", outs["tgaconv"]], outs["tgaconv"]),
        ("Pillow", [args.python, "-c", PILLOW_BATCH, args.tiles, outs["pillow"], str(args.jobs), str(args.level)],
         outs["pillow"]),
        ("ImageMagick", ["sh", "-c", f"ls {args.tiles}/*.tga | parallel -j {args.jobs} "
                         f"convert {{}} -quality {args.level}5 {outs['magick']}/{{/.}}.png"], outs["magick"]),
    ]
    spent = best_times(tools, args.runs)
    results = {}
    for name, command, out in tools:
        size = 0
        verdicts = set()
        for n in names:
            png = os.path.join(out, n[:-4] + ".png")
            size += os.path.getsize(png)
            verdicts.add(verdict(png, "RGB", pixels(os.path.join(args.tiles, n), "RGB")))
        results[name] = (spent[name], size, "NO" if "NO" in verdicts else ", ".join(sorted(verdicts)))
    base_time, base_size, _ = results["Pillow"]
    label = f"{len(names)} x 256 x 256, -j {args.jobs}"
    for name, (spent, size, same) in results.items():
        rows.append(f"| {label} | {name} | {spent:.3f} s | {spent / base_time:.3f} | {size / 1e6:.2f} MB | "
                    f"{size / base_size:.4f} | {same} |")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tgaconv", required=True)
    p.add_argument("--python", default=sys.executable)
    p.add_argument("--work", required=True)
    p.add_argument("--rgb", required=True)
    p.add_argument("--grey", required=True)
    p.add_argument("--tiles", required=True)
    p.add_argument("--jobs", type=int, default=os.cpu_count())
    p.add_argument("--level", type=int, default=6)
    p.add_argument("--runs", type=int, default=5)
    args = p.parse_args()
    rows = ["| file | tool | time | x Pillow | PNG | x Pillow | same pixels |", "|---|---|---|---|---|---|---|"]
    big_file(args, args.rgb, "4096 x 4096 run-length 24-bit", rows)
    big_file(args, args.grey, "4096 x 4096 run-length grey 8-bit", rows)
    batch(args, rows)
    print("\n".join(rows))
    # Only our own PNG must hold the TGA's pixels for the run to pass.
    return 0 if all("| NO |" not in r for r in rows if "| tgaconv |" in r) else 1


if __name__ == "__main__":
    sys.exit(main())
