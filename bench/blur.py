#!/usr/bin/env python3
"""falloff-blur's time and memory on a photograph (synthesised, RGB, as a
PNG and as a quality 92 JPEG) through falloff -maxval 65535 -weight 0.3 N,
reading and writing included: in PAIRS alternating rounds (hyperfine, one
run a command a round) beside its floor, `vips copy` of the same picture
(libvips decoding and encoding it, computing nothing), on every core and
on two (taskset -c 0,1), and the recipes' OpenCV line on one; the peak
memory of each (/usr/bin/time), of a picture four times as tall, and
ImageMagick's recipe once where its command line takes the kernel; the
start-up on a 64 x 64 picture. falloff-blur's output is checked first
against the OpenCV line's, within a grey level. Writes OUT/blur-*.json and
OUT/blur-peaks.json for bench/report.py.
usage: blur.py FALLOFF FALLOFF_BLUR PICTURE KERNELS PAIRS OUT"""
import json
import os
import re
import subprocess
import sys

import cv2
import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def recipe(name):
    text = open(os.path.join(ROOT, "doc", "recipes.md")).read()
    return re.search(r"<!-- recipe: %s -->\n```python\n(.*?)```" % name, text, re.S).group(1)


# The recipes' reading and OpenCV line, a channel at a time, as a user would run them.
OPENCV = "import sys\nimport cv2\n" + recipe("numpy-read").replace('"kernel.pgm"', "sys.argv[1]") + \
    "image = cv2.imread(sys.argv[2])\nout = np.empty_like(image)\nfor c in range(image.shape[2]):\n" \
    "    picture = image[..., c].astype(np.float64)\n    " + recipe("opencv").replace("\n", "\n    ") + \
    "out[..., c] = np.clip(np.rint(blurred), 0, 255)\ncv2.imwrite(sys.argv[3], out)\n"


def peak(*words):
    """The peak memory of a run, MiB."""
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + list(words), stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, check=True)
    return int(r.stderr.split()[-1]) / 1024


def main(argv):
    if len(argv) != 6:
        sys.exit(print(__doc__.splitlines()[-1], file=sys.stderr) or 2)
    falloff, blur, picture, kernels, pairs, out = argv
    columns, rows = (int(n) for n in picture.split("x"))
    path = lambda name: os.path.join(out, name)  # noqa: E731
    rng = np.random.default_rng(1)
    coarse = rng.integers(0, 256, (rows // 10, columns // 10, 3), dtype=np.uint8)
    photo = cv2.resize(coarse, (columns, rows), interpolation=cv2.INTER_CUBIC).astype(np.int16)
    photo = np.clip(photo + rng.integers(-8, 9, photo.shape), 0, 255).astype(np.uint8)
    for name, pixels in (("photo", photo), ("tall", np.concatenate([photo, photo[::-1]] * 2))):
        cv2.imwrite(path(name + ".png"), pixels)
        cv2.imwrite(path(name + ".jpg"), pixels, [cv2.IMWRITE_JPEG_QUALITY, 92])
    cv2.imwrite(path("small.png"), photo[:64, :64])
    open(path("opencv.py"), "w").write(OPENCV)
    sizes = kernels.split()
    for n in sizes + ["5"]:
        with open(path(f"k{n}.pgm"), "wb") as f:
            subprocess.run([falloff, "-maxval", "65535", "-weight", "0.3", n], stdout=f, check=True)
    commands, peaks = [], {}
    for fmt in ("png", "jpg"):
        source, target = path(f"photo.{fmt}"), path(f"out.{fmt}")
        for cores, prefix in (("all", ""), ("two", "taskset -c 0,1 ")):
            commands += ["-n", f"copy {fmt} {cores}", f"{prefix}vips copy {source} {target}"]
            for n in sizes:
                commands += ["-n", f"blur {fmt} {n} {cores}", f"{prefix}{blur} {path(f'k{n}.pgm')} {source} {target}"]
        for n in sizes:
            kernel = path(f"k{n}.pgm")
            commands += ["-n", f"recipe {fmt} {n}", f"taskset -c 0 python3 {path('opencv.py')} {kernel} {source} {target}"]
            peaks[f"blur {fmt} {n}"] = peak(blur, kernel, source, target)
            peaks[f"recipe {fmt} {n}"] = peak("python3", path("opencv.py"), kernel, source, target)
        peaks[f"copy {fmt}"] = peak("vips", "copy", source, target)
        middle = "101" if "101" in sizes else sizes[-1]
        peaks[f"tall {fmt} {middle}"] = peak(blur, path(f"k{middle}.pgm"), path(f"tall.{fmt}"), target)
    for n in sizes:  # the same blur, within a level
        subprocess.run([blur, path(f"k{n}.pgm"), path("photo.png"), path("ours.png")], check=True)
        subprocess.run(["python3", path("opencv.py"), path(f"k{n}.pgm"), path("photo.png"), path("theirs.png")],
                       check=True)
        worst = np.abs(cv2.imread(path("ours.png")).astype(int) - cv2.imread(path("theirs.png"))).max()
        assert worst <= 1, f"falloff-blur and the OpenCV line differ by {worst} at {n} cells"
    for round in range(int(pairs)):
        subprocess.run(["hyperfine", "-N", "-r", "1", "--style", "none", "--export-json",
                        path(f"blur-{round}.json")] + commands, check=True, stdout=subprocess.DEVNULL)
    command = subprocess.run([os.path.join(ROOT, "release", "doc_command.sh"), "magick-kernel"], check=True,
                             capture_output=True, text=True).stdout
    for n in (s for s in sizes if int(s) <= 31):  # ImageMagick's command line takes these kernels
        subprocess.run(["cp", path(f"k{n}.pgm"), path("kernel.pgm")], check=True)
        subprocess.run(["bash", "-c", command], cwd=out, check=True)
        magick = ["convert", path("photo.png"), "-define", "convolve:scale=!", "-morphology", "Convolve",
                  open(path("kernel.txt")).read(), path("magick.png")]
        subprocess.run(["hyperfine", "-N", "-r", "1", "--style", "none", "--export-json",
                        path(f"blur-magick-{n}.json"), "-n", f"magick png {n}", " ".join(
                            "'" + w + "'" for w in magick)], check=True, stdout=subprocess.DEVNULL)
        peaks[f"magick png {n}"] = peak(*magick)
    subprocess.run(["hyperfine", "-N", "-w", "3", "-r", "30", "--style", "none", "--export-json",
                    path("blur-startup.json"), "-n", "blur", f"{blur} {path('k5.pgm')} {path('small.png')} "
                    f"{path('s.png')}", "-n", "copy", f"vips copy {path('small.png')} {path('s.png')}"],
                   check=True, stdout=subprocess.DEVNULL)
    json.dump({"peaks": peaks, "cores": os.cpu_count(), "sizes": sizes, "picture": picture},
              open(path("blur-peaks.json"), "w"))


if __name__ == "__main__":
    main(sys.argv[1:])
