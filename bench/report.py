#!/usr/bin/python3
"""The benchmark's table of ratios, from bench/run.sh's results.
usage: report.py RESULTS_DIR SIZE PEAK_KB"""
import glob
import sys

from median import medians

if len(sys.argv) != 4 or not sys.argv[2].isdigit() or not sys.argv[3].isdigit():
    sys.exit(print(__doc__.splitlines()[-1].strip(), file=sys.stderr) or 2)
out, size, peak_kb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
(falloff, baseline, numpy, floor), rounds = medians(sorted(glob.glob(out + "/round-*.json")))
(start, true), starts = medians([out + "/startup.json"])
cells = size * size
limit_kb = (8 * cells + 8 * 2**20) / 1024
rows = [
    ("baseline (printf per cell) / falloff", baseline / falloff, ">= 10", baseline / falloff >= 10),
    ("NumPy / falloff", numpy / falloff, ">= 3", numpy / falloff >= 3),
    ("falloff / cat of the same bytes (I/O floor)", falloff / floor, "<= 4", falloff / floor <= 4),
    ("falloff 101 / /bin/true (start-up)", start / true, "<= 2", start / true <= 2),
    ("peak RSS / (8 B per cell + 8 MiB)", peak_kb / limit_kb, "<= 1", peak_kb <= limit_kb),
]
print(f"{size} x {size} cells (weight 6) into a pipe read to the end; medians of {rounds} "
      f"alternating rounds (start-up: {starts} runs)\n")
if size < 8192:
    print("(a smoke run: the targets are set for 8192 x 8192 and are not judged here)\n")
print("| measure | ratio | target | met |")
print("|---|---|---|---|")
for name, ratio, target, met in rows:
    print(f"| {name} | {ratio:.2f} | {target} | {'yes' if met else 'NO'} |")
print(f"\npeak RSS of falloff {size}: {peak_kb / 1024:.1f} MiB for a "
      f"{8 * cells / 2**20:.1f} MiB grid\n")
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
