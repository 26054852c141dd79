#!/usr/bin/env python3
"""falloff-blur beside an earlier build of it (given by path) at the largest
kernel: the peak memory and the time of falloff -maxval 65535 1001 on a
12 MP RGB photograph (4000 x 3000, a quality 92 JPEG, synthesised as
bench/blur.py makes it) and on one four times as tall (48 MP), and the time
at 15, 31 and 101 cells on the 12 MP one. Every output is checked against
the earlier build's first, within a grey level; then ROUNDS alternating
rounds (hyperfine, one run a command a round), medians; each peak the
largest of three runs (/usr/bin/time). Writes OUT/large-kernels.json and
OUT/large-kernels.md, and with --write puts the section in bench/RESULTS.md
in place of its last one.
usage: large_kernels.py [--write] FALLOFF FALLOFF_BLUR EARLIER_FALLOFF_BLUR OUT [ROUNDS]"""
import datetime
import json
import os
import re
import statistics
import subprocess
import sys

import cv2
import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
BEGIN, END = "<!-- large_kernels.py: begin -->", "<!-- large_kernels.py: end -->"


def peak(*words):
    """The peak memory of a run, MiB."""
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + list(words), stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, check=True)
    return int(r.stderr.split()[-1]) / 1024


def version(program):
    r = subprocess.run([program, "--version"], capture_output=True, text=True)
    return (r.stdout or r.stderr).strip().splitlines()[0] if (r.stdout or r.stderr).strip() else "unknown"


def main(argv):
    write = argv[:1] == ["--write"]
    argv = argv[1:] if write else argv
    if len(argv) not in (4, 5):
        sys.exit(print(__doc__.splitlines()[-1], file=sys.stderr) or 2)
    falloff, blur, earlier, out = argv[:4]
    rounds = int(argv[4]) if len(argv) == 5 else 9
    os.makedirs(out, exist_ok=True)
    path = lambda name: os.path.join(out, name)  # noqa: E731
    rng = np.random.default_rng(1)
    coarse = rng.integers(0, 256, (300, 400, 3), dtype=np.uint8)
    photo = cv2.resize(coarse, (4000, 3000), interpolation=cv2.INTER_CUBIC).astype(np.int16)
    photo = np.clip(photo + rng.integers(-8, 9, photo.shape), 0, 255).astype(np.uint8)
    pictures = {"12 MP": path("photo.jpg"), "48 MP": path("tall.jpg")}
    cv2.imwrite(pictures["12 MP"], photo, [cv2.IMWRITE_JPEG_QUALITY, 92])
    cv2.imwrite(pictures["48 MP"], np.concatenate([photo, photo[::-1]] * 2), [cv2.IMWRITE_JPEG_QUALITY, 92])
    del photo
    sizes = ["15", "31", "101", "1001"]
    for n in sizes:
        with open(path(f"k{n}.pgm"), "wb") as f:
            subprocess.run([falloff, "-maxval", "65535", n], stdout=f, check=True)
    programs = {"earlier": earlier, "now": blur}
    runs = [(n, "12 MP") for n in sizes] + [("1001", "48 MP")]
    for n, picture in runs:  # the same blur, within a level
        got = {}
        for who, program in programs.items():
            subprocess.run([program, "-format", "ppm", path(f"k{n}.pgm"), pictures[picture], path(f"{who}.ppm")],
                           check=True)
            got[who] = cv2.imread(path(f"{who}.ppm")).astype(np.int16)
        worst = int(np.abs(got["now"] - got["earlier"]).max())
        assert worst <= 1, f"{n} cells, {picture}: the builds differ by {worst}"
    commands = []
    for n, picture in runs:
        for who, program in programs.items():
            commands += ["-n", f"{who} {n} {picture}", f"{program} {path(f'k{n}.pgm')} {pictures[picture]} "
                         f"{path('out.jpg')}"]
    for round in range(rounds):
        subprocess.run(["hyperfine", "-N", "-r", "1", "--style", "none", "--export-json",
                        path(f"large-{round}.json")] + commands, check=True, stdout=subprocess.DEVNULL)
    times = {}
    for round in range(rounds):
        for result in json.load(open(path(f"large-{round}.json")))["results"]:
            times.setdefault(result["command"], []).extend(result["times"])
    peaks = {}
    for who, program in programs.items():
        for picture, source in pictures.items():
            peaks[f"{who} 1001 {picture}"] = max(peak(program, path("k1001.pgm"), source, path("out.jpg"))
                                                 for _ in range(3))
    medians = {name: statistics.median(t) for name, t in times.items()}
    json.dump({"medians": medians, "times": times, "peaks": peaks, "rounds": rounds, "cores": os.cpu_count(),
               "earlier": version(earlier), "now": version(blur)}, open(path("large-kernels.json"), "w"))

    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short=12", "HEAD"], capture_output=True,
                            text=True).stdout.strip() or "unknown"
    lines = [BEGIN, "## falloff-blur at 1001 cells: memory by the kernel, not the picture's height", "",
             f"Written by `bench/large_kernels.py`; every figure below is from that run "
             f"({datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, commit {commit}, "
             f"{os.cpu_count()} cores, a shared machine). \"earlier\" is {version(earlier)} "
             f"(`{earlier}`), \"now\" this commit's build (`{blur}`). A synthesised RGB photograph as a quality 92 JPEG, "
             "4000 x 3000 (12 MP) and four times as tall (48 MP), into a JPEG, through "
             "`falloff -maxval 65535 N`; every output within a grey level of the earlier build's. "
             f"Times: medians of {rounds} alternating rounds (hyperfine, one run a command a round); "
             "peaks: the largest of three runs (`/usr/bin/time -f %M`).", "",
             "| N | picture | earlier | now | now / earlier | target |", "|---|---|---|---|---|---|"]
    for n, picture in runs:
        old, new = medians[f"earlier {n} {picture}"], medians[f"now {n} {picture}"]
        target = "<= 1.10" if n == "1001" else "<= 1.05"
        met = "yes" if new / old <= float(target[3:]) else "NO"
        lines.append(f"| {n} | {picture} | {old:.3f} s | {new:.3f} s | {new / old:.2f} | {target}: {met} |")
    lines += ["", "| peak memory, 1001 cells | earlier | now | target |", "|---|---|---|---|"]
    small, tall = peaks["now 1001 12 MP"], peaks["now 1001 48 MP"]
    lines.append(f"| 12 MP | {peaks['earlier 1001 12 MP']:.0f} MiB | {small:.0f} MiB | <= 200 MiB: "
                 f"{'yes' if small <= 200 else 'NO'} |")
    lines.append(f"| 48 MP | {peaks['earlier 1001 48 MP']:.0f} MiB | {tall:.0f} MiB | - |")
    lines.append(f"| 48 MP / 12 MP | {peaks['earlier 1001 48 MP'] / peaks['earlier 1001 12 MP']:.2f} | "
                 f"{tall / small:.2f} | <= 1.25: {'yes' if tall / small <= 1.25 else 'NO'} |")
    lines.append(END)
    section = "\n".join(lines) + "\n"
    open(path("large-kernels.md"), "w").write(section)
    print(section, end="")
    if write:
        results = os.path.join(ROOT, "bench", "RESULTS.md")
        text = open(results).read()
        pattern = re.compile(re.escape(BEGIN) + ".*?" + re.escape(END) + "\n", re.S)
        text = pattern.sub(lambda _: section, text) if pattern.search(text) else text.rstrip("\n") + "\n\n" + section
        open(results, "w").write(text)
        print(f"wrote the section in {results}", file=sys.stderr)


if __name__ == "__main__":
    main(sys.argv[1:])
