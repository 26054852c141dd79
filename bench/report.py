#!/usr/bin/env python3
"""bench/run.sh's report, from its results folder, in Markdown on standard
output. Every figure is a median of hyperfine's per-run times
(statistics.median) or a peak from /usr/bin/time, and each appears once.
usage: report.py OUT SIZE"""
import datetime
import glob
import json
import platform
import statistics
import subprocess
import sys

TARGETS = {"8": 2.0, "16": 2.0, "raw": 2.2}  # falloff / design floor, into the pipe
DEPTHS = {"8": "8-bit", "16": "16-bit", "raw": "-raw 16-bit"}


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


def verdict(ok, judged=True):
    return ("yes" if ok else "NO") if judged else "recorded"


if len(sys.argv) != 3:
    sys.exit(print(__doc__.splitlines()[-1], file=sys.stderr) or 2)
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
blur = json.load(open(out + "/blur-peaks.json"))
cores = blur["cores"]
print("# falloff benchmark results\n\nWritten by `bench/run.sh`; every figure below is from that run.\n")
print(f"- date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC\n- commit: {commit}\n"
      f"- machine: {model}, {cores} cores, {memory:.0f} GiB, Linux {platform.release()}, "
      f"{output('c++', '--version').splitlines()[0]}, libvips {output('vips', '--vips-version')}\n"
      f"- method: every program's output checked first; alternating rounds of one run a command "
      "(hyperfine), medians; the machine is shared, so quote the ratios, measured side by side\n")
if size < 8192:
    print("(a smoke run: the targets are set for 8192 x 8192 and a 4000 x 3000 picture, and are not "
          "judged here)\n")
full = size >= 8192

print(f"## falloff against its design floor\n\n{size} x {size} cells, weight 6, "
      f"{len(runs['falloff 8 pipe'])} rounds. The design floor (`bench/floor.cpp`) allocates the same "
      "block of cells the same way, writes every cell once, and writes falloff's bytes as falloff does: "
      "it computes nothing. Into /dev/null the floor is the memory alone; into a pipe read by `cat` "
      "both add the bytes' way out.\n")
print("| image | floor, /dev/null | floor, pipe | falloff, /dev/null | falloff, pipe | "
      "falloff / floor, pipe | target | met |\n|---|---|---|---|---|---|---|---|")
for depth, label in DEPTHS.items():
    t = [m[f"{who} {depth} {into}"] for who in ("floor", "falloff") for into in ("null", "pipe")]
    ratio = t[3] / t[1]
    print(f"| {label} | {t[0]:.3f} s | {t[1]:.3f} s | {t[2]:.3f} s | {t[3]:.3f} s | {ratio:.2f} | "
          f"<= {TARGETS[depth]} | {verdict(ratio <= TARGETS[depth], full)} |")

limit = (8 * size * size + 8 * 2**20) / 2**20
rows = [("NumPy (`bench/numpy_peer.py`) / falloff", m["numpy 8 pipe"] / m["falloff 8 pipe"], ">=", 3),
        ("baseline (`bench/baseline.cpp`, printf per cell) / falloff",
         m["baseline 8 pipe"] / m["falloff 8 pipe"], None, None),
        ("falloff / `cat` of the same bytes, 8-bit", m["falloff 8 pipe"] / m["cat 8 pipe"], None, None),
        ("falloff / `cat` of the same bytes, 16-bit", m["falloff 16 pipe"] / m["cat 16 pipe"], None, None),
        ("falloff 101 / /bin/true (start-up, 50 runs)", start["falloff 101"] / start["true"], "<=", 2),
        (f"peak RSS / (8 B a cell + 8 MiB): {peak:.1f} MiB", peak / limit, "<=", 1)]
print(f"\n## falloff against its peers\n\n{size} x {size} cells into a pipe read by `cat`, which "
      "writes the same bytes from the page cache.\n\n| measure | ratio | target |\n|---|---|---|")
for name, ratio, sense, target in rows:
    ok = sense and (ratio >= target if sense == ">=" else ratio <= target)
    print(f"| {name} | {ratio:.2f} | " + (f"{sense} {target}: {verdict(ok)}" if sense else "-") + " |")

b, blur_runs = medians(out + "/blur-[0-9]*.json")
magick, _ = medians(out + "/blur-magick-*.json")
peaks, sizes = blur["peaks"], blur["sizes"]
judged = full and cores >= 8
print(f"\n## falloff-blur\n\nA {blur['picture']} RGB photograph as a PNG and as a quality 92 JPEG, "
      "through `falloff -maxval 65535 -weight 0.3 N`, reading and writing included; "
      f"{len(blur_runs['copy png all'])} alternating rounds. Its floor is `vips copy` of the same picture: "
      f"libvips decoding and encoding it, computing nothing. On every core ({cores}) and on two "
      "(`taskset -c 0,1`); the targets on the floor hold on 8 cores, and with fewer are recorded. The "
      "recipes' OpenCV line (doc/recipes.md) runs on one core, a channel at a time, its output within a "
      "grey level of falloff-blur's; ImageMagick's recipe once, where its command line takes the kernel.\n")
print("| picture | N | floor | falloff-blur | / floor (target) | two cores: / floor | OpenCV line | "
      "falloff-blur / it, two cores | ImageMagick | peak (target), OpenCV line's |\n" + "|---" * 10 + "|")
for fmt, name in (("png", "PNG"), ("jpg", "JPEG")):
    for n in sizes:
        target = {"png": 1.6 if n == "1001" else 1.25, "jpg": 6.0 if n == "1001" else 2.0}[fmt]
        floor, ours, two = b[f"copy {fmt} all"], b[f"blur {fmt} {n} all"], b[f"blur {fmt} {n} two"]
        recipe, im, mib = b[f"recipe {fmt} {n}"], magick.get(f"magick {fmt} {n}"), peaks[f"blur {fmt} {n}"]
        memory = f" (<= 150: {verdict(mib <= 150, full)})" if int(n) <= 101 else ""
        print(f"| {name} | {n} | {floor:.2f} s | {ours:.2f} s | {ours / floor:.2f} (<= {target}: "
              f"{verdict(ours / floor <= target, judged)}) | {two / b[f'copy {fmt} two']:.2f} | {recipe:.2f} s | "
              f"{ours / recipe:.2f}, {two / recipe:.2f} (faster: {verdict(ours < recipe and two < recipe)}) | "
              f"{f'{im:.1f} s' if im else '-'} | {mib:.0f} MiB{memory}, {peaks[f'recipe {fmt} {n}']:.0f} MiB |")

startup = medians(out + "/blur-startup.json")[0]
print("\n| measure | figure | target |\n|---|---|---|")
for fmt, name in (("png", "PNG"), ("jpg", "JPEG")):
    tall = next(k for k in peaks if k.startswith(f"tall {fmt}"))
    ratio = peaks[tall] / peaks[f"blur {fmt} {tall.split()[-1]}"]
    print(f"| peak memory, a {name} four times as tall / the picture's, {tall.split()[-1]} cells (floor: "
          f"{peaks[f'copy {fmt}']:.0f} MiB) | {ratio:.2f} | <= 1.25: {verdict(ratio <= 1.25, full)} |")
for name, mib in sorted((k, v) for k, v in peaks.items() if k.startswith("magick")):
    print(f"| peak memory, ImageMagick's recipe, PNG, {name.split()[-1]} cells | {mib:.0f} MiB | - |")
ratio = startup["blur"] / startup["copy"]
print(f"| start-up: a 64 x 64 PNG through 5 cells / `vips copy` of it, 30 runs | {ratio:.2f} | <= 3: "
      f"{verdict(ratio <= 3)} |")
