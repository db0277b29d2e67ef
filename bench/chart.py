#!/usr/bin/python3
"""Draws the decode benchmark's comparison with stb_image as an SVG chart.

    tga_bench --benchmark_repetitions=5 --benchmark_out=run.json --benchmark_out_format=json
    bench/chart.py run.json decode-bench.svg    (Debian's python3 and python3-matplotlib)

Reads Google Benchmark's JSON of one run and draws, for every kind, the
filter's time over stb_image's, warm and cold (lower is better). With
repetitions the medians are compared, as the benchmark's own tables do.
"""
import json
import sys

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FixedLocator, NullLocator  # noqa: E402

TICKS = [0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10]

ROLES = {
    "filter warm": ("warm", "filter"),
    "stb_image warm": ("warm", "stb"),
    "filter cold": ("cold", "filter"),
    "stb_image cold": ("cold", "stb"),
}
MODES = [("warm", "both warm: memory kept between decodes", "#3b75af"),
         ("cold", "both cold: an image allocated per decode", "#ef8636")]


def cpu_times(benchmarks):
    """{(mode, side, kind): cpu time}, medians over plain runs where there are both."""
    times, from_median = {}, set()
    for b in benchmarks:
        role, _, kind = b["run_name"].partition(" | ")
        if role not in ROLES or b.get("error_occurred"):
            continue
        key = ROLES[role] + (kind,)
        median = b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median"
        if b.get("run_type") == "aggregate" and not median:
            continue
        if median or key not in from_median:
            times[key] = b["cpu_time"]
        if median:
            from_median.add(key)
    return times


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 1
    with open(argv[1]) as f:
        run = json.load(f)
    times = cpu_times(run["benchmarks"])
    kinds, besides = [], {}
    for b in run["benchmarks"]:
        role, _, kind = b["run_name"].partition(" | ")
        if kind and kind not in kinds and ("warm", "filter", kind) in times:
            kinds.append(kind)
        # The benchmark labels stb_image's lines with what it does besides our work.
        if role.startswith("stb_image") and b.get("label"):
            besides[kind] = b["label"]
    ratios = {mode: [times[(mode, "filter", k)] / times[(mode, "stb", k)] for k in kinds] for mode, _, _ in MODES}

    plt.rcParams["svg.hashsalt"] = "tga-decode-bench"
    plt.rcParams["font.size"] = 9
    fig, ax = plt.subplots(figsize=(9, 0.5 * len(kinds) + 1.8))
    bar = 0.38
    for i, (mode, label, colour) in enumerate(MODES):
        ys = [k + (i - 0.5) * bar for k in range(len(kinds))]
        # Bars grow from stb_image's line: leftwards where the filter is faster.
        ax.barh(ys, [r - 1 for r in ratios[mode]], left=1, height=bar, label=label, color=colour)
        for y, r in zip(ys, ratios[mode]):
            ax.text(r / 1.06 if r < 1 else r * 1.06, y, f"{r:.2f}", va="center",
                    ha="right" if r < 1 else "left", fontsize=7)
    ax.axvline(1.0, color="#444444", linewidth=0.8)
    ax.set_xscale("log")
    low, high = min(min(r) for r in ratios.values()), max(max(r) for r in ratios.values())
    ax.set_xlim(min(low, 1) / 1.6, max(high, 1) * 1.6)
    ax.xaxis.set_major_locator(FixedLocator(TICKS))
    ax.xaxis.set_minor_locator(NullLocator())
    ax.set_xticklabels([f"{t:g}" for t in TICKS])
    ax.set_yticks(range(len(kinds)))
    ax.set_yticklabels([f"{k}\n({besides[k]})" if k in besides else k for k in kinds], fontsize=8)
    ax.invert_yaxis()
    ax.set_xlabel("the filter's time over stb_image's, same file, same run (log scale, lower is better)")
    size = run.get("context", {}).get("image_size")
    shape = f"{size} x {size} " if size else ""
    ax.set_title(f"Decoding {shape}TGA files: the filter against stb_image")
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.09), ncol=2, fontsize=8, frameon=False)
    for x, words, align in ((0.01, "faster than stb_image", "left"), (0.99, "slower", "right")):
        ax.text(x, 0.995, words, transform=ax.transAxes, va="top", ha=align, fontsize=7, color="#444444")
    ax.grid(axis="x", linewidth=0.3, alpha=0.5)
    fig.tight_layout()
    fig.savefig(argv[2], format="svg", metadata={"Date": None})
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
