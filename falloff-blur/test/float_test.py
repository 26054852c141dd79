"""Float pictures: a float TIFF blurred in float (values above 1 and below
0 kept), float alpha, OpenEXR read from a file into a float TIFF, and
floats into integer formats, scaled from 0..1 and held within range."""
import os
import subprocess
import threading

import numpy as np

from common import Case, blur, close_floats, fx, kind_of, opened, read_back, rounded_from

KERNELS = [("7 cells, summed directly", ["-maxval", 65535, "-weight", 0.3, 7]),
           ("101 cells, by FFT", ["-maxval", 65535, "-weight", 0.3, 101]),
           ("negative cells", ["-weight", -1, 2.5])]


def float_tiff_kind(data):
    """(bits a sample, sample format, bands) of a TIFF's first page."""
    tags = fx.tiff_tags(data)
    return tags[258][0], tags.get(339, [1])[0], tags.get(277, [1])[0]


class Floats(Case):
    """A float TIFF blurred in float and written as floats."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        rng = np.random.default_rng(4096)
        rgb = (rng.random((20, 23, 3)) * 5 - 1).astype(np.float32)  # -1 to 4
        rgb[:, :9] = 4.0  # wider than the small kernels: values of 4 stay 4
        rgb[:, 9:12] = 1e-3
        rgb[12:, 14:] = -0.75  # and negative ones stay negative
        cls.rgb = rgb
        cls.grey = np.ascontiguousarray(rgb[..., 1])
        alpha = rng.choice([0.0, 0.01, 0.3, 1.0], (20, 23)).astype(np.float32)
        alpha[:, 12:20] = 0.0  # eight columns wholly transparent
        cls.rgba = np.dstack([rgb, alpha])
        cls.la = np.dstack([cls.grey, alpha])

    def blurred(self, samples, args, what, alpha=False, **tiff_options):
        """samples as a float TIFF through falloff args into a float TIFF:
        its samples, held to the model within 1e-5."""
        kernel = self.kernel(*args)
        source = self.write("in.tiff", fx.tiff(samples, sample_format=3, **tiff_options))
        target = self.path("out.tiff")
        self.assert_written(blur(kernel, source, target), what)
        data = fx.read_file(target)
        bands = 1 if samples.ndim == 2 else samples.shape[2]
        self.assertEqual(float_tiff_kind(data), (32, 3, bands), f"{what}: 32-bit floats, {bands} bands")
        got = fx.read_tiff_pages(data)[0]
        want = fx.exact_blur(samples, fx.kernel_of(fx.read_file(kernel)), 1, alpha, rounded=False)
        ok, how = close_floats(got, want, alpha)
        self.assertTrue(ok, f"{what}: {how}")
        return got

    def test_a_float_tiff_blurred_in_float(self):
        for route, args in KERNELS:
            for name, samples in (("grey", self.grey), ("RGB", self.rgb)):
                what = f"float {name}, {route}"
                with self.subTest(what):
                    got = self.blurred(samples, args, what)
                    if route.startswith("7"):  # reaches 3 pixels: inside the blocks, their values
                        self.assertGreater(got.max(), 3.99, f"{what}: values above 1 clipped")
                        self.assertLess(got.min(), -0.74, f"{what}: negative values clipped")
                    elif route.startswith("101"):
                        self.assertGreater(got.max(), 2.5, f"{what}: values above 1 clipped")

    def test_a_deflated_float_tiff(self):
        self.blurred(self.rgb, KERNELS[0][1], "a deflated float TIFF", compression=8)
        self.assertEqual(fx.tiff_tags(fx.read_file(self.path("out.tiff")))[259][0], 8, "deflated again")

    def test_float_alpha(self):
        """Colour weighted by alpha from 0 to 1; where no alpha reaches,
        transparent black; alpha itself within 0..1."""
        for route, args in KERNELS[:2]:
            for name, samples in (("RGBA", self.rgba), ("grey with alpha", self.la)):
                what = f"float {name}, {route}"
                with self.subTest(what):
                    got = self.blurred(samples, args, what, alpha=True)
                    self.assertLessEqual(got[..., -1].max(), 1 + 1e-6, f"{what}: alpha above 1")
                    self.assertGreaterEqual(got[..., -1].min(), -1e-6, f"{what}: alpha below 0")
                    if route.startswith("7"):  # reaches 3 pixels: none reaches columns 15 and 16
                        self.assertFalse(got[:, 15:17].any(), f"{what}: not transparent black where no alpha reaches")

    def test_floats_into_integer_formats_scaled_and_held(self):
        """0..1 is the whole range: above 1 is white, below 0 black, in
        16 bits where the format holds them, else 8."""
        kernel = self.kernel(*KERNELS[0][1])
        cells = fx.kernel_of(fx.read_file(kernel))
        cases = [("RGB", self.rgb, False, "s.png", 65535), ("RGB", self.rgb, False, "s.ppm", 65535),
                 ("RGB", self.rgb, False, "s.webp", 255), ("grey", self.grey, False, "s.png", 65535),
                 ("grey", self.grey, False, "s.pgm", 65535), ("RGBA", self.rgba, True, "s.png", 65535),
                 ("RGBA", self.rgba, True, "s.webp", 255)]
        for name, samples, alpha, target, top in cases:
            what = f"float {name} into {target}"
            with self.subTest(what):
                source = self.write("scaled.tiff", fx.tiff(samples, sample_format=3))
                self.assert_written(blur(kernel, source, self.path(target)), what)
                if target == "s.webp":
                    got = np.asarray(opened(self.path(target)))
                else:
                    got = read_back(self.path(target))
                    self.assertEqual(kind_of(self.path(target))[0], 16, f"{what}: 16 bits")
                ok, how = rounded_from(got, fx.exact_blur(samples, cells, 1, alpha, top, rounded=False), top, alpha)
                self.assertTrue(ok, f"{what}: {how}")
                self.assertEqual(int(got.max()), top, f"{what}: 4.0 is white")
                self.assertEqual(int(got.min()), 0, f"{what}: -0.75 is black")
        self.assert_written(blur(kernel, self.write("j.tiff", fx.tiff(self.rgb, sample_format=3)),
                                 self.path("s.jpg")), "float RGB into JPEG")
        got = np.asarray(opened(self.path("s.jpg")), dtype=np.float64)
        want = fx.exact_blur(self.rgb, cells, 1, False, 255)
        self.assertLess(np.abs(got - want).mean(), 2.0, "float RGB into JPEG, scaled, within JPEG's own loss")
        self.assertGreaterEqual(got[:, :5].min(), 250, "float RGB into JPEG: 4.0 is white")


class OpenEXR(Case):
    """OpenEXR read from a file (its reader takes no stream) into a float
    TIFF, its alpha from 0 to 1 as a float TIFF's is."""

    def setUp(self):
        self.k = self.kernel("-maxval", 65535, "-weight", 0.3, 7)
        self.cells = fx.kernel_of(fx.read_file(self.k))

    def test_imagemagicks_openexr_into_a_float_tiff(self):
        """Sixteenths, which ImageMagick's 16-bit quanta and OpenEXR's half
        floats both hold exactly (ImageMagick holds them within 0..1)."""
        rng = np.random.default_rng(17)
        sixteenths = (rng.integers(0, 17, (20, 23, 3)) / 16).astype(np.float32)
        sixteenths[:, :4] = 1.0
        source = self.write("sixteenths.tiff", fx.tiff(sixteenths, sample_format=3))
        exr = self.path("magick.exr")
        subprocess.run(["convert", source, "-depth", "32", "-define", "quantum:format=floating-point", exr],
                       check=True)
        self.assertEqual(fx.read_file(exr)[:4], b"\x76\x2f\x31\x01", "ImageMagick wrote no OpenEXR")
        target = self.path("magick-out.tiff")
        self.assert_written(blur(self.k, exr, target), "ImageMagick's OpenEXR")
        data = fx.read_file(target)
        bits, sample_format, bands = float_tiff_kind(data)
        self.assertEqual((bits, sample_format), (32, 3), "an OpenEXR into a float TIFF")
        got = fx.read_tiff_pages(data)[0]
        ok, how = close_floats(got[..., :3], fx.exact_blur(sixteenths, self.cells, 1, False, rounded=False))
        self.assertTrue(ok, f"ImageMagick's OpenEXR: {how}")
        if bands == 4:  # OpenEXR's reader gives alpha to a picture without it: wholly opaque
            self.assertTrue(np.allclose(got[..., 3], 1.0, atol=1e-6),
                            f"an OpenEXR without alpha comes out with alpha {got[..., 3].min()} to "
                            f"{got[..., 3].max()}, not 1")
        else:
            self.assertEqual(bands, 3, "an OpenEXR without alpha")

    def test_openexr_with_alpha_and_values_beyond_0_to_1(self):
        rng = np.random.default_rng(18)
        rgba = (rng.random((20, 23, 4)) * 5 - 1).astype(np.float16).astype(np.float64)
        rgba[:, :6, :3] = 3.5
        rgba[..., 3] = rng.choice([0.0, 0.25, 0.5, 1.0], (20, 23))
        source = self.write("alpha.exr", fx.exr(rgba))
        target = self.path("alpha-out.tiff")
        self.assert_written(blur(self.k, source, target), "an OpenEXR with alpha")
        data = fx.read_file(target)
        self.assertEqual(float_tiff_kind(data), (32, 3, 4), "into a float RGBA TIFF")
        got = fx.read_tiff_pages(data)[0]
        ok, how = close_floats(got, fx.exact_blur(rgba, self.cells, 1, True, rounded=False), True)
        self.assertTrue(ok, f"an OpenEXR with alpha: {how}")
        self.assertGreater(got[..., :3].max(), 3.4, "values above 1 kept")
        png = self.path("alpha-out.png")
        self.assert_written(blur(self.k, source, png), "an OpenEXR with alpha into PNG")
        ok, how = rounded_from(read_back(png), fx.exact_blur(rgba, self.cells, 1, True, 65535, rounded=False),
                               65535, True)
        self.assertTrue(ok, f"an OpenEXR with alpha into a 16-bit PNG: {how}")

    def test_openexr_from_a_pipe_is_refused(self):
        data = fx.exr(np.full((8, 9, 3), 0.5))
        target = self.path("piped.tiff")
        r = blur(self.k, "-", target, stdin=data)
        self.assert_refused(r, "an OpenEXR on standard input", "standard input", "OpenEXR", "file")
        fifo = self.path("exr-fifo")
        os.mkfifo(fifo)

        def feed():
            try:
                with open(fifo, "wb") as f:
                    f.write(data)
            except BrokenPipeError:
                pass
        feeder = threading.Thread(target=feed)
        feeder.start()
        r = blur(self.k, fifo, target)
        feeder.join(30)
        self.assert_refused(r, "an OpenEXR through a FIFO", fifo, "OpenEXR", "file")
        self.assertFalse(os.path.exists(target), "an output was written")
        self.assertEqual(self.leftovers(), [], "a temporary file was left")
