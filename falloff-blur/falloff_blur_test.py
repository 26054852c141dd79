#!/usr/bin/env python3
"""falloff-blur as its users run it, through the built (or installed)
command and nothing of its insides: the kernel read back and refused where
it is faulty; the blur held to the exact float64 blur on every kind of
picture and every convolution route; the same picture back, with its
metadata, in every format; every picture read strictly, cut or damaged
ones refused; the output written whole or not at all, only where the user
asked, with its modes; and one line for every failure.

Without unittest options, each class of cases runs in a process of its
own, side by side.

usage: falloff_blur_test.py FALLOFF_BLUR FALLOFF [unittest options]
"""
import errno
import io
import os
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

import numpy as np
from PIL import Image, ImageCms

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests"))
import fixtures as fx  # noqa: E402
from kernel_model import kernel_cells  # noqa: E402

BLUR = FALLOFF = None  # the commands under test, from the command line
SANITIZED = False  # falloff-blur was built with AddressSanitizer
TEMPORARY_PREFIX = ".falloff-blur-"


def falloff(*args):
    return subprocess.run([FALLOFF] + [str(a) for a in args], check=True, capture_output=True).stdout


def blur(*args, stdin=None, preexec=None, timeout=120, stdout=subprocess.PIPE, program=None, **options):
    """falloff-blur (or program) run on args: the finished process."""
    return subprocess.run([program or BLUR] + [str(a) for a in args], input=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, preexec_fn=preexec, timeout=timeout, **options)


def address_limit(limit):
    """A child's set-up that limits its address space, or None where
    falloff-blur was built with AddressSanitizer, whose shadow memory alone
    needs more: there the run goes on without it, saying so."""
    if SANITIZED:
        print("address-space limit left out: AddressSanitizer", file=sys.stderr)
        return None
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def as_nobody():
    """A child's set-up that drops root for the user nobody."""
    os.setgroups([])
    os.setgid(65534)
    os.setuid(65534)


def opened(path):
    """A picture file read whole by Pillow, its file closed."""
    with Image.open(path) as picture:
        picture.load()
    return picture


def read_back(path):
    """The samples of an output file: PNG, TIFF and PNM by the test's own
    readers, anything else by Pillow."""
    data = fx.read_file(path)
    if data[:8] == fx.PNG_SIGNATURE:
        return fx.read_png(data)[0]
    if data[:4] in (b"II*\0", b"MM\0*"):
        return fx.read_tiff(data)
    if data[:2] in (b"P5", b"P6"):
        return fx.read_pnm(data)[0]
    return np.asarray(opened(path))


def kind_of(path):
    """(bits a sample, bands) of a PNG, TIFF or PNM output."""
    data = fx.read_file(path)
    if data[:8] == fx.PNG_SIGNATURE:
        samples, bits, _ = fx.read_png(data)
        return bits, 1 if samples.ndim == 2 else samples.shape[2]
    if data[:4] in (b"II*\0", b"MM\0*"):
        tags = fx.tiff_tags(data)
        return tags[258][0], tags.get(277, [1])[0]
    samples, maxval = fx.read_pnm(data)
    return 16 if maxval > 255 else 8, 1 if samples.ndim == 2 else samples.shape[2]


class Case(fx.FolderCase):
    """A folder of the class's own, and the checks every case makes."""

    def write(self, name, data):
        return fx.write_file(self.path(name), data)

    def kernel(self, *args, name=None):
        return self.write(name or "k_" + "_".join(str(a) for a in args) + ".pgm", falloff(*args))

    def picture(self, name, pixels, mode=None, **options):
        path = self.path(name)
        Image.fromarray(pixels, mode).save(path, **options)
        return path

    def leftovers(self, folder=None):
        return [f for f in os.listdir(folder or self.folder) if f.startswith(TEMPORARY_PREFIX)]

    def assert_written(self, r, what):
        self.assertEqual((r.returncode, r.stderr.decode(errors="replace")), (0, ""), what)

    def assert_refused(self, r, what, *words, status=1):
        """A failure as every failure ends: the status, one line on standard
        error starting with the program's name, holding each of words."""
        err = r.stderr.decode(errors="replace")
        self.assertEqual(r.returncode, status, f"{what}: {err!r}")
        self.assertEqual(err.count("\n"), 1, f"{what}: not one line: {err!r}")
        self.assertTrue(err.startswith("falloff-blur: ") or err.startswith("usage: falloff-blur "),
                        f"{what}: {err!r}")
        for word in words:
            self.assertIn(word, err, what)


# A small picture of each kind, the samples falloff-blur must read from it,
# and how its output must come out.
def kinds(rng):
    grey = rng.integers(0, 256, (20, 30), dtype=np.uint8)
    grey[:, :10] = 255  # for the clamping of a kernel with negative cells
    grey[:, 10:13] = 0
    rgb = rng.integers(0, 256, (20, 30, 3), dtype=np.uint8)
    rgb[..., 1] = 255 - rgb[..., 0]  # each channel its own
    rgba = np.dstack([rgb, rng.choice([0, 60, 255], (20, 30)).astype(np.uint8)])
    palette = Image.fromarray(rgb).quantize(16)
    keyed = palette.copy()
    keyed.info["transparency"] = 3
    bits = rng.integers(0, 2, (20, 30), dtype=np.uint8).astype(bool)
    grey16 = rng.integers(0, 65536, (20, 30), dtype=np.uint16)
    rgb16 = rng.integers(0, 65536, (20, 30, 3), dtype=np.uint16)
    la16 = np.dstack([grey16, rng.choice([0, 30000, 65535], (20, 30)).astype(np.uint16)])
    rgba16 = np.dstack([rgb16, rng.choice([0, 700, 30000, 65535], (20, 30)).astype(np.uint16)])
    grey_key = np.dstack([grey, np.where(grey == grey[0, 20], 0, 255).astype(np.uint8)])
    rgb_key = np.dstack([rgb, np.where((rgb == rgb[3, 4]).all(axis=2), 0, 255).astype(np.uint8)])

    def pil(image, **options):
        def save(path):
            image.save(path, **options)
        return save

    def data(maker, *args, **options):
        def save(path):
            fx.write_file(path, maker(*args, **options))
        return save
    return [  # name, file, writer, samples read, top, alpha, (bits, bands) out
        ("8-bit grey", "grey.png", data(fx.png, grey), grey, 255, False, (8, 1)),
        ("bilevel, as 8-bit grey", "bits.png", pil(Image.fromarray(bits)),
         bits.astype(np.uint8) * 255, 255, False, (8, 1)),
        ("grey with alpha", "la.png", data(fx.png, rgba[..., [0, 3]]), rgba[..., [0, 3]], 255, True, (8, 2)),
        ("RGB", "rgb.png", data(fx.png, rgb), rgb, 255, False, (8, 3)),
        ("RGBA", "rgba.png", data(fx.png, rgba), rgba, 255, True, (8, 4)),
        ("palette, as RGB", "p.png", pil(palette), np.asarray(palette.convert("RGB")), 255, False, (8, 3)),
        ("palette with transparency, as RGBA", "pt.png", pil(keyed, transparency=3),
         np.asarray(keyed.convert("RGBA")), 255, True, (8, 4)),
        ("16-bit grey PNG", "g16.png", data(fx.png, grey16), grey16, 65535, False, (16, 1)),
        ("16-bit grey TIFF", "g16.tiff", data(fx.tiff, grey16), grey16, 65535, False, (16, 1)),
        ("16-bit grey PGM", "g16.pgm", data(fx.pnm, grey16), grey16, 65535, False, (16, 1)),
        ("8-bit grey TIFF", "g8.tiff", data(fx.tiff, grey), grey, 255, False, (8, 1)),
        ("8-bit RGB TIFF", "c8.tiff", data(fx.tiff, rgb, compression=8), rgb, 255, False, (8, 3)),
        ("8-bit grey PGM", "g8.pgm", data(fx.pnm, grey), grey, 255, False, (8, 1)),
        ("8-bit RGB PPM", "c8.ppm", data(fx.pnm, rgb), rgb, 255, False, (8, 3)),
        ("plain 8-bit PGM", "p8.pgm", data(fx.pnm, grey, plain=True), grey, 255, False, (8, 1)),
        ("grey with a colour key, as grey with alpha", "gt.png",
         pil(Image.fromarray(grey), transparency=int(grey[0, 20])), grey_key, 255, True, (8, 2)),
        ("RGB with a colour key, as RGBA", "ct.png",
         pil(Image.fromarray(rgb), transparency=tuple(int(v) for v in rgb[3, 4])), rgb_key, 255, True, (8, 4)),
        ("16-bit RGB PNG", "c16.png", data(fx.png, rgb16), rgb16, 65535, False, (16, 3)),
        ("16-bit RGB TIFF", "c16.tiff", data(fx.tiff, rgb16), rgb16, 65535, False, (16, 3)),
        ("16-bit RGB PPM", "c16.ppm", data(fx.pnm, rgb16), rgb16, 65535, False, (16, 3)),
        ("16-bit grey with alpha", "la16.png", data(fx.png, la16), la16, 65535, True, (16, 2)),
        ("16-bit grey with alpha TIFF", "la16.tiff", data(fx.tiff, la16), la16, 65535, True, (16, 2)),
        ("16-bit RGBA PNG", "c16a.png", data(fx.png, rgba16), rgba16, 65535, True, (16, 4)),
    ]


def seen(got, want, top, alpha):
    """got and want where the exact alpha is at least a sixteenth of full
    (colour under less alpha is held less tightly), alpha everywhere."""
    if not alpha:
        return got, want
    visible = want[..., -1] >= top / 16
    return np.concatenate([got[visible].ravel(), got[..., -1].ravel()]), \
        np.concatenate([want[visible].ravel(), want[..., -1].ravel()])


class KernelFiles(Case):
    """The kernel: falloff's PGM read back, every fault refused."""

    def setUp(self):
        rng = np.random.default_rng(1)
        self.grey = rng.integers(0, 256, (9, 11), dtype=np.uint8)
        self.source = self.write("grey.png", fx.png(self.grey))

    def test_levels_read_back_as_falloff_wrote_them(self):
        cases = [("plain 255", b"P2\n3 1\n255\n 127 255 127\n"),
                 ("plain 65535", b"P2\n3 1\n65535\n 32767 65535 32767\n"),
                 ("binary 255", b"P5\n3 1\n255\n" + bytes([127, 255, 127])),
                 ("binary 65535", b"P5 3 1 65535\n" + bytes([127, 255, 255, 255, 127, 255])),
                 ("binary 256: two bytes a level", b"P5\n3 1\n256\n" + bytes([0, 128, 1, 0, 0, 128])),
                 ("header comments", b"P2\n# by hand\n3 # wide\n1\n# then\n255\n 127 255 127\n"),
                 ("a comment ending the header", b"P5\n3 1\n255#\n" + bytes([127, 255, 127]))]
        for name, data in cases:  # [0, 1, 0]: the picture comes back as it was
            with self.subTest(name):
                r = blur(self.write("k.pgm", data), self.source, self.path("out.png"))
                self.assert_written(r, name)
                self.assertTrue(np.array_equal(read_back(self.path("out.png")), self.grey), name)

    def test_standard_input_holds_the_kernel(self):
        kernel = falloff("-raw", "-weight", 0.3, 5)
        r = blur("-", self.source, self.path("stdin.png"), stdin=kernel)
        self.assert_written(r, "the kernel from standard input")
        self.assert_written(blur(self.write("k5.pgm", kernel), self.source, self.path("file.png")), "from a file")
        self.assertTrue(np.array_equal(read_back(self.path("stdin.png")), read_back(self.path("file.png"))))

    def test_faulty_kernels_are_refused_naming_them(self):
        cases = [("a plain level missing", b"P2\n3 1\n255\n 127 255\n", "cut short"),
                 ("a binary level too many", b"P5\n3 1\n255\n" + bytes(4), "more bytes"),
                 ("half a two-byte level", b"P5\n2 1\n256\n" + bytes(3), "cut short"),
                 ("two and a half two-byte levels", b"P5\n2 1\n256\n" + bytes(5), "more bytes"),
                 ("a plain kernel cut inside its last number", b"P2\n3 1\n65535\n 32767 65535 3276",
                  "cut short inside its last level"),
                 ("a negative level", b"P2\n3 1\n255\n 127 -255 127\n", "not a number"),
                 ("a level above the maximum", b"P2\n3 1\n255\n 127 256 127\n", "above the maximum"),
                 ("a binary level above the maximum", b"P5\n3 1\n200\n" + bytes([100, 201, 100]),
                  "above the maximum"),
                 ("a level beyond 32 bits", b"P2\n3 1\n65535\n 1 4294967297 1\n", "beyond 32 bits"),
                 ("text after the last level", b"P2\n3 1\n255\n 127 255 127\nxyz\n", "text after"),
                 ("a kernel of 0 rows", b"P2\n3 0\n255\n", "0 rows"),
                 ("a header of words", b"P2\nthree 1\n255\n 1 1 1\n", "width is not a number"),
                 ("a maximum grey value of 70000", b"P2\n1 1\n70000\n 1\n", "70000"),
                 ("a kernel that reads back as zero", b"P2\n2 1\n255\n 127 127\n", "zero"),
                 ("an empty file", b"", "not a kernel"),
                 ("a PPM", b"P6\n1 1\n255\n\0\0\0", "a PPM image, not a kernel")]
        for name, data, says in cases:
            with self.subTest(name):
                kernel = self.write("bad.pgm", data)
                target = self.path("out.png")
                r = blur(kernel, self.source, target)
                self.assert_refused(r, name, kernel + ": ", says)
                self.assertFalse(os.path.exists(target), name)
                self.assertEqual(self.leftovers(), [], name)

    def test_a_picture_given_as_the_kernel_says_what_a_kernel_is(self):
        photo = self.picture("photo.jpg", np.zeros((8, 8, 3), np.uint8))
        r = blur(photo, self.write("k.pgm", falloff(5)), self.path("out.png"))
        self.assert_refused(r, "a JPEG first", "a JPEG picture, not a kernel", "falloff -maxval 65535",
                            "before the picture")
        r = blur("/dev/zero", self.source, self.path("out.png"), timeout=20)
        self.assert_refused(r, "/dev/zero as the kernel", "/dev/zero: not a kernel")

    def test_a_kernel_beyond_memory_is_refused_in_one_line(self):
        limit = address_limit(640 << 20)
        if limit is None:
            self.skipTest("AddressSanitizer's shadow memory needs more than the limit")
        kernel = self.kernel("-raw", "-maxval", 65535, "-weight", 0.001, 8192)
        picture = self.write("wide.png", fx.png(np.full((8192, 8192), 128, dtype=np.uint8)))
        r = blur(kernel, picture, self.path("out.png"), preexec=limit)
        self.assert_refused(r, "8192 x 8192 cells in 640 MiB", kernel + ": not enough memory", "8192 x 8192")
        self.assertFalse(os.path.exists(self.path("out.png")))
        self.assertEqual(self.leftovers(), [])

    def test_plain_and_binary_kernels_of_1001_cells_read_alike(self):
        outputs = []
        for form in ([], ["-raw"]):
            kernel = self.kernel(*form, 1001)
            target = self.path(f"out{len(outputs)}.png")
            self.assert_written(blur(kernel, self.source, target), f"falloff {form} 1001")
            outputs.append(fx.read_file(target))
        self.assertEqual(outputs[0], outputs[1], "falloff 1001 and falloff -raw 1001")


class Blurring(Case):
    """The blur itself, against ImageMagick and the exact blur."""

    def test_a_step_blurs_without_overshoot(self):
        step = np.full((40, 300), 64 * 257, dtype=np.uint16)
        step[:, 150:] = 192 * 257
        target = self.path("step.pgm")
        self.assert_written(blur(self.kernel(101), self.write("step.png", fx.png(step)), target), "step")
        out = read_back(target).astype(np.int64)
        self.assertTrue(out.min() >= 64 * 257 and out.max() <= 192 * 257, f"{out.min()}..{out.max()}")
        self.assertFalse((np.diff(out, axis=1) < 0).any(), "a row that falls")

    def magick_kernel(self, kernel_path):
        """ImageMagick's kernel argument, made by the recipes' own command."""
        folder = tempfile.mkdtemp(dir=self.folder)
        shutil.copy(kernel_path, os.path.join(folder, "kernel.pgm"))
        command = subprocess.run([os.path.join(ROOT, "release", "doc_command.sh"), "magick-kernel"],
                                 check=True, capture_output=True, text=True).stdout
        subprocess.run(["bash", "-euo", "pipefail", "-c", command], cwd=folder, check=True)
        return fx.read_file(os.path.join(folder, "kernel.txt")).decode()

    def magick(self, source, kernel_path, target):
        subprocess.run(["convert", source, "-define", "convolve:scale=!", "-morphology", "Convolve",
                        self.magick_kernel(kernel_path), "-depth", "16", target], check=True)

    def test_the_convolution_is_imagemagicks(self):
        kernel = self.kernel("-maxval", 65535, "-weight", 0.3, 13.5, 9.5)
        self.assertEqual(fx.kernel_of(fx.read_file(kernel)).shape, (10, 14))
        impulse = np.zeros((30, 40), dtype=np.uint16)
        impulse[12, 17] = 65535
        source = self.write("impulse.png", fx.png(impulse))
        self.magick(source, kernel, self.path("magick.png"))
        self.assert_written(blur(kernel, source, self.path("ours.png")), "impulse")
        worst = np.abs(read_back(self.path("magick.png")).astype(float) - read_back(self.path("ours.png"))).max()
        self.assertLessEqual(worst, 1, "an impulse through an even, off-centre kernel")
        rng = np.random.default_rng(5)
        rgba = rng.integers(0, 256, (24, 32, 4), dtype=np.uint8)
        rgba[..., 3] = rng.choice([0, 40, 128, 255], (24, 32))
        rgba[:, 8:22, 3] = 0  # fully transparent, wider than the kernel, hiding colour
        small = self.kernel("-maxval", 65535, "-weight", 0.3, 7)
        for name, pixels in [("RGBA", rgba), ("grey with alpha", rgba[..., [0, 3]])]:
            with self.subTest(name):
                source = self.write("alpha.png", fx.png(pixels))
                self.magick(source, small, self.path("magick.png"))
                self.assert_written(blur(small, source, self.path("ours.png")), name)
                theirs = read_back(self.path("magick.png")).astype(np.float64) / 257
                ours = read_back(self.path("ours.png")).astype(np.float64)
                visible = theirs[..., -1] >= 8
                self.assertLessEqual(np.abs(ours - theirs)[visible].max(), 1, name)
                self.assertFalse(ours[:, 12:18].any(), f"{name}: not transparent black where no alpha reaches")

    def test_the_65535_kernel_blurs_within_a_level_of_the_exact_one(self):
        rng = np.random.default_rng(20261216)
        picture = rng.integers(0, 256, size=(96, 128)).astype(np.uint8)
        picture[20:70, 30:60] = 250
        picture[40:90, 80:120] = 5
        exact, _ = kernel_cells(6.0, 101.0, 101.0)
        target = self.path("out.png")
        self.assert_written(blur(self.kernel("-maxval", 65535, 101), self.write("p.png", fx.png(picture)),
                                 target), "falloff -maxval 65535 101")
        ok, how = fx.within_a_level(read_back(target), fx.exact_blur(picture, exact / exact.sum(), 255, False))
        self.assertTrue(ok, how)

    def test_every_route_on_an_odd_sized_picture(self):
        """20 x 23 pixels through the direct sums (up to 64 cells), the FFT
        in many tiles and bands and in one, an even and off-centre kernel,
        negative cells, and kernels larger than the picture (folded)."""
        rng = np.random.default_rng(9)
        rgb = rng.integers(0, 256, (23, 20, 3), dtype=np.uint8)
        rgba = np.dstack([rgb, rng.choice([0, 50, 255], (23, 20)).astype(np.uint8)])
        grey16 = rng.integers(0, 65536, (23, 20), dtype=np.uint16)
        la16 = np.dstack([grey16, rng.choice([0, 9000, 65535], (23, 20)).astype(np.uint16)])
        kernels = [["3"], ["-weight", "0.3", "7"], ["-maxval", "65535", "-weight", "0.3", "9"],
                   ["-maxval", "65535", "15"], ["-maxval", "65535", "-weight", "0.3", "13.5", "9.5"],
                   ["-weight", "-1", "2.5"], ["-maxval", "65535", "-weight", "0.3", "61", "5"],
                   ["-maxval", "65535", "-weight", "0.3", "101"]]
        for picture, top, alpha in [(rgb, 255, False), (rgba, 255, True), (grey16, 65535, False),
                                    (la16, 65535, True)]:
            source = self.write("odd.png", fx.png(picture))
            for args in kernels:
                name = f"{picture.shape} {picture.dtype}, falloff {' '.join(args)}"
                with self.subTest(name):
                    kernel = self.kernel(*args)
                    self.assert_written(blur(kernel, source, self.path("odd-out.png")), name)
                    want = fx.exact_blur(picture, fx.kernel_of(fx.read_file(kernel)), top, alpha)
                    ok, how = fx.within_a_level(*seen(read_back(self.path("odd-out.png")), want, top, alpha))
                    self.assertTrue(ok, f"{name}: {how}")

    def test_pictures_of_many_bands_and_tiles(self):
        rng = np.random.default_rng(10)
        kernel = self.kernel("-maxval", 65535, "-weight", 0.3, 21, 17)
        for shape in [(1500, 31), (27, 1500)]:
            with self.subTest(shape):
                picture = rng.integers(0, 256, shape + (3,), dtype=np.uint8)
                self.assert_written(blur(kernel, self.write("long.png", fx.png(picture)),
                                         self.path("long-out.png")), str(shape))
                want = fx.exact_blur(picture, fx.kernel_of(fx.read_file(kernel)), 255, False)
                ok, how = fx.within_a_level(read_back(self.path("long-out.png")), want)
                self.assertTrue(ok, f"{shape}: {how}")

    def test_1001_cells_within_a_level(self):
        rng = np.random.default_rng(11)
        grey16 = rng.integers(0, 65536, (50, 60), dtype=np.uint16)
        rgba = rng.integers(0, 256, (50, 60, 4), dtype=np.uint8)
        rgba[..., 3] = rng.choice([0, 30, 255], (50, 60))
        kernel = self.kernel("-raw", "-maxval", 65535, "-weight", 0.05, 1001)
        cells = fx.kernel_of(fx.read_file(kernel))
        for name, picture, top, alpha in [("16-bit grey", grey16, 65535, False), ("8-bit RGBA", rgba, 255, True)]:
            with self.subTest(name):
                self.assert_written(blur(kernel, self.write("p.png", fx.png(picture)), self.path("o.png")), name)
                want = fx.exact_blur(picture, cells, top, alpha)
                ok, how = fx.within_a_level(*seen(read_back(self.path("o.png")), want, top, alpha))
                self.assertTrue(ok, f"{name}: {how}")

    def test_a_kernel_far_larger_than_the_picture_is_folded(self):
        """64 x 64 pixels through an 8192-cell kernel, in 1 GiB of address
        space: its cells beyond the edge are folded onto it as read."""
        rng = np.random.default_rng(12)
        picture = rng.integers(0, 256, (64, 64), dtype=np.uint8)
        kernel = self.kernel("-raw", "-maxval", 65535, "-weight", 0.001, 8192)
        self.assert_written(blur(kernel, self.write("small.png", fx.png(picture)), self.path("o.png"),
                                 preexec=address_limit(1 << 30)), "an 8192-cell kernel")
        # The model folds too, a slice of rows at a time: the cells beyond
        # the picture's reach onto the last that reach it.
        levels = np.memmap(kernel, dtype=">u2", mode="r", offset=len(b"P5\n8192 8192\n65535\n"),
                           shape=(8192, 8192))
        first, last = 4095 - 63, 4095 + 63  # the middle cell, and the picture's reach from it
        folded = np.zeros((127, 127))
        for top in range(0, 8192, 512):
            block = levels[top:top + 512].astype(np.float64) - 32767
            columns = block[:, first:last + 1].copy()
            columns[:, 0] += block[:, :first].sum(axis=1)
            columns[:, -1] += block[:, last + 1:].sum(axis=1)
            rows = np.clip(np.arange(top, top + len(block)), first, last) - first
            np.add.at(folded, rows, columns)
        ok, how = fx.within_a_level(read_back(self.path("o.png")),
                                    fx.exact_blur(picture, folded / folded.sum(), 255, False))
        self.assertTrue(ok, how)


class Kinds(Case):
    """Every kind of picture keeps its kind, each channel its own blur."""

    def test_every_kind_keeps_its_kind(self):
        kernels = [("-weight 0.3 7", self.kernel("-maxval", 65535, "-weight", 0.3, 7)),
                   ("-weight 0.3 15", self.kernel("-maxval", 65535, "-weight", 0.3, 15)),
                   ("-weight -1 2.5, negative cells", self.kernel("-weight", -1, 2.5))]
        for name, file, make, pixels, top, alpha, kind in kinds(np.random.default_rng(7)):
            source, target = self.path("in-" + file), self.path("out-" + file)
            make(source)
            for kernel_name, kernel in kernels:
                with self.subTest(f"{name}, {kernel_name}"):
                    self.assert_written(blur(kernel, source, target), name)
                    self.assertEqual(kind_of(target), kind, name)
                    want = fx.exact_blur(pixels, fx.kernel_of(fx.read_file(kernel)), top, alpha)
                    ok, how = fx.within_a_level(*seen(read_back(target), want, top, alpha))
                    self.assertTrue(ok, f"{name}, {kernel_name}: {how}")


def jpeg_with_segment(jpeg, marker, payload):
    """A JPEG with a segment of its own put in right after its SOI."""
    return jpeg[:2] + bytes([0xff, marker]) + (len(payload) + 2).to_bytes(2, "big") + payload + jpeg[2:]


def identify(path, what):
    return subprocess.run(["identify", "-format", what, path], check=True, capture_output=True,
                          text=True).stdout


def smooth(rng, rows, columns, bands=3):
    """A photograph-like picture: coarse noise, enlarged, a little grain."""
    coarse = rng.integers(0, 256, (rows // 8 + 1, columns // 8 + 1, bands)).astype(np.float64)
    picture = np.kron(coarse, np.ones((8, 8, 1)))[:rows, :columns]
    picture += rng.normal(0, 4, picture.shape)
    picture = np.clip(picture, 0, 255).astype(np.uint8)
    return picture[..., 0] if bands == 1 else picture


class Formats(Case):
    """The same picture back in every format, with what each holds."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.icc = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
        cls.rng = np.random.default_rng(21)
        exif = Image.Exif()
        exif[0x0112] = 6
        cls.exif = exif.tobytes()

    def setUp(self):
        self.k = self.kernel("-maxval", 65535, "-weight", 0.3, 7)

    def camera(self, name="camera.jpg", **options):
        photo = Image.fromarray(smooth(self.rng, 48, 64))
        settings = dict(quality=95, subsampling=0, icc_profile=self.icc, exif=self.exif, dpi=(300, 300))
        settings.update(options)
        photo.save(self.path(name), **settings)
        return self.path(name)

    def test_a_camera_jpeg_keeps_its_profile_orientation_and_resolution(self):
        camera = self.camera()
        quality = int(identify(camera, "%Q"))
        for target, keeps_dpi in [("out.jpg", True), ("out.png", True), ("out.tiff", True), ("out.webp", False)]:
            with self.subTest(target):
                self.assert_written(blur(self.k, camera, self.path(target)), target)
                out = opened(self.path(target))
                self.assertEqual(out.info.get("icc_profile"), self.icc, f"{target}: the ICC profile")
                self.assertEqual(out.getexif().get(0x0112), 6, f"{target}: the orientation")
                self.assertEqual(read_back(self.path(target)).shape[:2], (48, 64), f"{target}: tagged, not turned")
                if keeps_dpi:
                    self.assertAlmostEqual(out.info["dpi"][0], 300, delta=0.01, msg=target)
        self.assertLessEqual(abs(int(identify(self.path("out.jpg"), "%Q")) - quality), 1, "its quality")
        self.assertEqual(identify(self.path("out.jpg"), "%[jpeg:sampling-factor]"), "1x1,1x1,1x1")

    def test_jpeg_quality_and_chroma_subsampling(self):
        png = self.picture("photo.png", smooth(self.rng, 48, 64))
        cases = [("from a PNG: 92 and 4:4:4", png, [], 92, "1x1,1x1,1x1"),
                 ("a 4:2:0 JPEG stays 4:2:0", self.camera("s420.jpg", subsampling=2, quality=80), [], 80,
                  "2x2,1x1,1x1"),
                 ("a 4:2:2 JPEG becomes 4:4:4", self.camera("s422.jpg", subsampling=1, quality=70), [], 70,
                  "1x1,1x1,1x1"),
                 ("-quality 40", png, ["-quality", "40"], 40, "1x1,1x1,1x1"),
                 ("-quality 100 from a JPEG", self.camera("q.jpg", quality=50), ["-quality", "100"], 100,
                  "1x1,1x1,1x1")]
        for name, source, options, quality, sampling in cases:
            with self.subTest(name):
                self.assert_written(blur(*options, self.k, source, self.path("q-out.jpg")), name)
                self.assertLessEqual(abs(int(identify(self.path("q-out.jpg"), "%Q")) - quality), 1, name)
                self.assertEqual(identify(self.path("q-out.jpg"), "%[jpeg:sampling-factor]"), sampling, name)

    def test_webp_lossy_where_its_source_was(self):
        lossy_webp = self.path("lossy.webp")
        Image.fromarray(smooth(self.rng, 48, 64)).save(lossy_webp, quality=80)
        cases = [("from a JPEG", self.camera(), [], b"VP8 "),
                 ("from a PNG", self.picture("photo.png", smooth(self.rng, 48, 64)), [], b"VP8L"),
                 ("from a lossy WebP", lossy_webp, [], b"VP8 "),
                 ("from a PNG with -quality", self.path("photo.png"), ["-quality", "70"], b"VP8 ")]
        for name, source, options, frame in cases:
            with self.subTest(name):
                self.assert_written(blur(*options, self.k, source, self.path("w.webp")), name)
                data = fx.read_file(self.path("w.webp"))
                self.assertIn(frame, data, name)
                self.assertNotIn(b"VP8L" if frame == b"VP8 " else b"VP8 ", data, name)

    def test_tiff_keeps_its_compression(self):
        rgb = smooth(self.rng, 40, 50)
        lzw = self.path("lzw.tiff")
        Image.fromarray(rgb).save(lzw, compression="tiff_lzw")
        cases = [("LZW stays LZW", lzw, 5), ("uncompressed stays so", self.write("u.tiff", fx.tiff(rgb)), 1),
                 ("deflate stays so", self.write("d.tiff", fx.tiff(rgb, compression=8)), 8),
                 ("a PNG is deflated", self.write("p.png", fx.png(rgb)), 8)]
        for name, source, compression in cases:
            with self.subTest(name):
                self.assert_written(blur(self.k, source, self.path("c.tiff")), name)
                self.assertEqual(fx.tiff_tags(fx.read_file(self.path("c.tiff")))[259][0], compression, name)

    def test_a_tiff_keeps_its_profile_orientation_and_resolution(self):
        rgb16 = self.rng.integers(0, 65536, (20, 24, 3), dtype=np.uint16)
        tags = [(274, fx.SHORT, [6]), (282, fx.RATIONAL, [(300, 1)]), (283, fx.RATIONAL, [(150, 1)]),
                (296, fx.SHORT, [2]), (34675, fx.UNDEFINED, self.icc)]
        source = self.write("tagged.tiff", fx.tiff(rgb16, tags=tags))
        for target in ("t.png", "t.tiff", "t.jpg", "t.webp"):
            with self.subTest(target):
                self.assert_written(blur(self.k, source, self.path(target)), target)
                out = opened(self.path(target))
                self.assertEqual(out.info.get("icc_profile"), self.icc, f"{target}: the ICC profile")
                self.assertEqual(out.getexif().get(0x0112), 6, f"{target}: the orientation")
                if target == "t.jpg":  # in its EXIF (Pillow reads one figure of it)
                    dpi = (out.getexif()[282], out.getexif()[283])
                else:
                    dpi = out.info.get("dpi")
                if target != "t.webp":  # WebP holds no resolution
                    self.assertAlmostEqual(float(dpi[0]), 300, delta=0.02, msg=target)
                    self.assertAlmostEqual(float(dpi[1]), 150, delta=0.02, msg=target)
        self.assertEqual(kind_of(self.path("t.png")), (16, 3), "16 bits kept")

    def test_resolution_without_a_unit_is_not_taken_for_dots_an_inch(self):
        source = self.path("nounit.jpg")  # JFIF density 1:1, no unit
        Image.fromarray(smooth(self.rng, 32, 32)).save(source, dpi=(1, 1))
        data = bytearray(fx.read_file(source))
        data[13] = 0  # the density unit: none
        fx.write_file(source, data)
        for target in ("u.jpg", "u.png", "u.tiff"):
            with self.subTest(target):
                self.assert_written(blur(self.k, source, self.path(target)), target)
                dpi = opened(self.path(target)).info.get("dpi", (72, 72))
                self.assertGreater(dpi[0], 1.5, f"{target}: {dpi}")

    def test_formats_without_an_orientation_get_the_pixels_turned(self):
        camera = self.camera("turn.jpg")
        self.assert_written(blur(self.k, camera, self.path("stored.png")), "PNG, tagged")
        stored = read_back(self.path("stored.png"))
        shown = np.rot90(stored, k=-1)  # orientation 6: turned a quarter clockwise
        for target in ("turned.ppm", "turned.pnm", "turned.gif"):
            with self.subTest(target):
                self.assert_written(blur(self.k, camera, self.path(target)), target)
                out = read_back(self.path(target)) if target != "turned.gif" else \
                    np.asarray(opened(self.path(target)).convert("RGB"))
                self.assertEqual(out.shape, shown.shape, target)
                if target != "turned.gif":  # GIF quantises
                    self.assertTrue(np.array_equal(out, shown), target)

    def test_the_exif_thumbnail_is_dropped(self):
        thumbnail = io.BytesIO()
        Image.fromarray(smooth(self.rng, 8, 8)).save(thumbnail, "JPEG")
        thumb = thumbnail.getvalue()
        # IFD0 (orientation 6) linked to IFD1, which points at the thumbnail.
        ifd0 = b"\x01\x00" + b"\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00" + (26).to_bytes(4, "little")
        ifd1 = b"\x02\x00" + b"\x01\x02\x04\x00\x01\x00\x00\x00" + (56).to_bytes(4, "little") + \
            b"\x02\x02\x04\x00\x01\x00\x00\x00" + len(thumb).to_bytes(4, "little") + bytes(4)
        exif = b"Exif\0\0" + b"II*\0\x08\0\0\0" + ifd0 + ifd1 + thumb
        source = self.path("thumb.jpg")
        Image.fromarray(smooth(self.rng, 40, 60)).save(source, exif=exif)
        self.assertIn(thumb, fx.read_file(source))
        for target in ("th.jpg", "th.png", "th.webp"):
            with self.subTest(target):
                self.assert_written(blur(self.k, source, self.path(target)), target)
                data = fx.read_file(self.path(target))
                self.assertNotIn(thumb[:64], data, f"{target}: the thumbnail is still there")
                self.assertEqual(opened(self.path(target)).getexif().get(0x0112), 6, target)

    def test_xmp_and_iptc_are_kept(self):
        xmp = b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF/></x:xmpmeta>'
        iptc = b"\x1c\x02\x05\x00\x0aa blurred!"  # an IPTC title, in a Photoshop resource
        resource = b"8BIM\x04\x04\x00\x00" + len(iptc).to_bytes(4, "big") + iptc
        jpeg = io.BytesIO()
        Image.fromarray(smooth(self.rng, 32, 32)).save(jpeg, "JPEG")
        tagged = jpeg_with_segment(jpeg.getvalue(), 0xe1, b"http://ns.adobe.com/xap/1.0/\0" + xmp)
        source = self.write("xmp.jpg", jpeg_with_segment(tagged, 0xed, b"Photoshop 3.0\0" + resource))
        for target, keeps_iptc in (("x.jpg", True), ("x.png", False), ("x.tiff", False), ("x.webp", False)):
            with self.subTest(target):
                self.assert_written(blur(self.k, source, self.path(target)), target)
                held = fx.read_file(self.path(target))
                if target == "x.png":  # compressed, in a zTXt chunk
                    held = opened(self.path(target)).info.get("XML:com.adobe.xmp", "").encode()
                self.assertIn(xmp[:40], held, f"{target}: its XMP")
                if keeps_iptc:
                    self.assertIn(iptc, held, f"{target}: its IPTC")
        self.assertNotIn(33723, fx.tiff_tags(fx.read_file(self.path("x.tiff"))),
                         "a TIFF holds IPTC cut short, or none")

    def test_a_sixteen_bit_colour_png_keeps_its_chunks(self):
        rgb16 = self.rng.integers(0, 65536, (20, 24, 3), dtype=np.uint16)
        chunks = [(b"iCCP", b"ICC profile\0\0" + zlib.compress(self.icc)), (b"eXIf", self.exif[6:]),
                  (b"pHYs", struct.pack(">IIB", 11811, 5906, 1))]  # 300 x 150 dpi
        source = self.write("tagged16.png", fx.png(rgb16, chunks=chunks))
        self.assert_written(blur(self.k, source, self.path("t16.png")), "16-bit colour PNG")
        out = opened(self.path("t16.png"))
        self.assertEqual(kind_of(self.path("t16.png")), (16, 3))
        self.assertEqual(out.info.get("icc_profile"), self.icc, "the ICC profile")
        self.assertEqual(out.getexif().get(0x0112), 6, "the orientation")
        self.assertEqual(fx.read_png(fx.read_file(self.path("t16.png")))[2][b"pHYs"][:8],
                         struct.pack(">II", 11811, 5906), "300 x 150 dpi, both figures")

    def test_sixteen_bits_kept_whatever_the_name_says(self):
        grey16 = self.rng.integers(0, 65536, (16, 20), dtype=np.uint16)
        la16 = self.rng.integers(0, 65536, (16, 20, 2), dtype=np.uint16)
        rgb16 = np.stack([np.tile(np.linspace(0, 65535, 20, dtype=np.uint16), (16, 1))] * 3, axis=2)
        k = fx.kernel_of(fx.read_file(self.k))
        for name, pixels, target, kind in [("16-bit grey", grey16, "g.pnm", (16, 1)),
                                           ("16-bit grey", grey16, "G.PNG", (16, 1)),
                                           ("16-bit grey with alpha", la16, "LA.PNG", (16, 2))]:
            with self.subTest(f"{name} into {target}"):
                self.assert_written(blur(self.k, self.write("in16.png", fx.png(pixels)), self.path(target)), name)
                self.assertEqual(kind_of(self.path(target)), kind, target)
                want = fx.exact_blur(pixels, k, 65535, pixels.ndim == 3)
                ok, how = fx.within_a_level(*seen(read_back(self.path(target)), want, 65535, pixels.ndim == 3))
                self.assertTrue(ok, f"{target}: {how}")
        self.assert_written(blur(self.k, self.write("c16.png", fx.png(rgb16)), self.path("c16.jpg")), "JPEG")
        got = np.asarray(opened(self.path("c16.jpg")), dtype=np.float64)
        worst = np.abs(got - fx.exact_blur(rgb16, k, 65535, False, 255)).max()
        self.assertLessEqual(worst, 24, "16-bit colour to JPEG, scaled, within JPEG's own loss")

    def test_a_picture_over_a_million_pixels_wide(self):
        wide = self.rng.integers(0, 256, (2, 1000001), dtype=np.uint8)
        self.assert_written(blur(self.k, self.write("wide.png", fx.png(wide)), self.path("wide-out.png")), "wide")
        self.assertEqual(read_back(self.path("wide-out.png")).shape, (2, 1000001))

    def test_sixteen_bits_into_eight(self):
        grey16 = np.full((16, 20), 65000, dtype=np.uint16)
        grey16[:, :6] = self.rng.integers(0, 65536, (16, 6))
        source = self.write("g16.png", fx.png(grey16))
        want = fx.exact_blur(grey16, fx.kernel_of(fx.read_file(self.k)), 65535, False, 255)
        self.assertEqual(want[0, -1], 253, "65000 of 65535 is 252.9 of 255")
        for target in ("e.webp", "e.gif"):
            with self.subTest(target):
                self.assert_written(blur(self.k, source, self.path(target)), target)
                got = np.asarray(opened(self.path(target)).convert("L"), dtype=np.float64)
                self.assertEqual(got[0, -1], 253, f"{target}: 65000 scaled to 8 bits")
                if target == "e.webp":
                    ok, how = fx.within_a_level(got, want)
                    self.assertTrue(ok, f"{target}: {how}")
        self.assert_written(blur(self.k, source, self.path("e.jpg")), "JPEG")
        got = np.asarray(opened(self.path("e.jpg")), dtype=np.float64)
        self.assertLess(np.abs(got - want).mean(), 1.0, "16-bit grey to JPEG, scaled")

    def test_alpha_into_jpeg_is_dropped_and_into_pnm_refused(self):
        rgba = smooth(self.rng, 20, 24, 4)
        rgba[..., 3] = self.rng.choice([60, 255], (20, 24))
        for name, pixels in [("RGBA", rgba), ("grey with alpha", rgba[..., [0, 3]])]:
            source = self.write("alpha.png", fx.png(pixels))
            with self.subTest(f"{name} into JPEG"):
                self.assert_written(blur(self.k, source, self.path("a.jpg")), name)
                out = np.asarray(opened(self.path("a.jpg")), dtype=np.float64)
                want = fx.exact_blur(pixels, fx.kernel_of(fx.read_file(self.k)), 255, True)[..., :-1]
                self.assertEqual(out.shape, want.squeeze().shape, name)
                self.assertLess(np.abs(out - want.squeeze()).mean(), 2.0, name)
            for target in ("a.ppm", "a.pgm", "a.pnm"):
                with self.subTest(f"{name} into {target}"):
                    r = blur(self.k, source, self.path(target))
                    self.assert_refused(r, target, self.path(target), "alpha")
                    self.assertFalse(os.path.exists(self.path(target)))

    def test_grey_and_colour_into_pgm_and_ppm(self):
        grey = self.rng.integers(0, 256, (10, 12), dtype=np.uint8)
        source = self.write("g.png", fx.png(grey))
        self.assert_written(blur(self.k, source, self.path("g.ppm")), "grey into .ppm")
        out = read_back(self.path("g.ppm"))
        self.assertEqual(out.shape, (10, 12, 3), "grey into .ppm is P6")
        self.assertTrue((out[..., 0] == out[..., 1]).all() and (out[..., 1] == out[..., 2]).all())
        colour = self.write("c.png", fx.png(self.rng.integers(0, 256, (10, 12, 3), dtype=np.uint8)))
        self.assert_refused(blur(self.k, colour, self.path("c.pgm")), "colour into .pgm", "grey only")
        runs = [fx.read_file(self.path("g.ppm"))]
        self.assert_written(blur(self.k, source, self.path("g.ppm")), "again")
        runs.append(fx.read_file(self.path("g.ppm")))
        self.assertEqual(runs[0], runs[1], "the same input gives the same bytes")
        self.assertNotIn(b"#", runs[0][:32], "a comment in the header")

    def test_cmyk(self):
        cmyk = smooth(self.rng, 32, 40, 4)
        source = self.path("cmyk.jpg")
        Image.fromarray(cmyk, "CMYK").save(source, quality=95)
        want = fx.exact_blur(np.asarray(opened(source)), fx.kernel_of(fx.read_file(self.k)), 255, False)
        for target in ("k.jpg", "k.tiff"):
            with self.subTest(target):
                self.assert_written(blur(self.k, source, self.path(target)), target)
                out = opened(self.path(target))
                self.assertEqual(out.mode, "CMYK", target)
                self.assertLess(np.abs(np.asarray(out, dtype=np.float64) - want).mean(), 3.0, target)
        for target in ("k.png", "k.webp", "k.gif", "k.ppm"):
            with self.subTest(target):
                self.assert_refused(blur(self.k, source, self.path(target)), target, "CMYK")

    def test_gif_takes_every_kind(self):
        rng = self.rng
        sources = [("grey GIF", self.picture("g.gif", rng.integers(0, 256, (20, 30), dtype=np.uint8))),
                   ("colour", self.write("c.png", fx.png(rng.integers(0, 256, (20, 30, 3), dtype=np.uint8)))),
                   ("16-bit grey", self.write("g16.png", fx.png(rng.integers(0, 65536, (20, 30), dtype=np.uint16)))),
                   ("16-bit colour", self.write("c16.png", fx.png(rng.integers(0, 65536, (20, 30, 3),
                                                                               dtype=np.uint16))))]
        for name, source in sources:
            with self.subTest(name):
                self.assert_written(blur(self.k, source, self.path("out.gif")), name)
                self.assertEqual(opened(self.path("out.gif")).size, (30, 20), name)


class StrictReading(Case):
    """A picture cut anywhere, damaged, or more than one picture is refused
    in one line naming it; nothing is left where the output was to go."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        rng = np.random.default_rng(31)
        cls.rgb = smooth(rng, 120, 160)
        cls.k = os.path.join(cls.folder, "k.pgm")
        fx.write_file(cls.k, falloff("-maxval", 65535, "-weight", 0.3, 5))

    def encoded(self, fmt, **options):
        out = io.BytesIO()
        Image.fromarray(self.rgb).save(out, fmt, **options)
        return out.getvalue()

    def assert_refused_whole(self, source, what, *words, stdin=None):
        target = self.path("out.png")
        r = blur(self.k, source, target, stdin=stdin)
        self.assert_refused(r, what, *words)
        self.assertFalse(os.path.exists(target), f"{what}: an output was written")
        self.assertEqual(self.leftovers(), [], f"{what}: a temporary file was left")

    def test_a_picture_cut_anywhere(self):
        grey = self.rgb[..., 0]
        whole = [("baseline JPEG", "j.jpg", self.encoded("JPEG", quality=90)),
                 ("progressive JPEG", "p.jpg", self.encoded("JPEG", quality=90, progressive=True)),
                 ("PNG", "n.png", fx.png(self.rgb)),
                 ("uncompressed TIFF", "t.tiff", fx.tiff(self.rgb, rows_per_strip=16)),
                 ("Pillow's TIFF", "pt.tiff", self.encoded("TIFF")),
                 ("lossless WebP", "l.webp", self.encoded("WEBP", lossless=True)),
                 ("lossy WebP", "y.webp", self.encoded("WEBP", quality=80)),
                 ("GIF", "g.gif", self.encoded("GIF")),
                 ("plain PGM", "p2.pgm", fx.pnm(grey, plain=True)),
                 ("binary PGM", "p5.pgm", fx.pnm(grey)),
                 ("plain PPM", "p3.ppm", fx.pnm(self.rgb, plain=True)),
                 ("binary PPM", "p6.ppm", fx.pnm(self.rgb)),
                 ("16-bit binary PPM", "p616.ppm", fx.pnm(self.rgb.astype(np.uint16) * 257))]
        for name, file, data in whole:
            self.assert_written(blur(self.k, self.write(file, data), self.path("whole.png")), name)
            cuts = [("at half its length", len(data) // 2), ("by one byte", len(data) - 1)]
            if file.endswith((".pgm", ".ppm")):
                cuts.append(("at 90 %", len(data) * 9 // 10))
            for where, length in cuts:
                with self.subTest(f"{name} cut {where}"):
                    source = self.write("cut-" + file, data[:length])
                    self.assert_refused_whole(source, f"{name} cut {where}", source + ": ")

    def test_a_cut_picture_to_standard_output_stops_short(self):
        big = smooth(np.random.default_rng(32), 1000, 1200)
        data = fx.png(big)
        source = self.write("big.png", data)
        whole = blur(self.k, source, "-")
        self.assert_written(whole, "the whole picture")
        for name, cut in [("PNG cut at 90 %", data[:len(data) * 9 // 10]), ("PNG without its IEND", data[:-12])]:
            with self.subTest(name):
                r = blur(self.k, self.write("cut.png", cut), "-")
                self.assert_refused(r, name, "cut.png")
                self.assertLess(len(r.stdout), len(whole.stdout), f"{name}: the whole output came out")

    def test_a_damaged_picture(self):
        data = fx.png(self.rgb)
        chunks = fx.png_chunks(data)
        idat_crc = data.index(b"IDAT") + 4 + len(chunks[1][1])
        raw = np.zeros((120, 1 + 160 * 3), dtype=np.uint8)
        raw[:, 1:] = self.rgb.reshape(120, -1)
        deflate = bytearray(zlib.compress(raw.tobytes()))
        bad_adler = bytes(deflate[:-4]) + bytes(4)
        broken = bytearray(deflate)
        broken[len(broken) // 2] ^= 0x55
        gif = self.encoded("GIF")
        cases = [("a PNG whose IDAT CRC is wrong", data[:idat_crc] + bytes(4) + data[idat_crc + 4:], "CRC"),
                 ("a PNG without its IEND", data[:-12], "IEND"),
                 ("a PNG whose Adler-32 fails", fx.png(self.rgb, deflate=bad_adler), "damaged"),
                 ("a PNG whose deflate stream is damaged, its CRC right", fx.png(self.rgb, deflate=bytes(broken)),
                  "damaged"),
                 ("a GIF without its trailer", gif[:-1], "trailer"),
                 ("a JPEG without its end-of-image marker", self.encoded("JPEG")[:-2], "end-of-image"),
                 ("a PNG whose profile libpng warns of", fx.png(self.rgb, chunks=[(b"iCCP", b"bogus\0\0" +
                                                                                    zlib.compress(b"no profile"))]),
                  "iCCP"),
                 ("a PNG text chunk without a keyword", fx.png(self.rgb, chunks=[(b"tEXt", b"")]), "keyword")]
        for name, damaged, says in cases:
            with self.subTest(name):
                source = self.write("damaged.bin", damaged)
                self.assert_refused_whole(source, name, source + ": ", says)
                self.assert_refused_whole("-", f"{name}, from standard input", "standard input: ", says,
                                          stdin=damaged)

    def test_more_than_one_picture(self):
        frames = [Image.fromarray(self.rgb), Image.fromarray(255 - self.rgb)]

        def animated(fmt):
            out = io.BytesIO()
            frames[0].save(out, fmt, save_all=True, append_images=frames[1:], duration=100, loop=0)
            return out.getvalue()
        cases = [("a TIFF of two pages", "m.tiff", fx.tiff([self.rgb, self.rgb]), "2 pages"),
                 ("an animated GIF", "a.gif", animated("GIF"), "2 frames"),
                 ("an animated WebP", "a.webp", animated("WEBP"), "2 frames"),
                 ("an animated PNG", "a.png", animated("PNG"), "animated PNG")]
        for name, file, data, says in cases:
            with self.subTest(name):
                self.assert_refused_whole(self.write(file, data), name, file, says, "one picture")

    def test_samples_that_cannot_be_blurred(self):
        rng = np.random.default_rng(33)
        cases = [("five bands", fx.tiff(rng.integers(0, 256, (8, 8, 5), dtype=np.uint8)), "5 bands"),
                 ("signed 16-bit samples", fx.tiff(rng.integers(-30000, 30000, (8, 8), dtype=np.int16),
                                                   sample_format=2), "signed"),
                 ("32-bit integer samples", fx.tiff(np.full((8, 8), 66000, dtype=np.uint32)), "32-bit integer"),
                 ("floating-point samples", fx.tiff(np.ones((8, 8), dtype=np.float32), sample_format=3),
                  "floating-point")]
        for name, data, says in cases:
            with self.subTest(name):
                source = self.write("s.tiff", data)
                self.assert_refused_whole(source, name, source + ": ", says)

    def test_a_picture_too_large_is_refused_from_its_header(self):
        head = struct.pack(">IIBBBBB", 100000, 100000, 8, 2, 0, 0, 0)
        bomb = fx.PNG_SIGNATURE + fx.chunk(b"IHDR", head) + fx.chunk(b"IDAT", zlib.compress(
            bytes(1 << 20))) + fx.chunk(b"IEND", b"")
        source = self.write("bomb.png", bomb)
        start = time.monotonic()  # decoding it would take 30 GB
        r = blur(self.k, source, self.path("out.png"), preexec=address_limit(1 << 30), timeout=20)
        self.assert_refused(r, "100000 x 100000 pixels", "bomb.png: ", "100000 x 100000", "1073741824")
        self.assertLess(time.monotonic() - start, 10, "seconds")

    def test_pbm_pgm_and_ppm_levels_scaled_to_their_depth(self):
        identity = self.write("id.pgm", b"P2\n1 1\n255\n 255\n")
        levels = np.array([[0, 1, 499, 500, 999, 1000]], dtype=np.uint16)
        cases = [("a 16-bit PPM of maxval 1000", fx.pnm(np.dstack([levels] * 3), maxval=1000),
                  np.dstack([(levels.astype(np.int64) * 65535 + 500) // 1000] * 3), 16),
                 ("a PGM of maxval 15", fx.pnm(np.array([[0, 7, 15]], dtype=np.uint8), maxval=15),
                  np.array([[0, 119, 255]]), 8),
                 ("a plain PBM", b"P1\n4 1\n0110\n", np.array([[255, 0, 0, 255]]), 8),
                 ("a binary PBM", b"P4\n4 1\n\x60", np.array([[255, 0, 0, 255]]), 8)]
        for name, data, want, bits in cases:
            with self.subTest(name):
                target = self.path("scaled.png")
                self.assert_written(blur(identity, self.write("s.pnm", data), target), name)
                self.assertEqual(kind_of(target)[0], bits, name)
                self.assertTrue(np.array_equal(read_back(target), want), f"{name}: {read_back(target)}")

    def test_other_formats_are_refused_by_name(self):
        bmp = io.BytesIO()
        Image.fromarray(self.rgb).save(bmp, "BMP")
        cases = [("BMP", bmp.getvalue(), "a BMP picture"), ("text", b"hello, world\n", "not a picture"),
                 ("PAM", b"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\0",
                  "a PAM image"), ("empty", b"", "empty")]
        for name, data, says in cases:
            with self.subTest(name):
                self.assert_refused_whole(self.write("other", data), name, "other: ", says)


class CommandLine(Case):
    """The command line, its options, its answers and its misuse."""

    def setUp(self):
        self.k = self.kernel("-maxval", 65535, "-weight", 0.3, 5)
        self.grey = self.write("g.png", fx.png(np.full((8, 9), 100, dtype=np.uint8)))

    def test_misuse_is_the_usage_report_and_status_2(self):
        cases = [("no arguments", []), ("two arguments", [self.k, self.grey]),
                 ("four arguments", [self.k, self.grey, "a.png", "b.png"]),
                 ("an unknown option", ["-x", self.k, self.grey, "a.png"]),
                 ("an option after the operands", [self.k, self.grey, "a.png", "-format", "png"]),
                 ("-format without a value", ["-format"]), ("-quality without a value", ["-quality"]),
                 ("the kernel and the picture both standard input", ["-", "-", "a.png"])]
        for name, args in cases:
            with self.subTest(name):
                r = blur(*args, cwd=self.folder)
                self.assert_refused(r, name, "usage: falloff-blur [-format name] [-quality n]", status=2)
                self.assertFalse(os.path.exists(self.path("a.png")), name)

    def test_help_and_version(self):
        for option in ("--help", "-h"):
            with self.subTest(option):
                r = blur(option)
                self.assertEqual((r.returncode, r.stderr), (0, b""), option)
                self.assertTrue(r.stdout.startswith(b"usage: falloff-blur "), option)
                for word in (b"-format", b"-quality", b"--version", b"man falloff-blur"):
                    self.assertIn(word, r.stdout, option)
        version = falloff("--version").decode().split()[1]
        r = blur("--version")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, f"falloff-blur {version}\n".encode(), b""))
        with open("/dev/full", "wb") as full:
            r = blur("--version", stdout=full)
        self.assert_refused(r, "--version into /dev/full", "standard output: No space left on device")

    def test_options_in_any_order_and_names_after_a_double_dash(self):
        orders = [["-quality", "80", "-format", "jpeg"], ["-format", "jpeg", "-quality", "80"],
                  ["-format", "png", "-format", "jpeg", "-quality", "80"]]
        outputs = []
        for options in orders:
            self.assert_written(blur(*options, self.k, self.grey, self.path("o")), str(options))
            outputs.append(fx.read_file(self.path("o")))
        self.assertEqual(outputs[0][:2], b"\xff\xd8")
        self.assertTrue(outputs[0] == outputs[1] == outputs[2], "the options' order changed the output")
        shutil.copy(self.grey, self.path("-in.png"))
        self.assert_written(blur("--", self.k, "-in.png", "-out.png", cwd=self.folder), "after --")
        self.assertEqual(fx.read_file(self.path("-out.png"))[:8], fx.PNG_SIGNATURE)

    def test_the_output_format_from_its_name_or_from_format(self):
        cases = [("out.tif", [], b"II"), ("out.TIFF", [], b"II"), ("named", ["-format", "tif"], b"II"),
                 ("named", ["-format", "PNG"], fx.PNG_SIGNATURE), ("named", ["-format", "jpeg"], b"\xff\xd8"),
                 ("out.jpeg", [], b"\xff\xd8"), ("out.JPG", [], b"\xff\xd8"), ("out.webp", [], b"RIFF"),
                 ("out.pnm", [], b"P5"), ("out.png", ["-format", "gif"], b"GIF8")]
        for name, options, magic in cases:
            with self.subTest(f"{name} {options}"):
                self.assert_written(blur(*options, self.k, self.grey, self.path(name)), name)
                self.assertEqual(fx.read_file(self.path(name))[:len(magic)], magic, f"{name} {options}")

    def test_bad_names_and_values(self):
        cases = [("an unknown extension", [self.k, self.grey, self.path("o.xyz")], "o.xyz", "-format"),
                 ("no extension", [self.k, self.grey, self.path("plain")], "plain", "-format"),
                 ("an unknown -format", ["-format", "bmp", self.k, self.grey, self.path("o.png")], "bmp", "png"),
                 ("-quality 0", ["-quality", "0", self.k, self.grey, self.path("o.jpg")], "-quality", "1 to 100"),
                 ("-quality 101", ["-quality", "101", self.k, self.grey, self.path("o.jpg")], "-quality", "101"),
                 ("-quality 9x", ["-quality", "9x", self.k, self.grey, self.path("o.jpg")], "-quality", "9x"),
                 ("a picture that is not there", [self.k, self.path("missing.png"), self.path("o.png")],
                  "missing.png", "No such file"),
                 ("a kernel that is not there", [self.path("missing.pgm"), self.grey, self.path("o.png")],
                  "missing.pgm", "No such file"),
                 ("a folder as the picture", [self.k, self.folder, self.path("o.png")], "Is a directory")]
        for name, args, *says in cases:
            with self.subTest(name):
                self.assert_refused(blur(*args), name, *says)
                self.assertEqual([f for f in os.listdir(self.folder) if f.startswith("o.")], [], name)

    def test_standard_input_and_output(self):
        for fmt, magic in [(None, fx.PNG_SIGNATURE), ("jpeg", b"\xff\xd8"), ("tiff", b"II*\0"),
                           ("webp", b"RIFF"), ("ppm", b"P6"), ("gif", b"GIF8")]:
            with self.subTest(fmt):
                r = blur(*(["-format", fmt] if fmt else []), self.k, self.grey, "-")
                self.assert_written(r, f"{fmt} to standard output")
                self.assertTrue(r.stdout.startswith(magic), fmt)
        self.assert_written(blur(self.k, "-", self.path("in.png"), stdin=fx.read_file(self.grey)), "stdin")
        self.assert_written(blur(self.k, self.grey, self.path("file.png")), "file")
        self.assertTrue(np.array_equal(read_back(self.path("in.png")), read_back(self.path("file.png"))))
        r = subprocess.run([BLUR, self.k, "-", self.path("o.png")], capture_output=True,
                           preexec_fn=lambda: os.close(0))
        self.assert_refused(r, "a closed standard input", "standard input: Bad file descriptor")


class Targets(Case):
    """The output written whole or not at all, only where the user asked,
    with the modes and owners a user expects."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        os.chmod(cls.folder, 0o777)  # where the user nobody works too
        rng = np.random.default_rng(3)
        cls.k = os.path.join(cls.folder, "k.pgm")
        fx.write_file(cls.k, falloff("-maxval", 65535, "-weight", 0.3, 5))
        cls.noise = os.path.join(cls.folder, "noise.png")
        fx.write_file(cls.noise, fx.png(rng.integers(0, 256, (300, 400), dtype=np.uint8)))
        for name in ("k.pgm", "noise.png"):
            os.chmod(os.path.join(cls.folder, name), 0o644)

    def fresh(self, name):
        path = self.path(name)
        if os.path.lexists(path):
            os.remove(path)
        return path

    def test_a_write_that_fails_leaves_nothing(self):
        rng = np.random.default_rng(4)
        grey16 = self.write("g16.png", fx.png(rng.integers(0, 65536, (300, 400), dtype=np.uint16)))
        la16 = self.write("la16.png", fx.png(rng.integers(0, 65536, (300, 400, 2), dtype=np.uint16)))

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (20480, 20480))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        for name, source, target in [("8-bit PNG", self.noise, "out.png"), ("16-bit PGM", grey16, "out.pgm"),
                                     ("16-bit PNG", grey16, "out16.png"), ("16-bit grey with alpha", la16, "la.png"),
                                     ("TIFF", self.noise, "out.tiff")]:
            with self.subTest(name):
                target = self.fresh(target)
                r = blur(self.k, source, target, preexec=limited)
                self.assert_refused(r, f"{name} beyond a 20 KiB file-size limit", target + ": ", "File too large")
                self.assertFalse(os.path.exists(target), name)
                self.assertEqual(self.leftovers(), [], name)
        target = self.write("kept.png", b"before")
        r = blur(self.k, self.noise, target, preexec=limited)
        self.assertEqual((r.returncode, fx.read_file(target)), (1, b"before"), "the file it was to replace")

    def test_devices_are_written_in_place(self):
        self.assert_refused(blur(self.k, self.noise, "/dev/full"), "/dev/full", "/dev/full: No space left")
        with open("/dev/full", "wb") as full:
            r = blur(self.k, self.noise, "-", stdout=full)
        self.assert_refused(r, "standard output on /dev/full", "standard output: No space left on device")
        self.assert_written(blur(self.k, self.noise, "/dev/null"), "/dev/null")
        fifo = self.fresh("fifo")
        os.mkfifo(fifo)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
        r = blur("-format", "png", self.k, self.noise, fifo)
        out = reader.communicate()[0]
        self.assert_written(r, "a FIFO")
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode), "the FIFO is still a FIFO")
        self.assertEqual(out[:8], fx.PNG_SIGNATURE)

    def test_modes(self):
        for mask in (0o022, 0o027):
            with self.subTest(f"a new file under umask {mask:03o}"):
                target = self.fresh("new.png")
                self.assert_written(blur(self.k, self.noise, target, preexec=lambda: os.umask(mask)), "new")
                self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o666 & ~mask)
        target = self.write("private.png", b"old")
        os.chmod(target, 0o600)
        self.assert_written(blur(self.k, self.noise, target, preexec=lambda: os.umask(0o022)), "0600")
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o600, "a 0600 target stays 0600")
        if os.geteuid() == 0:
            target = self.write("setuid.png", b"old")
            os.chown(target, 65534, 65534)
            os.chmod(target, 0o6755)
            self.assert_written(blur(self.k, self.noise, target), "a setuid target, as root")
            about = os.stat(target)
            self.assertEqual((stat.S_IMODE(about.st_mode), about.st_uid, about.st_gid), (0o755, 65534, 65534),
                             "setuid and setgid dropped, the owner and group kept")

    def test_what_the_user_may_not_write_is_refused(self):
        if os.geteuid() != 0:
            self.skipTest("needs root, to run as the user nobody")
        program = self.path("falloff-blur")  # where nobody may run it: a build folder may be closed
        shutil.copy(BLUR, program)
        os.chmod(program, 0o755)
        folder = self.path("root-only")
        os.makedirs(folder, exist_ok=True)
        os.chmod(folder, 0o755)
        sticky = self.path("sticky")
        os.makedirs(sticky, exist_ok=True)
        os.chmod(sticky, 0o1777)
        cases = [("0444 for its owner", "mine.png", 65534, 0o444, self.folder, "Permission denied"),
                 ("another user's file", "roots.png", 0, 0o644, self.folder, "Permission denied"),
                 ("a folder the user cannot write", "in-root-only.png", None, None, folder, "beside it"),
                 ("another user's file in a sticky folder", "sticky.png", 0, 0o666, sticky, "sticky")]
        for name, file, owner, mode, where, says in cases:
            with self.subTest(name):
                target = os.path.join(where, file)
                if owner is not None:
                    fx.write_file(target, b"before")
                    os.chown(target, owner, owner)
                    os.chmod(target, mode)
                r = blur(self.k, self.noise, target, preexec=as_nobody, program=program)
                self.assert_refused(r, name, target + ": ", says)
                if owner is not None:
                    self.assertEqual(fx.read_file(target), b"before", name)
                self.assertEqual(self.leftovers(where), [], name)
        target = os.path.join(self.folder, "mine.png")
        self.assert_written(blur(self.k, self.noise, target), "root may write a 0444 file")

    def test_links(self):
        real = self.write("real.png", b"before")
        link = self.fresh("link.png")
        os.symlink("real.png", link)
        self.assert_written(blur(self.k, self.noise, link), "a symbolic link")
        self.assertTrue(os.path.islink(link), "the link stays a link")
        self.assertEqual(fx.read_file(real)[:8], fx.PNG_SIGNATURE, "the file it points to is replaced")
        os.symlink("nowhere.png", self.fresh("dangling.png"))
        self.assert_refused(blur(self.k, self.noise, self.path("dangling.png")), "a dangling link", "dangling")
        os.symlink("loop2.png", self.fresh("loop1.png"))
        os.symlink("loop1.png", self.fresh("loop2.png"))
        self.assert_refused(blur(self.k, self.noise, self.path("loop1.png")), "a loop", "loop")
        first = self.write("first.png", b"before")
        second = self.fresh("second.png")
        os.link(first, second)
        self.assert_written(blur(self.k, self.noise, second), "a hard link")
        self.assertEqual(fx.read_file(first), b"before", "the other hard link keeps the old picture")

    def test_names(self):
        long_name = self.fresh("b" * 246 + ".png")  # 250 bytes
        self.assert_written(blur(self.k, self.noise, long_name), "a 250-byte name")
        self.assertEqual(self.leftovers(), [])
        missing = self.path("no/such/folder/out.png")
        self.assert_refused(blur(self.k, self.noise, missing), "a missing folder", missing + ": ", "No such file")
        if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
            shm = tempfile.mkdtemp(dir="/dev/shm")
            try:
                self.assert_written(blur(self.k, self.noise, os.path.join(shm, "out.png")), "/dev/shm")
                self.assertEqual(os.listdir(shm), ["out.png"])
            finally:
                shutil.rmtree(shm)

    def stopped_run(self, target, preexec=None):
        """A run caught in the middle: its picture comes through a FIFO that
        nothing is written to yet, so it waits there, its temporary file made.
        Returns the process and the FIFO's writing end."""
        fifo = self.fresh("picture.fifo")
        os.mkfifo(fifo)
        process = subprocess.Popen([BLUR, self.k, fifo, target], stderr=subprocess.PIPE, preexec_fn=preexec)
        deadline = time.monotonic() + 20
        writer = None
        while writer is None:  # until the run has opened it, or has ended without
            try:
                writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as e:
                if e.errno != errno.ENXIO or process.poll() is not None or time.monotonic() > deadline:
                    process.kill()
                    self.fail(f"the run never opened its picture: {process.communicate()[1]!r}")
                time.sleep(0.01)
        os.set_blocking(writer, True)
        while not self.leftovers() and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(self.leftovers(), "no temporary file while the run waits")
        return process, writer

    def test_signals(self):
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            name = signal.Signals(number).name
            with self.subTest(name):
                target = self.fresh("signalled.png")
                process, writer = self.stopped_run(target)
                process.send_signal(number)
                err = process.communicate(timeout=60)[1].decode()
                os.close(writer)
                self.assertEqual(process.returncode, -number, f"{name}: ended by the signal itself; {err}")
                self.assertEqual(err, f"falloff-blur: {target}: stopped by {name}\n")
                self.assertFalse(os.path.exists(target), name)
                self.assertEqual(self.leftovers(), [], name)
        target = self.fresh("nohup.png")
        process, writer = self.stopped_run(target, preexec=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        process.send_signal(signal.SIGHUP)
        time.sleep(0.2)  # a handler, had there been one, would have ended it by now
        os.write(writer, fx.read_file(self.noise))
        os.close(writer)
        err = process.communicate(timeout=60)[1]
        self.assertEqual((process.returncode, err), (0, b""), "SIGHUP ignored when the run began stays ignored")
        self.assertTrue(os.path.exists(target))

    def test_standard_output_that_fails(self):
        r = subprocess.run([BLUR, self.k, self.noise, "-"], capture_output=True, preexec_fn=lambda: os.close(1))
        self.assert_refused(r, "a closed standard output", "standard output: Bad file descriptor")
        for ignored in (False, True):
            with self.subTest("SIGPIPE ignored" if ignored else "SIGPIPE"):
                def prepare():
                    signal.signal(signal.SIGPIPE, signal.SIG_IGN if ignored else signal.SIG_DFL)
                process = subprocess.Popen([BLUR, "-format", "ppm", self.k, self.noise, "-"],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=prepare)
                process.stdout.read(10)
                process.stdout.close()
                err = process.communicate(timeout=60)[1]
                if ignored:
                    process.stderr = err
                    self.assert_refused(process, "a reader gone, SIGPIPE ignored", "standard output: Broken pipe")
                else:
                    self.assertEqual((process.returncode, err), (-signal.SIGPIPE, b""), "ended by SIGPIPE")


def rms_radius(kernel):
    """The RMS distance of a kernel's weight from its centre, in cells."""
    rows, columns = kernel.shape
    y, x = np.mgrid[0:rows, 0:columns]
    squares = (x - (columns - 1) / 2) ** 2 + (y - (rows - 1) / 2) ** 2
    return float(np.sqrt((kernel * squares).sum() / kernel.sum()))


def reach_rows(text):
    """The rows of a reach table: (size, [(weight, figure at 65535, figure at 255)])."""
    lines = text.splitlines()
    head = [word for word in lines[0].replace("\\-", "-").split("\t")][1:]
    weights = [h.split()[-1] for h in head]
    rows = []
    for line in lines[1:]:
        cells = line.split("\t")
        figures = []
        for weight, cell in zip(weights, cells[1:]):
            parts = [float(p) for p in cell.split("/")]
            figures.append((weight, parts[0], parts[-1]))
        rows.append((int(cells[0]), figures))
    return rows


class Documents(unittest.TestCase):
    """What the documents say of kernels for a blur is what falloff gives."""

    def test_the_reach_table_of_the_readme(self):
        text = fx.read_file(os.path.join(ROOT, "README.md")).decode()
        lines = text.split("<!-- reach -->\n", 1)[1].split("\n\n", 1)[0].splitlines()
        head = [cell.strip().replace("`", "") for cell in lines[0].strip("|").split("|")][1:]
        columns = [(65535 if "65535" in h else 255, h.split(", ")[-1]) for h in head]
        for line in lines[2:]:
            cells = [cell.strip() for cell in line.strip("|").split("|")]
            for (maxval, weight), stated in zip(columns, cells[1:]):
                with self.subTest(f"size {cells[0]}, maxval {maxval}, weight {weight}"):
                    kernel = fx.kernel_of(falloff("-raw", "-maxval", maxval, "-weight", weight, cells[0]))
                    self.assertEqual(round(rms_radius(kernel), 1), float(stated))

    def test_the_reach_table_of_the_manual_page(self):
        page = fx.read_file(os.path.join(HERE, "falloff-blur.1.in")).decode()
        table = page.split(".\\\" reach-table", 1)[1].split(".TS\n", 1)[1].split(".TE", 1)[0]
        rows = reach_rows(table.split("\n", 1)[1])  # after the format line
        self.assertEqual([size for size, _ in rows], [15, 31, 101, 301, 1001])
        for size, figures in rows:
            for weight, deep, shallow in figures:
                with self.subTest(f"size {size}, weight {weight}"):
                    for maxval, stated in ((65535, deep), (255, shallow)):
                        got = rms_radius(fx.kernel_of(falloff("-raw", "-maxval", maxval, "-weight", weight, size)))
                        self.assertEqual(round(got, 1), stated, f"maxval {maxval}: {got:.2f}")


def run_classes_side_by_side(classes):
    """Each class of cases in a process of its own, as many at once as there
    are cores, each output shown whole once it ends: the status of them all."""
    waiting = list(classes)
    running, failed = [], []
    cores = len(os.sched_getaffinity(0))
    while waiting or running:
        while waiting and len(running) < cores:
            name = waiting.pop(0)
            running.append((name, subprocess.Popen([sys.executable, __file__, BLUR, FALLOFF, name],
                                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)))
        name, process = running.pop(0)
        output = process.communicate()[0].decode(errors="replace")
        print(f"== {name}\n{output}", end="", flush=True)
        if process.returncode != 0:
            failed.append(name)
    print(f"falloff_blur_test.py: {len(classes) - len(failed)} of {len(classes)} classes passed"
          + (f"; failed: {', '.join(failed)}" if failed else ""))
    return 1 if failed else 0


def main():
    global BLUR, FALLOFF, SANITIZED
    if len(sys.argv) < 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    BLUR, FALLOFF = (os.path.abspath(p) if os.sep in p else shutil.which(p) for p in sys.argv[1:3])
    SANITIZED = b"__asan_init" in fx.read_file(BLUR)
    for need in ("convert", "identify"):
        if not shutil.which(need):
            print(f"falloff_blur_test.py: needs ImageMagick's {need} (Debian package imagemagick)",
                  file=sys.stderr)
            return 2
    if len(sys.argv) == 3:  # every class, side by side
        return run_classes_side_by_side([c.__name__ for c in Case.__subclasses__()] + ["Documents"])
    program = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False, verbosity=1)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
