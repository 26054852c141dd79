#!/usr/bin/env python3
"""The recipes of doc/recipes.md, code a user writes, each held to
falloff-blur's output within a grey level: the NumPy reading of a kernel
(plain and binary, 8 and 16 bits, odd and even sizes), the SciPy and
OpenCV lines, the alpha-weighted form; and the ImageMagick table, each of
its sizes the largest whose argument (made by the recipes' own command)
fits one command-line word, the next refused.

usage: recipes_test.py FALLOFF_BLUR FALLOFF [unittest options]
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "falloff-blur"))
import fixtures as fx  # noqa: E402

import cv2  # noqa: E402,F401 (the OpenCV recipes import it: without it, this fails at once)

RECIPES = os.path.join(HERE, "recipes.md")
BLUR = FALLOFF = None
ARGUMENT_LIMIT = 131072  # Linux's MAX_ARG_STRLEN, the NUL included


def recipe(name):
    """The code of recipes.md's block marked <!-- recipe: name -->."""
    text = fx.read_file(RECIPES).decode()
    match = re.search(r"<!-- recipe: %s -->\n```python\n(.*?)```" % re.escape(name), text, re.S)
    if not match:
        raise AssertionError(f"doc/recipes.md has no recipe {name}")
    return match.group(1)


def falloff(*args):
    return subprocess.run([FALLOFF] + [str(a) for a in args], check=True, capture_output=True).stdout


class Recipes(fx.FolderCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        rng = np.random.default_rng(11)
        cls.picture = rng.integers(0, 256, (40, 50)).astype(np.uint8)
        cls.picture[:, :15] = 250
        cls.source = os.path.join(cls.folder, "picture.png")
        fx.write_file(cls.source, fx.png(cls.picture))

    def blurred_by_falloff_blur(self, kernel_path, source):
        target = self.path("blurred.png")
        r = subprocess.run([BLUR, kernel_path, source, target], capture_output=True)
        self.assertEqual((r.returncode, r.stderr), (0, b""), f"falloff-blur on {kernel_path}")
        return fx.read_png(fx.read_file(target))[0].astype(np.float64)

    def read_by_recipe(self, args):
        fx.write_file(self.path("kernel.pgm"), falloff(*args))
        scope = {}
        cwd = os.getcwd()
        os.chdir(self.folder)
        try:
            exec(recipe("numpy-read"), scope)
        finally:
            os.chdir(cwd)
        return scope["kernel"]

    def test_the_numpy_reading_and_the_convolution_lines(self):
        for args in (["-maxval", 65535, "-weight", 0.3, 15], ["-maxval", 65535, "-weight", 0.3, 13.5, 9.5],
                     ["-raw", "-maxval", 65535, "-weight", 0.3, 13.5, 9.5], ["-raw", "-weight", 0.3, 9], [5]):
            name = "falloff " + " ".join(str(a) for a in args)
            with self.subTest(name):
                kernel = self.read_by_recipe(args)
                ours = self.blurred_by_falloff_blur(self.path("kernel.pgm"), self.source)
                ok, how = fx.within_a_level(ours, fx.exact_blur(self.picture, kernel, 255, False))
                self.assertTrue(ok, f"the NumPy recipe's kernel, {name}: {how}")
                for line in ("scipy", "opencv"):
                    scope = {"kernel": kernel, "picture": self.picture.astype(np.float64)}
                    exec(recipe(line), scope)
                    theirs = np.clip(np.rint(scope["blurred"]), 0, 255)
                    ok, how = fx.within_a_level(ours, theirs)
                    self.assertTrue(ok, f"the {line} line, {name}: {how}")

    def test_the_alpha_recipe(self):
        rng = np.random.default_rng(13)
        rgba = rng.integers(0, 256, (30, 40, 4)).astype(np.uint8)
        rgba[..., 3] = rng.choice([0, 40, 255], (30, 40))
        rgba[:, 10:25, 3] = 0
        source = self.path("rgba.png")
        fx.write_file(source, fx.png(rgba))
        scope = {"kernel": self.read_by_recipe(["-maxval", 65535, "-weight", 0.3, 9]),
                 "pixels": rgba.astype(np.float64), "top": 255}
        exec(recipe("alpha"), scope)
        ours = self.blurred_by_falloff_blur(self.path("kernel.pgm"), source)
        theirs = np.clip(np.rint(scope["blurred"]), 0, 255)
        visible = theirs[..., -1] >= 8
        self.assertLessEqual(np.abs(ours - theirs)[visible].max(), 1)
        self.assertLessEqual(np.abs(ours - theirs)[..., -1].max(), 1)

    def argument(self, maxval, weight, size):
        """ImageMagick's argument for a kernel, by the recipes' command."""
        fx.write_file(self.path("kernel.pgm"), falloff("-maxval", maxval, "-weight", weight, size))
        command = subprocess.run([os.path.join(ROOT, "release", "doc_command.sh"), "magick-kernel"],
                                 check=True, capture_output=True, text=True).stdout
        subprocess.run(["bash", "-euo", "pipefail", "-c", command], cwd=self.folder, check=True)
        return fx.read_file(self.path("kernel.txt")).decode()

    def test_the_imagemagick_table(self):
        text = fx.read_file(RECIPES).decode().split("<!-- imagemagick-limits -->\n", 1)[1]
        rows = [line.strip("|").split("|") for line in text.split("\n\n")[0].splitlines()[2:]]
        tiny = self.path("tiny.png")
        fx.write_file(tiny, fx.png(np.zeros((4, 4), dtype=np.uint8)))

        def length(maxval, weight, size):  # the argument's bytes with its NUL, by NumPy, for speed
            levels = falloff("-maxval", maxval, "-weight", weight, size).split(b"\n", 3)
            values = np.array(levels[3].split(), dtype=np.int64) - int(levels[2]) // 2
            digits = np.searchsorted([10, 100, 1000, 10000, 100000], np.abs(values), side="right") + 1
            return len(levels[1].replace(b" ", b"x") + b":") + int((1 + (values < 0) + digits).sum()) + 1
        for row in rows:
            maxval = row[0].strip()
            for weight, stated in zip(("0.3", "6"), row[1:]):
                n = int(stated)
                with self.subTest(f"maxval {maxval}, weight {weight}"):
                    for size in (n, n + 1):  # the NumPy count is the recipe's
                        self.assertEqual(length(maxval, weight, size), len(self.argument(maxval, weight, size)) + 1)
                    smaller = range(2, n + 1)  # a run of falloff for each, side by side
                    with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as runs:
                        fitting = list(runs.map(lambda size: length(maxval, weight, size) <= ARGUMENT_LIMIT, smaller))
                    self.assertTrue(all(fitting), f"sizes that do not fit: {[s for s, f in zip(smaller, fitting) if not f]}")
                    self.assertGreater(length(maxval, weight, n + 1), ARGUMENT_LIMIT)
                    with self.assertRaises(OSError) as refused:  # E2BIG: "Argument list too long"
                        subprocess.run(["convert", tiny, "-define", "convolve:scale=!", "-morphology", "Convolve",
                                        self.argument(maxval, weight, n + 1), self.path("x.png")], check=True)
                    self.assertEqual(refused.exception.errno, 7)


def main():
    global BLUR, FALLOFF
    if len(sys.argv) < 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    BLUR, FALLOFF = (os.path.abspath(p) if os.sep in p else shutil.which(p) for p in sys.argv[1:3])
    program = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
