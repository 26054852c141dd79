#!/usr/bin/env python3
"""What using a kernel costs, each run a process of its own under
/usr/bin/time (wall time, peak memory), PAIRS alternating runs: reading
falloff -maxval 65535 SIZE back, plain and -raw, with the NumPy recipe and
with falloff-blur's reader (the reading alone, timed inside); and a PICTURE
RGB photograph (synthesised) blurred through falloff -maxval 65535 -weight
0.3 N for each N of KERNELS by falloff-blur and by the OpenCV recipe of
doc/recipes.md (cv2.imread, float64 a channel, filter2D, cv2.imwrite), and
once by ImageMagick's recipe where its command line takes the kernel.
Writes OUT/pictures.md.
usage: pictures.py FALLOFF SIZE PICTURE KERNELS PAIRS OUT"""
import os
import re
import statistics
import subprocess
import sys
import textwrap
import time

import cv2
import numpy as np

doc = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "doc")
BLUR = os.path.join(doc, "blur.py")
RECIPES = open(os.path.join(doc, "recipes.md")).read()


def recipe(name):
    code = re.search(r"<!-- recipe: %s -->\n```python\n(.*?)```" % name, RECIPES, re.S).group(1)
    return code.replace('"kernel.pgm"', "sys.argv[1]")


TIMED = "import sys, time\nimport numpy as np\n%sstart = time.perf_counter()\n%s" \
    "print(time.perf_counter() - start, file=sys.stderr)\n"  # (set-up, what is timed)
READ = TIMED % ("", recipe("numpy-read"))
BLUR_READ = TIMED % ("import importlib.machinery as m, importlib.util as u\n"
                     "loader = m.SourceFileLoader('blur', sys.argv[2])\n"
                     "blur = u.module_from_spec(u.spec_from_loader('blur', loader))\n"
                     "loader.exec_module(blur)\n", "blur.read_kernel(sys.argv[1])\n")
OPENCV = "import sys\nimport cv2\n" + recipe("numpy-read") + "image = cv2.imread(sys.argv[2])\n" \
    "out = np.empty_like(image)\nfor c in range(image.shape[2]):\n" \
    "    picture = image[..., c].astype(np.float64)\n" + textwrap.indent(recipe("opencv"), "    ") + \
    "    out[..., c] = np.clip(np.rint(blurred), 0, 255)\ncv2.imwrite(sys.argv[3], out)\n"
MAGICK = ("kernel=$(awk 'NR == 2 { printf \"%sx%s:\", $1, $2 } NR == 3 { zero = int($1 / 2) } "
          "NR > 3 { for (i = 1; i <= NF; i++) printf \" %d\", $i - zero }' \"$1\") && "
          "exec convert \"$2\" -define convolve:scale='!' -morphology Convolve \"$kernel\" \"$3\"")


def timed(*words):
    """Runs words: (wall seconds, peak MiB, the last line it wrote to standard error)."""
    start = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + list(words), stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, check=True)
    lines = r.stderr.split()
    return time.perf_counter() - start, int(lines[-1]) / 1024, (lines[-2:-1] or [""])[0]


def falloff_file(falloff, path, *args):
    with open(path, "wb") as f:
        subprocess.run([falloff, "-maxval", "65535"] + list(args), stdout=f, check=True)
    return path


def main(argv):
    if len(argv) != 6:
        sys.exit(print(__doc__.splitlines()[-1], file=sys.stderr) or 2)
    falloff, size, pixels, kernels, pairs, out = argv
    pairs, md = int(pairs), open(os.path.join(out, "pictures.md"), "w")
    print(f"### Reading a kernel back\n\n`falloff -maxval 65535 {size}` in a file in the page "
          f"cache, read back to a normalised kernel: the median time of the reading alone "
          f"({pairs} alternating runs) and the largest peak memory.\n\n| kernel file | NumPy "
          "recipe | peak | falloff-blur's reader | peak |\n|---|---|---|---|---|", file=md)
    for name, options in (("plain", []), ("-raw", ["-raw"])):
        path = falloff_file(falloff, os.path.join(out, "kernel.pgm"), *options, size)
        runs = [(timed(sys.executable, "-c", READ, path),
                 timed(sys.executable, "-c", BLUR_READ, path, BLUR)) for _ in range(pairs)]
        cells = [f"{statistics.median(float(r[w][2]) for r in runs):.2f} s | "
                 f"{max(r[w][1] for r in runs) / 1024:.2f} GiB" for w in (0, 1)]
        print(f"| {name}, {os.path.getsize(path) / 1e6:.0f} MB | {cells[0]} | {cells[1]} |", file=md)
    os.remove(path)

    columns, rows = (int(n) for n in pixels.split("x"))
    rng = np.random.default_rng(1)
    coarse = rng.integers(0, 256, (rows // 10, columns // 10, 3), dtype=np.uint8)
    photo = cv2.resize(coarse, (columns, rows), interpolation=cv2.INTER_CUBIC).astype(np.int16)
    source = os.path.join(out, "photo.png")
    cv2.imwrite(source, np.clip(photo + rng.integers(-8, 9, photo.shape), 0, 255).astype(np.uint8))
    script = os.path.join(out, "opencv_recipe.py")
    open(script, "w").write(OPENCV)
    print(f"\n### Blurring a photograph\n\nA {columns} x {rows} RGB photograph (PNG) blurred "
          "through `falloff -maxval 65535 -weight 0.3 N`, reading and writing included: the "
          f"median time of {pairs} alternating pairs and the largest peak memory; ImageMagick "
          "once, where its command line takes the kernel.\n\n| N | falloff-blur | peak | OpenCV "
          "recipe | peak | falloff-blur / recipe | ImageMagick | peak |\n|---|---|---|---|---|"
          "---|---|---|", file=md)
    results = [os.path.join(out, name) for name in ("blur.png", "recipe.png", "magick.png")]
    for n in kernels.split():
        kernel = falloff_file(falloff, os.path.join(out, f"k{n}.pgm"), "-weight", "0.3", n)
        runs = [(timed(sys.executable, BLUR, kernel, source, results[0]),
                 timed(sys.executable, script, kernel, source, results[1])) for _ in range(pairs)]
        ours, theirs = (cv2.imread(path).astype(int) for path in results[:2])
        assert np.abs(ours - theirs).max() <= 1, f"falloff-blur and the recipe differ at {n}"
        magick = "- | -"
        if int(n) <= 31:
            t, peak, _ = timed("bash", "-c", MAGICK, "magick", kernel, source, results[2])
            magick = f"{t:.1f} s | {peak:.0f} MiB"
        b, o = (statistics.median(r[w][0] for r in runs) for w in (0, 1))
        print(f"| {n} | {b:.1f} s | {max(r[0][1] for r in runs):.0f} MiB | {o:.1f} s | "
              f"{max(r[1][1] for r in runs):.0f} MiB | {b / o:.2f} | {magick} |", file=md)


if __name__ == "__main__":
    main(sys.argv[1:])
