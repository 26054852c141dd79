#!/usr/bin/env python3
"""What using a kernel costs: reading falloff -maxval 65535 SIZE back
(plain and -raw) with the NumPy recipe and with falloff-blur's reader, and
blurring a PICTURE photograph (RGB, synthesised) through falloff -maxval
65535 -weight 0.3 N for each N of KERNELS, falloff-blur beside the OpenCV
recipe as doc/recipes.md gives it (cv2.imread, float64 a channel, filter2D,
cv2.imwrite), PAIRS alternating pairs, and ImageMagick's recipe once at
the sizes of up to 31 cells that its command line takes. Each run is a
process of its own under /usr/bin/time: wall time and peak memory (RSS).
Writes OUT/pictures.md.

usage: pictures.py FALLOFF SIZE PICTURE KERNELS PAIRS OUT
"""
import os
import re
import statistics
import subprocess
import sys
import time

import cv2
import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
BLUR = os.path.join(here, "..", "doc", "blur.py")
RECIPES = open(os.path.join(here, "..", "doc", "recipes.md")).read()


def recipe(name):
    return re.search(r"<!-- recipe: %s -->\n```python\n(.*?)```" % name, RECIPES, re.S).group(1)


READ = "import sys, time\nimport numpy as np\nstart = time.perf_counter()\n" + \
    recipe("numpy-read").replace('"kernel.pgm"', "sys.argv[1]") + \
    "print(time.perf_counter() - start, file=sys.stderr)\n"
BLUR_READ = ("import importlib.machinery, importlib.util, sys, time\n"
             "loader = importlib.machinery.SourceFileLoader('blur', sys.argv[2])\n"
             "blur = importlib.util.module_from_spec(importlib.util.spec_from_loader('blur', loader))\n"
             "loader.exec_module(blur)\n"
             "start = time.perf_counter()\nblur.read_kernel(sys.argv[1])\n"
             "print(time.perf_counter() - start, file=sys.stderr)\n")
OPENCV = "import sys\n" + recipe("numpy-read").replace('"kernel.pgm"', "sys.argv[1]") + \
    "import cv2\nimage = cv2.imread(sys.argv[2])\nout = np.empty_like(image)\n" \
    "for c in range(image.shape[2]):\n    picture = image[..., c].astype(np.float64)\n" + \
    "".join("    " + line + "\n" for line in recipe("opencv").splitlines() if "import" not in line) + \
    "    out[..., c] = np.clip(np.rint(blurred), 0, 255)\ncv2.imwrite(sys.argv[3], out)\n"
MAGICK = ("kernel=$(awk 'NR == 2 { printf \"%sx%s:\", $1, $2 } NR == 3 { zero = int($1 / 2) } "
          "NR > 3 { for (i = 1; i <= NF; i++) printf \" %d\", $i - zero }' \"$1\") && "
          "exec convert \"$2\" -define convolve:scale='!' -morphology Convolve \"$kernel\" \"$3\"")


def timed(words):
    """Runs words: (wall seconds, peak MiB, standard error's last line)."""
    start = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + words, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, check=True)
    lines = r.stderr.split()
    return time.perf_counter() - start, int(lines[-1]) / 1024, lines[-2] if len(lines) > 1 else ""


def main(argv):
    if len(argv) != 6:
        print(__doc__.splitlines()[-1].strip(), file=sys.stderr)
        return 2
    falloff, size, pixels, kernels, pairs, out = argv
    pairs = int(pairs)
    md = open(os.path.join(out, "pictures.md"), "w")
    print(f"### Reading a kernel back\n\n`falloff -maxval 65535 {size}` in a file in the page "
          f"cache, read back to a normalised kernel, {pairs} alternating runs each: the median "
          "time of the reading alone (the interpreter's start and NumPy's import left out) "
          "and the largest peak memory.\n", file=md)
    print("| kernel file | NumPy recipe | peak | falloff-blur's reader | peak |\n|---|---|---|---|---|", file=md)
    for name, options in (("plain", []), ("-raw", ["-raw"])):
        path = os.path.join(out, f"kernel{'-raw' if options else ''}.pgm")
        with open(path, "wb") as f:
            subprocess.run([falloff] + options + ["-maxval", "65535", size], stdout=f, check=True)
        runs = {"numpy": [], "blur": []}
        for _ in range(pairs):
            runs["numpy"].append(timed([sys.executable, "-c", READ, path]))
            runs["blur"].append(timed([sys.executable, "-c", BLUR_READ, path, BLUR]))
        cells = [f"{statistics.median(float(r[2]) for r in runs[w]):.2f} s | "
                 f"{max(r[1] for r in runs[w]) / 1024:.2f} GiB" for w in ("numpy", "blur")]
        print(f"| {name}, {os.path.getsize(path) / 1e6:.0f} MB | {cells[0]} | {cells[1]} |", file=md)
        os.remove(path)

    columns, rows = (int(n) for n in pixels.split("x"))
    rng = np.random.default_rng(1)
    coarse = rng.integers(0, 256, (rows // 10, columns // 10, 3), dtype=np.uint8)
    photo = cv2.resize(coarse, (columns, rows), interpolation=cv2.INTER_CUBIC).astype(np.int16)
    photo = np.clip(photo + rng.integers(-8, 9, photo.shape), 0, 255).astype(np.uint8)
    source = os.path.join(out, "photo.png")
    cv2.imwrite(source, photo)
    recipe_script = os.path.join(out, "opencv_recipe.py")
    open(recipe_script, "w").write(OPENCV)
    print(f"\n### Blurring a photograph\n\nA {columns} x {rows} RGB photograph (PNG, synthesised) "
          f"blurred through `falloff -maxval 65535 -weight 0.3 N`, reading and writing "
          f"included: falloff-blur and the OpenCV recipe, {pairs} alternating pairs, median "
          "time and largest peak memory; ImageMagick's recipe once, where its command line "
          "takes the kernel.\n", file=md)
    print("| N | falloff-blur | peak | OpenCV recipe | peak | falloff-blur / recipe | "
          "ImageMagick | peak |\n|---|---|---|---|---|---|---|---|", file=md)
    for n in kernels.split():
        kernel = os.path.join(out, f"k{n}.pgm")
        with open(kernel, "wb") as f:
            subprocess.run([falloff, "-maxval", "65535", "-weight", "0.3", n], stdout=f, check=True)
        blur, opencv = [], []
        for _ in range(pairs):
            blur.append(timed([sys.executable, BLUR, kernel, source, os.path.join(out, "b.png")]))
            opencv.append(timed([sys.executable, recipe_script, kernel, source,
                                 os.path.join(out, "r.png")]))
        ours = cv2.imread(os.path.join(out, "b.png")).astype(int)
        theirs = cv2.imread(os.path.join(out, "r.png")).astype(int)
        assert np.abs(ours - theirs).max() <= 1, f"falloff-blur and the recipe differ at {n}"
        magick = "-", "-"
        if int(n) <= 31:
            t, peak, _ = timed(["bash", "-c", MAGICK, "magick", kernel, source,
                                os.path.join(out, "m.png")])
            magick = f"{t:.1f} s", f"{peak:.0f} MiB"
        b, o = (statistics.median(r[0] for r in runs) for runs in (blur, opencv))
        print(f"| {n} | {b:.1f} s | {max(r[1] for r in blur):.0f} MiB | {o:.1f} s | "
              f"{max(r[1] for r in opencv):.0f} MiB | {b / o:.2f} | {magick[0]} | {magick[1]} |",
              file=md)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
