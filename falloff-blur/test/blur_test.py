"""The blur itself, against ImageMagick and the exact blur, on every kind of picture."""
import os
import shutil
import subprocess
import tempfile

import numpy as np

from common import (ROOT, Case, address_limit, blur, fx, kernel_cells, kind_of, kinds, opened,
                    read_back, seen)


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

    def test_the_same_bytes_on_any_number_of_cores(self):
        """One core, three, all of them, and a thread cap: every route gives
        the same bytes (the plan depends on the picture and the kernel
        alone; the calling thread does its share)."""
        rng = np.random.default_rng(13)
        rgba = rng.integers(0, 256, (300, 700, 4), dtype=np.uint8)
        rgba[..., 3] = rng.choice([0, 40, 255], (300, 700))
        grey16 = rng.integers(0, 65536, (300, 700), dtype=np.uint16)
        cores = sorted(os.sched_getaffinity(0))
        sets = [("one core", {cores[0]}, {}), ("three cores", set(cores[:3]), {}),
                ("every core", set(cores), {}), ("VIPS_CONCURRENCY=2", set(cores), {"VIPS_CONCURRENCY": "2"})]
        routes = [("direct sums", ["-maxval", 65535, "-weight", 0.3, 7]), ("FFT", ["-maxval", 65535, 101]),
                  ("1001 cells", ["-raw", "-maxval", 65535, "-weight", 0.05, 1001])]
        for picture_name, pixels in (("RGBA", rgba), ("16-bit grey", grey16)):
            source = self.write("cores.png", fx.png(pixels))
            for route, args in routes:
                kernel = self.kernel(*args)
                outputs = {}
                for name, where, settings in sets:
                    target = self.path("cores-out.png")
                    r = blur(kernel, source, target, env=dict(os.environ, **settings),
                             preexec=lambda where=where: os.sched_setaffinity(0, where))
                    self.assert_written(r, f"{picture_name}, {route}, {name}")
                    outputs[name] = fx.read_file(target)
                if picture_name == "RGBA" and route == "direct sums":  # every pixel right on one core
                    want = fx.exact_blur(pixels, fx.kernel_of(fx.read_file(kernel)), 255, True)
                    ok, how = fx.within_a_level(*seen(read_back(self.path("cores-out.png")), want, 255, True))
                    self.assertTrue(ok, how)
                for name, data in outputs.items():
                    self.assertEqual(data, outputs["one core"], f"{picture_name}, {route}: {name} and one core")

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


class Alpha(Case):
    """Colour weighted by alpha: hidden colour stays hidden, and the colour
    under the least alpha is kept."""

    def test_colour_no_alpha_reaches_comes_out_transparent_black(self):
        kernel = self.kernel("-maxval", 65535, "-weight", 0.3, 15)  # reaches 7 pixels each way
        rng = np.random.default_rng(61)
        rgba = rng.integers(0, 256, (24, 100, 4), dtype=np.uint8)
        rgba[..., 3] = 255
        rgba[:, 30:70] = [255, 255, 255, 0]  # 40 columns of white, wholly transparent
        source = self.write("hidden.png", fx.png(rgba))
        self.assert_written(blur(kernel, source, self.path("hidden-out.png")), "RGBA into PNG")
        out = read_back(self.path("hidden-out.png"))
        self.assertFalse(out[:, 37:63].any(), f"not transparent black where no alpha reaches: {out[0, 37:63]}")
        self.assertTrue(out[:, 36, 3].all() and out[:, 63, 3].all(), "alpha reaches 7 pixels in")
        want = fx.exact_blur(rgba, fx.kernel_of(fx.read_file(kernel)), 255, True)
        ok, how = fx.within_a_level(*seen(out, want, 255, True))
        self.assertTrue(ok, how)
        for name, pixels in [("RGBA", rgba), ("grey with alpha", rgba[..., [0, 3]])]:
            with self.subTest(f"{name} into JPEG"):
                source = self.write("hidden-in.png", fx.png(pixels))
                self.assert_written(blur(kernel, source, self.path("hidden.jpg")), f"{name} into JPEG")
                middle = np.asarray(opened(self.path("hidden.jpg")), dtype=np.float64)[:, 40:60]
                self.assertLess(middle.mean(), 4, f"{name}: the hidden white shows in the JPEG")
                self.assertLess(middle.max(), 32, f"{name}: the hidden white shows in the JPEG")

    def test_sixteen_bit_colour_under_a_tiny_alpha_is_kept(self):
        kernel = self.kernel("-maxval", 65535, "-weight", 0.3, 15)
        rng = np.random.default_rng(62)
        grey = np.tile(np.linspace(1000, 64000, 60).astype(np.uint16), (20, 1))
        grey[:, 25:35] = rng.integers(0, 65536, (20, 10))
        cases = [("alpha 50 everywhere", np.full_like(grey, 50)),
                 ("alpha 50 and 100", rng.choice([50, 100], grey.shape).astype(np.uint16)),
                 ("alpha 50 beside full", np.where(np.arange(60) < 30, 50, 65535).astype(np.uint16) + 0 * grey)]
        for name, alpha in cases:
            with self.subTest(name):
                pixels = np.dstack([grey, alpha])
                target = self.path("tiny.png")
                self.assert_written(blur(kernel, self.write("tiny-in.png", fx.png(pixels)), target), name)
                out = read_back(target).astype(np.float64)
                want = fx.exact_blur(pixels, fx.kernel_of(fx.read_file(kernel)), 65535, True)
                self.assertLessEqual(np.abs(out[..., 0] - want[..., 0]).max(), 655,
                                     f"{name}: the grey under the alpha, within 1% of full scale")
                self.assertLessEqual(np.abs(out[..., 1] - want[..., 1]).max(), 1, f"{name}: the alpha")
