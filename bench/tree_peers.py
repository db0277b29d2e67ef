"""A tree of textures, as a game artist brings it, converted by tgaconv -r
and by a pool of Pillow processes on the same cores; run by tree_peers.sh.

The tree is made once from the photographs of plasma-workspace-wallpapers:
RGBA with soft alpha (a smooth vignette) and with hard alpha (a cut-out
mask), RGB and grey; 256 to 2048 pixels a side; bottom-up and top-down; raw
and run-length; written by Pillow and by ImageMagick; in 17 nested folders.
Each round times, interleaved: tgaconv -r -j N to PNG, Pillow's pool to PNG,
tgaconv to lossless WebP and to lossy WebP. The medians are printed as a
Markdown table, with the sizes of the trees, after every picture is read
back by Pillow: tgaconv's PNG equal to Pillow's (mode and pixels), lossless
WebP equal to the PNG's pixels.
"""
import argparse
import glob
import multiprocessing
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

from PIL import Image, ImageChops, ImageDraw, ImageFilter

FOLDERS = [
    "characters", "characters/hero", "characters/hero/faces", "characters/npc", "characters/npc/town",
    "props", "props/crates", "props/barrels", "props/signs", "props/signs/painted",
    "env", "env/rock", "env/rock/moss", "env/foliage", "env/foliage/leaves", "ui", "ui/icons",
]
SIDES = [256, 512, 1024, 2048]
SIDE_WEIGHTS = [40, 30, 20, 10]
IMAGEMAGICK = "convert-im6.q16"


def photographs():
    names = sorted(glob.glob("/usr/share/wallpapers/*/contents/images/*.jpg"))
    big = [n for n in names if int(os.path.basename(n).split("x")[0]) >= 1920]
    return big or names


def make_one(job):
    index, path, photo, seed = job
    rnd = random.Random(seed)
    w = rnd.choices(SIDES, SIDE_WEIGHTS)[0]
    h = w if rnd.random() < 0.7 else rnd.choice(SIDES)
    src = Image.open(photo).convert("RGB")
    scale = max(w / src.width, h / src.height, rnd.uniform(0.5, 1.0))
    src = src.resize((max(w, int(src.width * scale)), max(h, int(src.height * scale))), Image.BILINEAR)
    x, y = rnd.randrange(src.width - w + 1), rnd.randrange(src.height - h + 1)
    im = src.crop((x, y, x + w, y + h))
    kind = rnd.choices(["soft", "hard", "rgb", "grey"], [33, 32, 27, 8])[0]
    if kind == "soft":
        mask = Image.new("L", (w, h), 0)
        ImageDraw.Draw(mask).ellipse((w // 8, h // 8, w - w // 8, h - h // 8), fill=255)
        im.putalpha(mask.filter(ImageFilter.GaussianBlur(max(w, h) / 12)))
    elif kind == "hard":
        # A cut-out: opaque where the photograph is brighter than its median.
        grey = im.convert("L")
        middle = sorted(grey.getdata())[w * h // 2]
        im.putalpha(grey.point(lambda v: 255 if v >= middle else 0))
    elif kind == "grey":
        im = im.convert("L")
    rle = rnd.random() < 0.4
    bottom_up = rnd.random() < 0.7
    by_magick = bottom_up and rnd.random() < 0.4
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if by_magick:
        tmp = path + ".src.png"
        im.save(tmp, compress_level=1)
        args = [IMAGEMAGICK, tmp] + (["-compress", "RLE"] if rle else ["-compress", "None"]) + [path]
        subprocess.run(args, check=True)
        os.remove(tmp)
    else:
        im.save(path, format="TGA", compression="tga_rle" if rle else None, orientation=-1 if bottom_up else 1)
    return kind, rle, bottom_up, by_magick


def make_tree(tree, count, seed):
    rnd = random.Random(seed)
    photos = photographs()
    jobs = []
    for i in range(count):
        folder = FOLDERS[i % len(FOLDERS)]
        ext = ".TGA" if i % 13 == 0 else ".tga"
        jobs.append((i, os.path.join(tree, folder, "tex%04d%s" % (i, ext)), rnd.choice(photos), rnd.random()))
    with multiprocessing.Pool() as pool:
        return pool.map(make_one, jobs)


def pillow_one(pair):
    src, dst = pair
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    Image.open(src).save(dst)


def inputs_of(tree):
    found = []
    for folder, _, files in os.walk(tree):
        found += [os.path.join(folder, f) for f in files if f.lower().endswith(".tga")]
    return sorted(found)


def out_name(tree, out, path, ext):
    return os.path.join(out, os.path.splitext(os.path.relpath(path, tree))[0] + ext)


def pillow_pool(tree, out, jobs):
    """Run as its own process, as a user would: python3 tree_peers.py --pillow-pool."""
    pairs = [(p, out_name(tree, out, p, ".png")) for p in inputs_of(tree)]
    with multiprocessing.Pool(jobs) as pool:
        pool.map(pillow_one, pairs, chunksize=1)


def timed(args):
    start = time.perf_counter()
    run = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if run.returncode != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(args), run.returncode, run.stderr[-2000:]))
    return elapsed, run.stderr.strip().splitlines()[-1] if run.stderr.strip() else ""


def tree_bytes(out):
    total = 0
    for folder, _, files in os.walk(out):
        total += sum(os.path.getsize(os.path.join(folder, f)) for f in files)
    return total


def check_one(job):
    png_tg, png_pil, webp = job
    a, b = Image.open(png_tg), Image.open(png_pil)
    problems = []
    if a.mode != b.mode:
        problems.append("mode %s, Pillow's %s" % (a.mode, b.mode))
    elif a.tobytes() != b.tobytes():
        problems.append("pixels differ from Pillow's")
    w = Image.open(webp).convert("RGBA")
    if w.tobytes() != a.convert("RGBA").tobytes():
        problems.append("lossless WebP differs from the PNG")
    return png_tg, problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tgaconv", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--files", type=int, default=600)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--pillow-pool", nargs=2, metavar=("TREE", "OUT"))
    args = ap.parse_args()
    if args.pillow_pool:
        pillow_pool(*args.pillow_pool, args.jobs)
        return

    tree = os.path.join(args.work, "textures-%d" % args.files)
    if not os.path.isdir(tree):
        made = make_tree(tree + ".part", args.files, 21)
        os.rename(tree + ".part", tree)
        kinds = {k: sum(1 for m in made if m[0] == k) for k in ("soft", "hard", "rgb", "grey")}
        print("made %d files: %d RGBA soft alpha, %d RGBA hard alpha, %d RGB, %d grey; %d run-length, %d bottom-up, "
              "%d by ImageMagick" % (len(made), kinds["soft"], kinds["hard"], kinds["rgb"], kinds["grey"],
                                     sum(m[1] for m in made), sum(m[2] for m in made), sum(m[3] for m in made)))
    files = inputs_of(tree)
    pixels = sum(Image.open(p).size[0] * Image.open(p).size[1] for p in files)
    print("%d files in %d folders, %.0f megapixels, %.0f MB of TGA" % (
        len(files), len({os.path.dirname(p) for p in files}), pixels / 1e6, sum(os.path.getsize(p) for p in files) / 1e6))

    j = str(args.jobs)
    outs = {k: os.path.join(args.work, k) for k in ("tg-png", "pil-png", "tg-webp", "tg-webp85")}
    runs = {
        "tg-png": [args.tgaconv, "-r", "-j", j, tree, "-o", outs["tg-png"] + "/"],
        "pil-png": [sys.executable, os.path.abspath(__file__), "--tgaconv", args.tgaconv, "--work", args.work,
                    "--jobs", j, "--pillow-pool", tree, outs["pil-png"]],
        "tg-webp": [args.tgaconv, "-r", "-j", j, "-f", "webp", tree, "-o", outs["tg-webp"] + "/"],
        "tg-webp85": [args.tgaconv, "-r", "-j", j, "-f", "webp", "--quality", "85", tree, "-o", outs["tg-webp85"] + "/"],
    }
    times = {k: [] for k in runs}
    loads = []
    summaries = {}
    for r in range(args.rounds):
        for k, cmd in runs.items():
            shutil.rmtree(outs[k], ignore_errors=True)
            loads.append(os.getloadavg()[0])
            t, last = timed(cmd)
            times[k].append(t)
            if k.startswith("tg"):
                summaries[k] = last

    with multiprocessing.Pool(args.jobs) as pool:
        results = pool.map(check_one, [(out_name(tree, outs["tg-png"], p, ".png"), out_name(tree, outs["pil-png"], p, ".png"),
                                        out_name(tree, outs["tg-webp"], p, ".webp")) for p in files])
    bad = [(n, p) for n, p in results if p]
    for n, p in bad[:10]:
        print("MISMATCH %s: %s" % (n, "; ".join(p)))

    med = {k: statistics.median(v) for k, v in times.items()}
    size = {k: tree_bytes(v) for k, v in outs.items()}
    base_t, base_s = med["pil-png"], size["pil-png"]
    print("load %.1f-%.1f during the runs; medians of %d rounds, -j %s against a pool of %s Pillow processes" % (
        min(loads), max(loads), args.rounds, j, j))
    for k in ("tg-png", "tg-webp", "tg-webp85"):
        print("tgaconv's summary (%s): %s" % (k, summaries.get(k, "")))
    print()
    print("| %d files, %.0f Mpx | time | x Pillow | bytes | x Pillow's PNG | checked |" % (len(files), pixels / 1e6))
    print("|---|---|---|---|---|---|")
    rows = [("tgaconv -r, PNG", "tg-png", "equal to Pillow's: %d of %d" % (len(files) - len(bad), len(files))),
            ("Pillow pool, PNG", "pil-png", "reference"),
            ("tgaconv -r, lossless WebP", "tg-webp", "equal to the PNG: %d of %d" % (
                sum(1 for _, p in results if not any("WebP" in x for x in p)), len(files))),
            ("tgaconv -r, WebP --quality 85", "tg-webp85", "read back by Pillow")]
    for label, k, note in rows:
        print("| %s | %.2f s | %.3f | %.1f MB | %.3f | %s |" % (label, med[k], med[k] / base_t, size[k] / 1e6,
                                                           size[k] / base_s, note))
    print()
    print("all rounds (s): " + "; ".join("%s %s" % (k, " ".join("%.2f" % t for t in v)) for k, v in times.items()))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
