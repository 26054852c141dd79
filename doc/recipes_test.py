#!/usr/bin/env python3
"""The recipes of doc/recipes.md, code a user writes, each held to
falloff-blur's output within a grey level: the NumPy reading of a kernel
(plain and binary, 8 and 16 bits, odd and even sizes), the SciPy and
OpenCV lines, the alpha-weighted form; the ImageMagick table, each of
its sizes the largest whose argument (made by the recipes' own command)
fits one command-line word, the next refused; and the GNU parallel
commands for one machine, run as they stand on pictures of which some are
damaged, then resumed once those are mended.

usage: recipes_test.py FALLOFF_BLUR FALLOFF [unittest options]
"""
import concurrent.futures
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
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


def recipe(name, language="python"):
    """The code of recipes.md's block marked <!-- recipe: name -->."""
    text = fx.read_file(RECIPES).decode()
    match = re.search(r"<!-- recipe: %s -->\n```%s\n(.*?)```" % (re.escape(name), language), text, re.S)
    if not match:
        raise AssertionError(f"doc/recipes.md has no recipe {name}")
    return match.group(1)


def falloff(*args):
    return subprocess.run([FALLOFF] + [str(a) for a in args], check=True, capture_output=True).stdout


def parallels_own(line):
    """A line GNU parallel's helpers print of the machine, not of a job:
    in a root without /sys, lscpu's "failed to determine number of CPUs"."""
    return line.startswith("lscpu: ")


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


def job_log(path):
    """The job log's entries, in its order, as dicts by its header's names."""
    lines = fx.read_file(path).decode().splitlines()
    header = lines[0].split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:]]


def picture_of(entry):
    """The picture a job log entry's command blurred."""
    named = [word for word in entry["Command"].split() if word.startswith("pictures/")]
    if len(named) != 1:
        raise AssertionError(f"the job log entry {entry} names no one picture")
    return named[0]


class ParallelRecipe(unittest.TestCase):
    """The GNU parallel commands for one machine, as recipes.md prints them."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="falloff-blur-parallel-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        home = os.path.join(self.folder, "home")  # GNU parallel's own files, and no user's configuration
        os.mkdir(home)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("PARALLEL", "VIPS_"))}
        self.env.update(HOME=home, PATH=os.pathsep.join([os.path.dirname(BLUR), os.path.dirname(FALLOFF),
                                                         os.environ.get("PATH", os.defpath)]))
        found = shutil.which("parallel", path=self.env["PATH"])
        version = subprocess.run([found, "--version"], capture_output=True, text=True).stdout if found else ""
        if not version.startswith("GNU parallel"):
            self.fail("the recipes' test needs GNU parallel (Debian package parallel), found: "
                      f"{found or 'no parallel'}")
        self.work = os.path.join(self.folder, "work")
        os.makedirs(os.path.join(self.work, "pictures"))

    def run_recipe(self, name):
        return subprocess.run(["bash", "-euo", "pipefail", "-c", recipe(name, "sh")], cwd=self.work,
                              env=self.env, stdin=subprocess.DEVNULL, capture_output=True)

    def leftovers(self):
        return [os.path.join(top, n) for top, folders, files in os.walk(self.folder)
                for n in folders + files if n.startswith(".falloff-blur-")]

    def check_output(self, picture, pixels):
        """The output of pictures/PICTURE: a PNG of its size, the same bytes
        as the picture blurred again in a run of its own, on 3 threads."""
        name = os.path.splitext(picture)[0] + ".png"
        data = fx.read_file(os.path.join(self.work, "blurred", name))
        read = cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_UNCHANGED)
        self.assertIsNotNone(read, f"blurred/{name}: not a picture a PNG reader takes")
        self.assertEqual(read.shape[:2], pixels.shape[:2], f"blurred/{name}: its size")
        again = os.path.join(self.folder, "again-" + name)
        r = subprocess.run([BLUR, "kernel.pgm", os.path.join("pictures", picture), again],
                           cwd=self.work, env=dict(self.env, VIPS_CONCURRENCY="3"), capture_output=True)
        self.assertEqual((r.returncode, r.stderr), (0, b""), f"{picture} blurred again")
        self.assertEqual(fx.read_file(again), data, f"{picture} blurred again: not the same bytes")

    def test_damaged_pictures_then_resumed(self):
        rng = np.random.default_rng(17)
        sound, damaged = {}, {}
        for n in range(20):
            kind = ("png", "jpg", "tif")[n % 3]
            shape = (30 + n, 41 - n) + ((3,) if n % 2 else ())
            pixels = rng.integers(0, 256, shape).astype(np.uint8)
            if kind == "png":
                data = fx.png(pixels)
            elif kind == "jpg":
                data = cv2.imencode(".jpg", pixels)[1].tobytes()
            else:
                data = fx.tiff(pixels)
            sound[f"p{n:02}.{kind}"] = (data, pixels)
        # A JPEG cut short, a PNG whose image data fails its CRC, a TIFF cut in two.
        jpeg, png, tif = "p04.jpg", "p09.png", "p14.tif"
        damaged[jpeg] = sound[jpeg][0][:len(sound[jpeg][0]) // 2]
        chunks = sound[png][0]
        at = chunks.index(b"IDAT") + 4 + struct.unpack(">I", chunks[chunks.index(b"IDAT") - 4:][:4])[0]
        damaged[png] = chunks[:at] + bytes([chunks[at] ^ 1]) + chunks[at + 1:]
        damaged[tif] = sound[tif][0][:len(sound[tif][0]) * 2 // 3]
        for name, (data, _) in sound.items():
            fx.write_file(os.path.join(self.work, "pictures", name), damaged.get(name, data))
        failing = {"pictures/" + name for name in damaged}
        everyone = {"pictures/" + name for name in sound}

        r = self.run_recipe("parallel")
        self.assertEqual(r.returncode, 3, f"the first run's status, the number that failed: {r.stderr}")
        lines = [line for line in r.stderr.decode().splitlines() if not parallels_own(line)]
        said = {line.split(": ")[1]: line for line in lines}
        self.assertEqual((len(lines), set(said)), (3, failing), f"the first run's standard error: {lines}")
        for line in lines:
            self.assertTrue(line.startswith("falloff-blur: pictures/"), f"not falloff-blur's one line: {line}")
        example = re.search(r"`falloff-blur: pictures/\S+\.jpg: (.*?)`", fx.read_file(RECIPES).decode()).group(1)
        self.assertEqual(said["pictures/" + jpeg].split(": ", 2)[2], example,
                         f"{jpeg}, cut short: its line, against the recipe's example")

        first = job_log(os.path.join(self.work, "blurred.log"))
        self.assertEqual(sorted(picture_of(e) for e in first), sorted(everyone), "the first job log's pictures")
        for entry in first:
            picture = picture_of(entry)
            self.assertEqual(entry["Exitval"], "1" if picture in failing else "0", f"{picture}: its Exitval")
            self.assertEqual(entry["Signal"], "0", f"{picture}: its Signal")

        written = {os.path.splitext(name)[0] + ".png" for name in sound if name not in damaged}
        self.assertEqual(sorted(os.listdir(os.path.join(self.work, "blurred"))), sorted(written),
                         "blurred/ after the first run: the sound pictures' outputs and nothing else")
        self.assertEqual(self.leftovers(), [], "temporary files after the first run")
        kept = {}
        for picture, (_, pixels) in sound.items():
            if picture not in damaged:
                self.check_output(picture, pixels)
                name = os.path.splitext(picture)[0] + ".png"
                status = os.stat(os.path.join(self.work, "blurred", name))
                kept[name] = (status.st_ino, status.st_mtime_ns, fx.read_file(os.path.join(self.work, "blurred", name)))

        for name in damaged:  # mended
            fx.write_file(os.path.join(self.work, "pictures", name), sound[name][0])
        r = self.run_recipe("parallel-resume")
        resumed = [line for line in r.stderr.decode().splitlines() if not parallels_own(line)]
        self.assertEqual((r.returncode, resumed), (0, []), "the resumed run")
        log = job_log(os.path.join(self.work, "blurred.log"))
        self.assertEqual(log[:len(first)], first, "the resumed run changed the first run's entries")
        added = log[len(first):]
        self.assertEqual(sorted(picture_of(e) for e in added), sorted(failing), "the resumed run's jobs")
        for entry in added:
            self.assertEqual((entry["Exitval"], entry["Signal"]), ("0", "0"), f"{picture_of(entry)}, resumed")
        names = sorted(os.path.splitext(name)[0] + ".png" for name in sound)
        self.assertEqual(sorted(os.listdir(os.path.join(self.work, "blurred"))), names, "blurred/ once resumed")
        self.assertEqual(self.leftovers(), [], "temporary files after the resumed run")
        for name, (inode, mtime, data) in kept.items():
            path = os.path.join(self.work, "blurred", name)
            status = os.stat(path)
            self.assertEqual((status.st_ino, status.st_mtime_ns, fx.read_file(path)), (inode, mtime, data),
                             f"{name}: written by the first run, touched by the resumed one")
        for picture in damaged:
            self.check_output(picture, sound[picture][1])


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
