"""tgaconv beside Pillow (level 6, the baseline) and ImageMagick on the same
TGA files, in one run: wall times as medians of several rounds (each a fresh
process, the tools' order rotated every round so that a change in load falls
on all alike), PNG sizes, every PNG's pixels checked against Pillow's
decoding of the TGA, and tgaconv's peak resident memory. Called by
convert_peers.sh, which builds the programs and makes the mosaic."""
import argparse
import glob
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image

# The 268 MP picture of the memory rows is our own, not a decompression bomb.
Image.MAX_IMAGE_PIXELS = None

WALLPAPERS = "/usr/share/wallpapers/%s/contents/images/2560x1600.jpg"
NAMES = ["Autumn", "BytheWater", "ColorfulCups", "EveningGlow", "FallenLeaf", "Path", "OneStandsOut", "Kite"]
# Megapixels of the one-thread rows and the side of their squares.
SIDES = {1: 1024, 4: 2048, 16: 4096}
KINDS = ("rgb", "rgba", "grey", "greyalpha", "palette")


def mosaic(side):
    """Photographs side by side at their own resolution, cut to a square."""
    m = Image.new("RGB", (side, side))
    x = y = i = 0
    while y < side:
        with Image.open(WALLPAPERS % NAMES[i % len(NAMES)]) as p:
            m.paste(p.convert("RGB"), (x, y))
            x += p.width
            h = p.height
        i += 1
        if x >= side:
            x, y = 0, y + h
    return m


def kinds_of(rgb):
    """The photograph in every colour type: alpha a smooth vignette, as a mask
    would be; the palette Pillow's own quantisation."""
    grey = rgb.convert("L")
    alpha = Image.radial_gradient("L").resize(rgb.size)
    rgba = rgb.copy()
    rgba.putalpha(alpha)
    la = grey.copy()
    la.putalpha(alpha)
    return {"rgb": rgb, "rgba": rgba, "grey": grey, "greyalpha": la, "palette": rgb.quantize(256)}


def make_files(work):
    """Pillow stores them (bottom-up, raw): one per colour type and size, and the two batches."""
    made = {}
    for mp, side in SIDES.items():
        todo = {k: os.path.join(work, f"{mp}mp-{k}.tga") for k in KINDS}
        if not all(os.path.exists(p) for p in todo.values()):
            for k, im in kinds_of(mosaic(side)).items():
                im.save(todo[k])
        made[mp] = todo
    big = os.path.join(work, "batch-2048")
    small = os.path.join(work, "batch-256")
    if not os.path.exists(os.path.join(big, "t099.tga")):
        os.makedirs(big, exist_ok=True)
        m = mosaic(4096)
        for i in range(100):
            x, y = (i % 10) * 204, (i // 10) * 204
            m.crop((x, y, x + 2048, y + 2048)).save(os.path.join(big, f"t{i:03d}.tga"))
    if not os.path.exists(os.path.join(small, "t0999.tga")):
        os.makedirs(small, exist_ok=True)
        n = 0
        for path in sorted(glob.glob("/usr/share/wallpapers/*/contents/images/1920x1080.jpg")) * 4:
            with Image.open(path) as p:
                p = p.convert("RGB")
                for k in range(40):
                    if n == 1000:
                        break
                    x, y = (k * 331 + n * 7) % (p.width - 256), (k * 173 + n * 13) % (p.height - 256)
                    p.crop((x, y, x + 256, y + 256)).save(os.path.join(small, f"t{n:04d}.tga"))
                    n += 1
    return made, big, small


def run(command):
    """Wall seconds and the peak resident bytes of one run. The peak is
    taken by GNU time, a small process: a child forked from this Python
    would count the parent's pages from before its exec."""
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + command, stdout=subprocess.DEVNULL)
        spent = time.perf_counter() - start
        if done.returncode != 0:
            raise SystemExit(f"failed: {' '.join(command)}")
        return spent, int(peak.read().split()[-1]) * 1024


def medians(tools, rounds):
    """Median wall time and peak memory of each tool over the rounds, the order rotated each round."""
    spent = {name: [] for name, _ in tools}
    peak = {name: 0 for name, _ in tools}
    for r in range(rounds):
        for name, command in tools[r % len(tools):] + tools[:r % len(tools)]:
            s, m = run(command)
            spent[name].append(s)
            peak[name] = max(peak[name], m)
    return {name: statistics.median(v) for name, v in spent.items()}, peak


def same_pixels(png, tga):
    with Image.open(tga) as t, Image.open(png) as p:
        mode = {"P": "RGBA" if "transparency" in t.info else "RGB"}.get(t.mode, t.mode)
        want = t.convert(mode).tobytes()
        got = p.convert(mode)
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


def row(rows, label, name, spent, base_time, size, base_size, same, peak=None):
    memory = f" {peak / 2**20:.0f} MiB |" if peak is not None else " |"
    rows.append(f"| {label} | {name} | {spent:.3f} s | {spent / base_time:.3f} | {size / 1e6:.3f} MB | "
                f"{size / base_size:.4f} | {same} |{memory}")


def one_thread(args, files, rows):
    """Each colour type at 1, 4 and 16 MP, tgaconv on one thread against Pillow, both on one core."""
    pin = ["taskset", "-c", str(args.core)]
    for mp, by_kind in files.items():
        for kind, tga in by_kind.items():
            ours, pil = (os.path.join(args.work, f"{mp}mp-{kind}-{n}.png") for n in ("tgaconv", "pillow"))
            tools = [("tgaconv", pin + [args.tgaconv, "-q", "-j", "1", "--threads", "1", tga, "-o", ours]),
                     ("Pillow", pin + [args.python, "-c", PILLOW_ONE, tga, pil, "6"])]
            spent, peak = medians(tools, args.runs)
            label = f"{mp} MP {kind}, one thread"
            for name, png in (("tgaconv", ours), ("Pillow", pil)):
                row(rows, label, name, spent[name], spent["Pillow"], os.path.getsize(png), os.path.getsize(pil),
                    same_pixels(png, tga), peak[name] if name == "tgaconv" else None)


def all_cores(args, rows):
    """The 4096 x 4096 mosaic (our writer, run-length, bottom-up) on every core, and ImageMagick beside."""
    for tga, label in ((args.rgb, "16 MP run-length 24-bit, all cores"), (args.grey, "16 MP run-length grey, all cores")):
        outs = {n: os.path.join(args.work, f"{os.path.basename(tga)}-{n}.png") for n in ("tgaconv", "Pillow", "ImageMagick")}
        tools = [("tgaconv", [args.tgaconv, "-q", tga, "-o", outs["tgaconv"]]),
                 ("Pillow", [args.python, "-c", PILLOW_ONE, tga, outs["Pillow"], "6"]),
                 # ImageMagick's quality for PNG: tens the zlib level, units 5 the adaptive filter.
                 ("ImageMagick", [args.magick, tga, "-quality", "65", outs["ImageMagick"]])]
        spent, peak = medians(tools, args.runs)
        base = os.path.getsize(outs["Pillow"])
        for name, _ in tools:
            row(rows, label, name, spent[name], spent["Pillow"], os.path.getsize(outs[name]), base,
                same_pixels(outs[name], tga), peak[name] if name == "tgaconv" else None)


def batches(args, dirs, rows):
    for d in dirs:
        names = sorted(n for n in os.listdir(d) if n.endswith(".tga"))
        outs = {n: d + "-" + n for n in ("tgaconv", "Pillow")}
        for o in outs.values():
            os.makedirs(o, exist_ok=True)
        tools = [("tgaconv", [args.tgaconv, "-q", "-j", str(args.jobs)] + [os.path.join(d, n) for n in names]
                  + ["-o", outs["tgaconv"]]),
                 ("Pillow", [args.python, "-c", PILLOW_BATCH, d, outs["Pillow"], str(args.jobs), "6"])]
        spent, peak = medians(tools, args.runs)
        sizes = {k: sum(os.path.getsize(os.path.join(o, n[:-4] + ".png")) for n in names) for k, o in outs.items()}
        with Image.open(os.path.join(d, names[0])) as im:
            label = f"{len(names)} x {im.width}², -j {args.jobs}"
        for name in outs:
            verdicts = {same_pixels(os.path.join(outs[name], n[:-4] + ".png"), os.path.join(d, n)) for n in names[::10]}
            row(rows, label, name, spent[name], spent["Pillow"], sizes[name], sizes["Pillow"],
                "NO" if "NO" in verdicts else ", ".join(sorted(verdicts)), peak[name] if name == "tgaconv" else None)


def tiled(path, source, times):
    """The picture `times` x `times` over, stored as TGA (bottom-up, raw)."""
    if not os.path.exists(path):
        with Image.open(source) as m:
            m.load()
            b = Image.new(m.mode, (m.width * times, m.height * times))
            for x in range(times):
                for y in range(times):
                    b.paste(m, (x * m.width, y * m.height))
            b.save(path)
    return path


def memory(args, files, rows):
    """tgaconv's peak resident memory at the default --memory, on every core
    and on one thread, at 1, 16, 64 and 268 MP (the 16 MP photograph 2 x 2
    and 4 x 4 times, 16384 x 16384 being the default --max-pixels),
    bottom-up RGB. The peak is GNU time's (see run()). The 268 MP file
    (768 MiB) is made for this and removed after."""
    huge = tiled(os.path.join(args.work, "268mp-rgb.tga"), files[16]["rgb"], 4)
    sizes = (("1 MP", files[1]["rgb"]), ("16 MP", files[16]["rgb"]),
             ("64 MP", tiled(os.path.join(args.work, "64mp-rgb.tga"), files[16]["rgb"], 2)), ("268 MP", huge))
    try:
        for label, tga in sizes:
            for cores, threads in (("all cores", []), ("one thread", ["--threads", "1"])):
                out = os.path.join(args.work, "memory.png")
                spent, peak = medians([("tgaconv", [args.tgaconv, "-q"] + threads + [tga, "-o", out])], args.runs)
                rows.append(f"| {label} rgb, {cores}, default --memory | tgaconv | {spent['tgaconv']:.3f} s | | "
                            f"{os.path.getsize(out) / 1e6:.3f} MB | | {same_pixels(out, tga)} | "
                            f"{peak['tgaconv'] / 2**20:.0f} MiB |")
    finally:
        os.remove(huge)


# --fast against the levels around it, each a fraction of the default's
# time and bytes.
FAST_WAYS = (("--fast", ["--fast"]), ("--level 1", ["--level", "1"]), ("--level 2", ["--level", "2"]),
             ("--level 3", ["--level", "3"]), ("default", []))


def fast(args, files, rows):
    """--fast against --level 1 to 3 and the default at 1, 4, 16 and 64 MP
    (photographs side by side, RGB, and grey at 1 and 16 MP), on one thread
    beside Pillow's core and on every core, rounds rotated."""
    photo64 = os.path.join(args.work, "64mp-photo-rgb.tga")
    if not os.path.exists(photo64):
        mosaic(8192).save(photo64)
    pictures = [(f"{mp} MP rgb", files[mp]["rgb"]) for mp in (1, 4, 16)] + [("64 MP rgb", photo64)]
    pictures += [(f"{mp} MP grey", files[mp]["grey"]) for mp in (1, 16)]
    pin = ["taskset", "-c", str(args.core)]
    for label, tga in pictures:
        for cores, prefix, threads in (("one thread", pin, ["-j", "1", "--threads", "1"]), ("all cores", [], [])):
            outs = {name: os.path.join(args.work, f"fast-{i}.png") for i, (name, _) in enumerate(FAST_WAYS)}
            tools = [(name, prefix + [args.tgaconv, "-q"] + threads + options + [tga, "-o", outs[name]])
                     for name, options in FAST_WAYS]
            spent, peak = medians(tools, args.runs)
            base = os.path.getsize(outs["default"])
            for name, _ in FAST_WAYS:
                row(rows, f"{label}, {cores}", f"tgaconv {name}", spent[name], spent["default"],
                    os.path.getsize(outs[name]), base, same_pixels(outs[name], tga), peak[name])


def best_sets(work, files):
    """--best's photo set: the eight photographs at 1280 x 800, cut from the
    middle (their own pixels) and scaled down (Pillow's default filter),
    and at 16 MP the 4096 x 4096 mosaic with every 5120 x 2880 photograph
    (14.7 MP). RGB, stored by Pillow; none of them reducible."""
    sets = {}
    for kind in ("cut", "scaled"):
        d = os.path.join(work, f"best-1mp-{kind}")
        os.makedirs(d, exist_ok=True)
        for name in NAMES:
            path = os.path.join(d, name + ".tga")
            if not os.path.exists(path):
                with Image.open(WALLPAPERS % name) as p:
                    p = p.convert("RGB")
                    w, h = p.width // 2, p.height // 2
                    (p.crop((w // 2, h // 2, w // 2 + w, h // 2 + h)) if kind == "cut" else p.resize((w, h))).save(path)
        sets[f"1 MP, 8 photographs {kind}"] = sorted(glob.glob(os.path.join(d, "*.tga")))
    d = os.path.join(work, "best-16mp")
    os.makedirs(d, exist_ok=True)
    for jpeg in sorted(glob.glob("/usr/share/wallpapers/*/contents/images/5120x2880.jpg")):
        path = os.path.join(d, jpeg.split("/")[4] + ".tga")
        if not os.path.exists(path):
            with Image.open(jpeg) as p:
                p.convert("RGB").save(path)
    sets["16 MP, the mosaic and 5 photographs of 14.7 MP"] = [files[16]["rgb"]] + sorted(glob.glob(os.path.join(d, "*.tga")))
    return sets


def optimisers(jobs):
    """optipng -o2 and zopflipng (its defaults) on Pillow's PNG of each file,
    one process a file, `jobs` at once: sizes and each process's own time."""
    from concurrent.futures import ThreadPoolExecutor

    def one(job):
        name, command, out, tga = job
        if os.path.exists(out):
            os.remove(out)
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return name, out, tga, time.perf_counter() - start
    return lambda todo: list(ThreadPoolExecutor(jobs).map(one, todo))


def best(args, files, rows):
    """--best on every core against Pillow's level 6 (one process), median
    times of rounds in rotated order, summed over each set; optipng -o2 and
    zopflipng once each, from Pillow's PNG (the conversion's time not
    counted), their processes run side by side after the rounds."""
    run_optimisers = optimisers(max(1, args.jobs // 2))
    for label, tgas in best_sets(args.work, files).items():
        spent = {"tgaconv --best": 0.0, "Pillow": 0.0}
        size = {}
        same = {}
        peak = 0
        todo = []
        for tga in tgas:
            stem = os.path.join(args.work, os.path.basename(os.path.dirname(tga)) + "-" + os.path.basename(tga)[:-4])
            outs = {"tgaconv --best": stem + "-best.png", "Pillow": stem + "-pillow.png",
                    "optipng -o2": stem + "-optipng.png", "zopflipng": stem + "-zopflipng.png"}
            tools = [("tgaconv --best", [args.tgaconv, "-q", "--best", tga, "-o", outs["tgaconv --best"]]),
                     ("Pillow", [args.python, "-c", PILLOW_ONE, tga, outs["Pillow"], "6"])]
            s, m = medians(tools, args.runs)
            peak = max(peak, m["tgaconv --best"])
            for name in spent:
                spent[name] += s[name]
            todo.append(("optipng -o2", ["optipng", "-quiet", "-o2", "-out", outs["optipng -o2"], outs["Pillow"]],
                         outs["optipng -o2"], tga))
            todo.append(("zopflipng", ["zopflipng", "-y", outs["Pillow"], outs["zopflipng"]], outs["zopflipng"], tga))
            for name, out in outs.items():
                if name in spent:
                    size[name] = size.get(name, 0) + os.path.getsize(out)
                    same[name] = same.get(name, set()) | {same_pixels(out, tga)}
        for name, out, tga, seconds in run_optimisers(todo):
            spent[name] = spent.get(name, 0.0) + seconds
            size[name] = size.get(name, 0) + os.path.getsize(out)
            same[name] = same.get(name, set()) | {same_pixels(out, tga)}
        for name in ("tgaconv --best", "Pillow", "optipng -o2", "zopflipng"):
            verdict = "NO" if "NO" in same[name] else ", ".join(sorted(same[name]))
            row(rows, label, name, spent[name], spent["Pillow"], size[name], size["Pillow"], verdict,
                peak if name == "tgaconv --best" else None)
        rows.append(f"| {label} | --best / optipng -o2 | | {spent['tgaconv --best'] / spent['optipng -o2']:.3f} | | "
                    f"{size['tgaconv --best'] / size['optipng -o2']:.4f} | | |")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tgaconv", required=True)
    p.add_argument("--python", default=sys.executable)
    p.add_argument("--magick", required=True, help="ImageMagick's own binary (convert-im6.q16 or magick)")
    p.add_argument("--work", required=True)
    p.add_argument("--rgb", required=True)
    p.add_argument("--grey", required=True)
    p.add_argument("--jobs", type=int, default=os.cpu_count())
    p.add_argument("--core", type=int, default=0, help="the core of the one-thread rows")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--only", default="one,all,batch,memory,best", help="which rows: one, all, batch, memory, best, fast (tree: convert_peers.sh)")
    args = p.parse_args()
    files, big, small = make_files(args.work)
    rows = ["| file | tool | time | x Pillow | PNG | x Pillow | same pixels | peak memory |",
            "|---|---|---|---|---|---|---|---|"]
    only = args.only.split(",")
    if "one" in only:
        one_thread(args, files, rows)
    if "all" in only:
        all_cores(args, rows)
    if "batch" in only:
        batches(args, [big, small], rows)
    if "memory" in only:
        memory(args, files, rows)
    if "best" in only:
        best(args, files, rows)
    if "fast" in only:
        fast(args, files, rows)
    print("\n".join(rows))
    # Only our own PNG must hold the TGA's pixels for the run to pass.
    return 0 if all("| NO |" not in r for r in rows if "| tgaconv" in r) else 1


if __name__ == "__main__":
    sys.exit(main())
