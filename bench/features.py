#!/usr/bin/env python3
"""The table of bench/features.sh: for each speed feature switched off, its
wall time over the full build's median (min, median and max of its runs),
into a pipe read by cat and into /dev/null, at 8 and 16 bits; it stays
where one median is at least 1.05. Then falloff's median over the design
floor's, into the pipe. Markdown on standard output.
usage: features.py OUT SIZE"""
import glob
import json
import statistics
import subprocess
import sys

KEEP = 1.05  # a feature stays where switching it off costs 5 % or more

if len(sys.argv) != 3:
    sys.exit(print(__doc__.splitlines()[-1].strip(), file=sys.stderr) or 2)
out, size = sys.argv[1], sys.argv[2]
names = open(out + "/features.names").read().split("\n")[:-1]
runs = {name: [] for name in names}
for path in sorted(glob.glob(out + "/features-*.json")):
    for name, result in zip(names, json.load(open(path))["results"]):
        runs[name].extend(result["times"])
median = {name: statistics.median(times) for name, times in runs.items()}
count = len(runs[names[0]])
commit = subprocess.run(["git", "rev-parse", "--short=12", "HEAD"], capture_output=True,
                        text=True).stdout.strip() or "unknown"
features = [n.split()[0] for n in names if n.endswith(" 8 pipe") and n.split()[0] not in
            ("full", "floor")]
columns = [(depth, into) for depth in ("8", "16") for into in ("pipe", "null")]
print(f"`falloff {size}` (8 bits) and `falloff -maxval 65535 {size}` (16 bits), each speed "
      f"feature switched off alone (`-DFALLOFF_BENCH_WITHOUT=NAME`), against the full build, "
      f"side by side: {count} alternating runs each, bytes compared first; wall time over the "
      f"full build's median, min / median / max; measured at commit {commit}. A feature stays "
      f"where one median is {KEEP:.2f} or more.\n")
print("| without | " + " | ".join(f"{d}-bit, {'pipe to cat' if i == 'pipe' else '/dev/null'}"
                                     for d, i in columns) + " | verdict |")
print("|---" * (len(columns) + 2) + "|")
for feature in features:
    cells, keep = [], False
    for depth, into in columns:
        base = median[f"full {depth} {into}"]
        times = runs[f"{feature} {depth} {into}"]
        ratio = statistics.median(times) / base
        keep = keep or ratio >= KEEP
        cells.append(f"{min(times) / base:.2f} / **{ratio:.2f}** / {max(times) / base:.2f}")
    print(f"| {feature} | " + " | ".join(cells) + f" | {'stays' if keep else 'goes'} |")
print()
for depth in ("8", "16"):
    ratio = median[f"full {depth} pipe"] / median[f"floor {depth} pipe"]
    print(f"floor {depth} {ratio:.4f} {median[f'full {depth} pipe']:.4f} "
          f"{median[f'floor {depth} pipe']:.4f}", file=open(out + f"/floor{depth}.txt", "w"))
