#!/usr/bin/env python3
"""bench/run.sh's report, from its results folder, in Markdown on standard
output; also writes OUT/scaling.dat for the plot. Every figure is a median
of hyperfine's per-run times (statistics.median), and each appears once.
usage: report.py OUT SIZE"""
import datetime
import glob
import json
import os
import platform
import statistics
import subprocess
import sys

TARGETS = {"8": 2.0, "16": 2.0, "raw": 2.2}  # falloff / design floor, into the pipe
DEPTHS = {"8": "8-bit", "16": "16-bit", "raw": "-raw 16-bit"}
FEATURES = ["HUGE_PAGES", "MIRROR", "TEXT_TABLE", "WIDE_PIPE", "SIMD_CLONES"]


def medians(pattern):
    """Per command name, the median of its times in the JSON files, and the runs."""
    runs = {}
    for path in sorted(glob.glob(pattern)):
        for result in json.load(open(path))["results"]:
            runs.setdefault(result["command"], []).extend(result["times"])
    return {name: statistics.median(times) for name, times in runs.items()}, runs


def output(*words):
    try:
        return subprocess.run(words, capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


if len(sys.argv) != 3:
    sys.exit(print(__doc__.splitlines()[-1].strip(), file=sys.stderr) or 2)
out, size = sys.argv[1], int(sys.argv[2])
m, runs = medians(out + "/round-*.json")
start, _ = medians(out + "/startup.json")
peak = int(open(f"{out}/peak-{size}.kb").read()) / 1024
model = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
              if line.startswith("model name")), "unknown CPU")
memory = int(open("/proc/meminfo").readline().split()[1]) / 2**20
commit = output("git", "rev-parse", "--short=12", "HEAD")
if output("git", "status", "--porcelain", "--untracked-files=no") not in ("", "unknown"):
    commit += " (with uncommitted changes)"
print("# falloff benchmark results\n\nWritten by `bench/run.sh`; every figure below is from "
      "that run.\n")
print(f"- date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC\n"
      f"- commit: {commit}\n- machine: {model}, {os.cpu_count()} cores, {memory:.0f} GiB, "
      f"Linux {platform.release()}, {output('c++', '--version').splitlines()[0]}\n"
      f"- method: every program's output checked byte-identical first; {len(runs['full 8 pipe'])} "
      "alternating rounds of one run a command (hyperfine), medians; the machine is shared, "
      "so quote the ratios, measured side by side\n")
if size < 8192:
    print("(a smoke run: the targets are set for 8192 x 8192 and are not judged here)\n")

print(f"## falloff against its design floor\n\n{size} x {size} cells, weight 6. The design "
      "floor (`bench/floor.cpp`) allocates the same block of cells the same way, writes every "
      "cell once, and writes falloff's bytes as falloff does: it computes nothing, and on one "
      "thread computing the cells costs about what the memory does. Into /dev/null the floor "
      "is the memory alone and falloff adds the computing; into a pipe read by `cat` both add "
      "the bytes' way out.\n")
print("| image | floor, /dev/null | floor, pipe | falloff, /dev/null | falloff, pipe | "
      "falloff / floor, pipe | target | met |\n|---|---|---|---|---|---|---|---|")
for depth, label in DEPTHS.items():
    t = [m[f"{who} {depth} {into}"] for who in ("floor", "full") for into in ("null", "pipe")]
    ratio = t[3] / t[1]
    print(f"| {label} | {t[0]:.3f} s | {t[1]:.3f} s | {t[2]:.3f} s | {t[3]:.3f} s | {ratio:.2f} | "
          f"<= {TARGETS[depth]} | {'yes' if ratio <= TARGETS[depth] else 'NO'} |")

limit = (8 * size * size + 8 * 2**20) / 2**20
rows = [("NumPy (`bench/numpy_peer.py`) / falloff", m["numpy 8 pipe"] / m["full 8 pipe"], 3, True),
        ("baseline (`bench/baseline.cpp`, printf per cell) / falloff",
         m["baseline 8 pipe"] / m["full 8 pipe"], None, None),
        ("falloff / `cat` of the same bytes, 8-bit", m["full 8 pipe"] / m["cat 8 pipe"], None, None),
        ("falloff / `cat` of the same bytes, 16-bit", m["full 16 pipe"] / m["cat 16 pipe"], None, None),
        ("falloff 101 / /bin/true (start-up, 50 runs)", start["falloff 101"] / start["true"], 2, False),
        (f"peak RSS / (8 B a cell + 8 MiB): {peak:.1f} MiB", peak / limit, 1, False)]
print(f"\n## Against the peers\n\n{size} x {size} cells into a pipe read by `cat`; `cat` "
      "writes the same bytes from the page cache.\n\n| measure | ratio | target |\n|---|---|---|")
for name, ratio, target, at_least in rows:
    goal = "-" if target is None else f"{'>=' if at_least else '<='} {target}: " + \
        ("yes" if (ratio >= target if at_least else ratio <= target) else "NO")
    print(f"| {name} | {ratio:.2f} | {goal} |")

print("\n## Each speed feature switched off\n\n`-DFALLOFF_BENCH_WITHOUT=NAME` (src/speed.hpp) "
      "against the full build in the same rounds, bytes compared first: the median wall time "
      "over the full build's. A feature stays where one median is 1.05 or more.\n")
columns = [(d, i) for d in DEPTHS for i in ("pipe", "null")]
print("| without | " + " | ".join(f"{DEPTHS[d]}, {'pipe' if i == 'pipe' else '/dev/null'}"
                                   for d, i in columns) + " | verdict |")
print("|---" * (len(columns) + 2) + "|")
for feature in FEATURES:
    ratios = [m[f"{feature} {d} {i}"] / m[f"full {d} {i}"] for d, i in columns]
    print(f"| {feature} | " + " | ".join(f"{r:.2f}" for r in ratios) +
          f" | {'stays' if max(ratios) >= 1.05 else 'goes'} |")

print("\n## Scaling\n\nThe other sizes, into a pipe (the plot has them all).\n")
print("| cells | peak RSS | baseline / falloff | NumPy / falloff | falloff's time a cell, "
      "relative to the smallest |\n|---|---|---|---|---|")
series = []
for path in glob.glob(out + "/peak-*.kb"):
    n = int(path.rsplit("-", 1)[1][:-3])
    s = m if n == size else medians(f"{out}/scale-{n}-*.json")[0]
    series.append((n, int(open(path).read()), s["full 8 pipe"], s["baseline 8 pipe"], s["numpy 8 pipe"]))
series.sort()
with open(out + "/scaling.dat", "w") as dat:
    for n, kb, f, b, numpy in series:
        per_cell = f / (n * n) / (series[0][2] / series[0][0] ** 2)
        if n != size:
                print(f"| {n} x {n} | {kb / 1024:.1f} MiB | {b / f:.1f} | {numpy / f:.1f} | {per_cell:.2f} |")
        print(n, kb, f, b, numpy, file=dat)
print("\n## Using a kernel\n")
print(open(out + "/pictures.md").read())
if size >= 8192:
    print("![Time against cells, log-log](scaling.png)")
