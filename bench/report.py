#!/usr/bin/env python3
"""The benchmark's report, from bench/run.sh's results: when and where it ran,
the table of ratios, the speed features, where the time goes, reading a
kernel back, the blur and the scaling table, in Markdown on standard output.
usage: report.py RESULTS_DIR SIZE PEAK_KB"""
import datetime
import glob
import os
import platform
import subprocess
import sys

from median import medians


def command_output(*words):
    try:
        return subprocess.run(words, capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def machine():
    """CPU model, cores, memory, kernel: what the figures depend on."""
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        kib = int(f.readline().split()[1])
    return (f"{model}, {os.cpu_count()} cores, {kib / 2**20:.0f} GiB, "
            f"Linux {platform.release()}, {command_output('c++', '--version').splitlines()[0]}")

if len(sys.argv) != 4 or not sys.argv[2].isdigit() or not sys.argv[3].isdigit():
    sys.exit(print(__doc__.splitlines()[-1].strip(), file=sys.stderr) or 2)
out, size, peak_kb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
(falloff, baseline, numpy, floor, falloff16, floor16), rounds = medians(
    sorted(glob.glob(out + "/round-*.json")))
(start, true), starts = medians([out + "/startup.json"])
cells = size * size
commit = command_output("git", "rev-parse", "--short=12", "HEAD")
if command_output("git", "status", "--porcelain", "--untracked-files=no") not in ("", "unknown"):
    commit += " (with uncommitted changes)"
print("# falloff benchmark results\n")
print("Written by `bench/run.sh`; every figure below is from that run.\n")
print(f"- date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC")
print(f"- commit: {commit}")
print(f"- machine: {machine()}")
print("- method: every program's output first checked byte-identical; wall times are "
      "medians of alternating runs (hyperfine), quoted as ratios measured side by side; "
      "the machine is shared, so ratios move between runs\n")
limit_kb = (8 * cells + 8 * 2**20) / 1024
design = dict(line.split() for line in open(out + "/floor.txt"))
design = {depth: float(ratio) for depth, ratio in design.items()}
rows = [
    ("falloff / design floor (8-bit)", design["8"], "<= 1.15", design["8"] <= 1.15),
    ("falloff -maxval 65535 / design floor", design["16"], "<= 1.15", design["16"] <= 1.15),
    ("falloff -raw -maxval 65535 / design floor", design["raw"], "<= 1.5", design["raw"] <= 1.5),
    ("NumPy / falloff", numpy / falloff, ">= 3", numpy / falloff >= 3),
    ("falloff 101 / /bin/true (start-up)", start / true, "<= 2", start / true <= 2),
    ("peak RSS / (8 B per cell + 8 MiB)", peak_kb / limit_kb, "<= 1", peak_kb <= limit_kb),
    ("baseline (printf per cell) / falloff", baseline / falloff, "", None),
    ("falloff / cat of the same bytes", falloff / floor, "", None),
    ("falloff -maxval 65535 / cat of the same bytes", falloff16 / floor16, "", None),
]
print("## Against the design floor and the peers\n")
print(f"{size} x {size} cells (weight 6) into a pipe read by `cat`. The design floor "
      "(`bench/floor.cpp`) allocates the same block of cells the same way, writes every cell "
      "once and writes the same image bytes from memory as falloff writes them: what no way of "
      "computing the cells can avoid; its rows are medians of the features' runs below. The "
      f"other rows are medians of {rounds} alternating rounds (start-up: {starts} runs): the "
      "baseline is `bench/baseline.cpp` (printf per cell, g++ -O2), NumPy is "
      "`bench/numpy_peer.py`, and `cat` writes the same bytes from the page cache (it "
      "allocates no cells, so it is no floor: a figure without a target).\n")
if size < 8192:
    print("(a smoke run: the targets are set for 8192 x 8192 and are not judged here)\n")
print("| measure | ratio | target | met |")
print("|---|---|---|---|")
for name, ratio, target, met in rows:
    print(f"| {name} | {ratio:.2f} | {target or '-'} | "
          f"{'-' if met is None else 'yes' if met else 'NO'} |")
print(f"\npeak RSS of falloff {size}: {peak_kb / 1024:.1f} MiB for a "
      f"{8 * cells / 2**20:.1f} MiB grid\n")
print("## Each speed feature switched off\n")
print(open(out + "/features.md").read())
print("## Where the time goes\n")
print("Medians of the same runs: the design floor into /dev/null is the memory alone (the "
      "block allocated and every cell written once), into the pipe the memory and the bytes' "
      "way to `cat`; falloff into /dev/null adds computing the cells and their text or "
      "samples, and into the pipe it is the whole run.\n")
print(open(out + "/where.md").read())
print("## Reading a kernel back\n")
print(open(out + "/readers.md").read())
print("## A blur through the kernel\n")
print("scikit-image's camera photograph (512 x 512) blurred through the kernel as "
      "`doc/blur.py` reads it back, against the blur through the exact floating-point "
      "kernel (`bench/blur_quality.py`); errors in grey levels of the 8-bit photo.\n")
print(open(out + "/blur_quality.md").read())
print("## Scaling\n")
print("| cells | falloff peak RSS MiB | baseline / falloff | NumPy / falloff | "
      "falloff time per cell, relative to the smallest |")
print("|---|---|---|---|---|")
scaling = [line.split() for line in open(out + "/scaling.dat")]
first = None
for n, kb, t_falloff, t_base, t_numpy in scaling:
    n, t_falloff = int(n), float(t_falloff)
    per_cell = t_falloff / (n * n)
    first = first or per_cell
    print(f"| {n} x {n} | {int(kb) / 1024:.1f} | {float(t_base) / t_falloff:.1f} | "
          f"{float(t_numpy) / t_falloff:.1f} | {per_cell / first:.2f} |")

if size >= 8192:
    print("\n![Time against cells, log-log](scaling.png)")
