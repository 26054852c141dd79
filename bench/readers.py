#!/usr/bin/env python3
"""What reading a kernel back costs, and blurring a large picture with it.
For falloff -maxval 65535 SIZE, plain and -raw, each in a file in the page
cache: the README's NumPy lines and blur.py's reader (doc/blur.py), each in
a process of its own, RUNS times: the median time of the reading itself
(the interpreter's start and NumPy's import left out) and the largest peak
memory (maximum resident set); beside them falloff writing the same file.
Then a picture of PICTURE pixels (grey, 8-bit) blurred through falloff
-maxval 65535 -weight 0.3 KERNEL by ImageMagick's recipe and by blur.py,
once each. Markdown on standard output.

usage: readers.py FALLOFF SIZE RUNS PICTURE KERNEL WORK_DIR
"""
import os
import re
import statistics
import subprocess
import sys
import time

import numpy as np
from PIL import Image

here = os.path.dirname(os.path.abspath(__file__))
README = os.path.join(here, "..", "README.md")
BLUR = os.path.join(here, "..", "doc", "blur.py")

# The reading timed inside the process: the README's lines, or blur.py's
# reader, on the file named by argv[1]; prints the seconds it took.
README_LINES = """
import os, sys, time
import numpy as np
os.chdir(os.path.dirname(sys.argv[1]))
code = open(sys.argv[2]).read()
start = time.perf_counter()
exec(code)
print(time.perf_counter() - start)
"""
BLUR_READER = """
import importlib.util, sys, time
import numpy as np
spec = importlib.util.spec_from_file_location("blur", sys.argv[2])
blur = importlib.util.module_from_spec(spec)
spec.loader.exec_module(blur)
start = time.perf_counter()
blur.read_kernel(sys.argv[1])
print(time.perf_counter() - start)
"""


def timed(words, stdout=subprocess.PIPE):
    """Runs words under /usr/bin/time: (wall seconds, peak KiB, stdout)."""
    start = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + words, stdout=stdout,
                       stderr=subprocess.PIPE, check=True, text=True)
    return time.perf_counter() - start, int(r.stderr.split()[-1]), r.stdout


def main(argv):
    if len(argv) != 6:
        print(__doc__.splitlines()[-1].strip(), file=sys.stderr)
        return 2
    falloff, size, runs, pixels, kernel_size, work = argv
    runs, work = int(runs), os.path.abspath(work)
    block = re.search(r"<!-- recipe: numpy-read -->\n```python\n(.*?)```", open(README).read(),
                      re.S).group(1)
    lines = os.path.join(work, "numpy-read.py")
    open(lines, "w").write(block)
    print(f"`falloff -maxval 65535 {size}` in a file in the page cache, read back to a "
          f"normalised kernel; medians of {runs} runs, each in a process of its own (the "
          "reading alone: the interpreter's start and the import of NumPy left out), and the "
          "largest peak memory (RSS) of the process.\n")
    print("| kernel file | falloff writes it | README's NumPy lines | their time / falloff's | "
          "peak memory | blur.py's reader | peak memory |")
    print("|---|---|---|---|---|---|---|")
    for name, options in (("plain", []), ("-raw", ["-raw"])):
        folder = os.path.join(work, "raw" if options else "plain")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "kernel.pgm")  # the name the README's lines read
        words = [falloff] + options + ["-maxval", "65535", size]
        writes = []
        for _ in range(runs):
            with open(path, "wb") as f:
                writes.append(timed(words, stdout=f)[0])
        got = {}
        for what, code, script in (("numpy", README_LINES, lines), ("blur", BLUR_READER, BLUR)):
            times, peaks = [], []
            for _ in range(runs):
                _, peak, out = timed([sys.executable, "-c", code, path, script])
                times.append(float(out))
                peaks.append(peak)
            got[what] = statistics.median(times), max(peaks)
        write = statistics.median(writes)
        size_mb = os.path.getsize(path) / 1e6
        print(f"| {name}, {size_mb:.0f} MB | {write:.2f} s | {got['numpy'][0]:.2f} s | "
              f"{got['numpy'][0] / write:.1f} | {got['numpy'][1] / 2**20:.2f} GiB | "
              f"{got['blur'][0]:.2f} s | {got['blur'][1] / 2**20:.2f} GiB |")

    columns, rows = (int(n) for n in pixels.split("x"))
    picture = os.path.join(work, "picture.png")
    rng = np.random.default_rng(1)
    Image.fromarray(rng.integers(0, 256, (rows, columns), dtype=np.uint8)).save(picture)
    kernel = os.path.join(work, "blur-kernel.pgm")
    with open(kernel, "wb") as f:
        subprocess.run([falloff, "-maxval", "65535", "-weight", "0.3", kernel_size], check=True,
                       stdout=f)
    start = time.perf_counter()
    magick = subprocess.run(
        "kernel=$(awk 'NR == 2 { printf \"%sx%s:\", $1, $2 } NR == 3 { zero = int($1 / 2) } "
        "NR > 3 { for (i = 1; i <= NF; i++) printf \" %d\", $i - zero }' " + kernel + ") && "
        "exec convert " + picture + " -define convolve:scale='!' -morphology Convolve "
        "\"$kernel\" " + os.path.join(work, "magick.png"), shell=True, check=False,
        capture_output=True, executable="/bin/bash")
    magick_time = time.perf_counter() - start  # the awk of a small kernel takes no time
    magick_ok = magick.returncode == 0
    blur_time = timed([sys.executable, BLUR, kernel, picture, os.path.join(work, "ours.png")])[0]
    print(f"\nA {columns} x {rows} grey picture blurred through `falloff -maxval 65535 -weight "
          f"0.3 {kernel_size}` ({kernel_size} x {kernel_size} cells), once each: ImageMagick's "
          f"recipe (`-morphology Convolve`, direct) "
          f"{'%.1f s' % magick_time if magick_ok else 'failed: ' + magick.stderr.strip()[:80]}, "
          f"blur.py (FFT) {blur_time:.1f} s"
          f"{'; ImageMagick / blur.py %.1f' % (magick_time / blur_time) if magick_ok else ''}.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
