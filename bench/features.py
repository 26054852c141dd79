#!/usr/bin/env python3
"""The tables of bench/features.sh, from its hyperfine files:
- OUT/features.md: for each speed feature switched off, its wall time over
  the full build's median (min / median / max of its runs), into a pipe read
  by cat and into /dev/null, at 8 bits, 16 bits and -raw; it stays where one
  median is at least 1.05;
- OUT/where.md: the full build against the design floor, both outputs;
- OUT/floor.txt: "DEPTH RATIO" lines, falloff's median over the floor's into
  the pipe, for the report's target rows.
usage: features.py OUT SIZE"""
import glob
import json
import statistics
import subprocess
import sys

KEEP = 1.05  # a feature stays where switching it off costs 5 % or more
DEPTHS = {"8": "8-bit", "16": "16-bit", "raw": "-raw 16-bit"}
INTO = {"pipe": "pipe to cat", "null": "/dev/null"}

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
features = [n.split()[0] for n in names if n.endswith(" 8 pipe")]
features = [f for f in features if f not in ("full", "floor")]
columns = [(d, i) for d in DEPTHS for i in INTO]

with open(out + "/features.md", "w") as f:
    print(f"`falloff {size}`, `falloff -maxval 65535 {size}` and `falloff -raw -maxval 65535 "
          f"{size}`, each speed feature switched off alone (`-DFALLOFF_BENCH_WITHOUT=NAME`, "
          f"bench/features.sh) against the full build, side by side: {count} alternating runs "
          f"each, bytes compared first; wall time over the full build's median, min / "
          f"**median** / max; measured at commit {commit}. A feature stays where one median is "
          f"{KEEP:.2f} or more.\n", file=f)
    print("| without | " + " | ".join(f"{DEPTHS[d]}, {INTO[i]}" for d, i in columns) +
          " | verdict |", file=f)
    print("|---" * (len(columns) + 2) + "|", file=f)
    for feature in features:
        cells, keep = [], False
        for depth, into in columns:
            base = median[f"full {depth} {into}"]
            times = runs[f"{feature} {depth} {into}"]
            ratio = statistics.median(times) / base
            keep = keep or ratio >= KEEP
            cells.append(f"{min(times) / base:.2f} / **{ratio:.2f}** / {max(times) / base:.2f}")
        print(f"| {feature} | " + " | ".join(cells) + f" | {'stays' if keep else 'goes'} |",
              file=f)

with open(out + "/where.md", "w") as f:
    print("| image | floor, /dev/null | floor, pipe | falloff, /dev/null | falloff, pipe | "
          "falloff / floor, pipe |", file=f)
    print("|---|---|---|---|---|---|", file=f)
    for depth, label in DEPTHS.items():
        m = [median[f"{who} {depth} {into}"] for who in ("floor", "full")
             for into in ("null", "pipe")]
        print(f"| {label} | {m[0]:.3f} s | {m[1]:.3f} s | {m[2]:.3f} s | {m[3]:.3f} s | "
              f"{m[3] / m[1]:.2f} |", file=f)

with open(out + "/floor.txt", "w") as f:
    for depth in DEPTHS:
        print(depth, "%.4f" % (median[f"full {depth} pipe"] / median[f"floor {depth} pipe"]),
              file=f)
print(open(out + "/features.md").read())
print(open(out + "/where.md").read())
