"""-edge: what lies beyond the picture's edges (extend, mirror, wrap), on
every route the blur takes, against the exact blur and ImageMagick."""
import subprocess

import numpy as np

from common import (EDGE_MODES, Case, blur, close_floats, fx, magick_kernel, read_back,
                    rounded_from)

# (name, falloff's arguments): every route of the blur.
ROUTES = [("7 cells, summed directly", ["-maxval", 65535, "-weight", 0.3, 7]),
          ("8 cells, even, the most summed directly", ["-maxval", 65535, "-weight", 0.3, 8]),
          ("15 cells, by FFT", ["-maxval", 65535, "-weight", 0.3, 15]),
          ("13.5 x 9.5, even and off-centre", ["-maxval", 65535, "-weight", 0.3, 13.5, 9.5]),
          ("negative cells", ["-weight", -1, 2.5]),
          ("61 x 5, wider than the picture", ["-maxval", 65535, "-weight", 0.3, 61, 5]),
          ("49 cells, larger than the picture, folded", ["-maxval", 65535, "-weight", 0.3, 49]),
          ("101 cells, by FFT, folded", ["-maxval", 65535, "-weight", 0.3, 101])]


class Edges(Case):
    """Each rule held to the exact blur over the picture padded by that
    rule, on a picture of odd sides, through every route."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        rng = np.random.default_rng(2027)
        rgb = rng.integers(0, 256, (20, 23, 3), dtype=np.uint8)
        rgb[:, :4] = 255  # edges unlike the rest, so that what lies beyond them shows
        rgb[:3, :, 1] = 0
        rgba = np.dstack([rgb, rng.choice([0, 50, 255], (20, 23)).astype(np.uint8)])
        grey16 = rng.integers(0, 65536, (20, 23), dtype=np.uint16)
        grey16[-5:] = 65535
        la16 = np.dstack([grey16, rng.choice([0, 9000, 65535], (20, 23)).astype(np.uint16)])
        floats = (rng.random((20, 23, 3)) * 5 - 1).astype(np.float32)
        floats[:, -3:] = 4.0
        cls.pictures = [  # name, file, samples, top, alpha
            ("8-bit RGB", "rgb.png", fx.png(rgb), rgb, 255, False),
            ("8-bit RGBA", "rgba.png", fx.png(rgba), rgba, 255, True),
            ("16-bit grey", "g16.png", fx.png(grey16), grey16, 65535, False),
            ("16-bit grey with alpha", "la16.png", fx.png(la16), la16, 65535, True),
            ("float RGB", "f.tiff", fx.tiff(floats, sample_format=3), floats, 1, False)]

    def held(self, picture, kernel, edge, what):
        """Blurs picture (a row of cls.pictures) under edge and holds the
        output to the model."""
        name, file, data, samples, top, alpha = picture
        source = self.write(file, data)
        target = self.path("out-" + file)
        self.assert_written(blur("-edge", edge, kernel, source, target), what)
        mode = dict(EDGE_MODES)[edge]
        cells = fx.kernel_of(fx.read_file(kernel))
        if top == 1:
            got = fx.read_tiff_pages(fx.read_file(target))[0]
            self.assertEqual(got.dtype, np.float32, f"{what}: written as floats")
            ok, how = close_floats(got, fx.exact_blur(samples, cells, 1, alpha, mode=mode, rounded=False), alpha)
        else:
            ok, how = rounded_from(read_back(target), fx.exact_blur(samples, cells, top, alpha, mode=mode,
                                                                     rounded=False), top, alpha)
        self.assertTrue(ok, f"{what}: {how}")

    def test_each_rule_through_every_route(self):
        for route, args in ROUTES:
            kernel = self.kernel(*args)
            for picture in self.pictures:
                for edge, _ in EDGE_MODES:
                    what = f"{picture[0]}, {route}, -edge {edge}"
                    with self.subTest(what):
                        self.held(picture, kernel, edge, what)

    def test_a_kernel_folded_to_a_few_cells_is_summed_directly(self):
        """A 15-cell kernel on a 5 x 3 picture folds to 5 x 3 cells under
        wrap, 10 x 6 under mirror and 9 x 5 under extend: the direct sums,
        its cells a period apart added together."""
        rng = np.random.default_rng(5)
        tiny = rng.integers(0, 256, (3, 5, 3), dtype=np.uint8)
        tiny16 = rng.integers(0, 65536, (3, 5), dtype=np.uint16)
        pictures = [("5 x 3 RGB", "tiny.png", fx.png(tiny), tiny, 255, False),
                    ("5 x 3 16-bit grey", "tiny16.png", fx.png(tiny16), tiny16, 65535, False)]
        for args in (["-maxval", 65535, "-weight", 0.3, 15], ["-maxval", 65535, "-weight", 0.3, 14, 11]):
            kernel = self.kernel(*args)
            for picture in pictures:
                for edge, _ in EDGE_MODES:
                    what = f"{picture[0]}, falloff {' '.join(map(str, args))}, -edge {edge}"
                    with self.subTest(what):
                        self.held(picture, kernel, edge, what)

    def test_a_tall_picture_in_many_bands(self):
        """300 rows: the bands of rows each read beyond the picture's top
        and bottom by the rule, and under wrap the last rows' reach comes
        round to the first."""
        rng = np.random.default_rng(6)
        tall = rng.integers(0, 256, (300, 23, 3), dtype=np.uint8)
        tall[:6] = 255
        tall[-6:] = 0
        picture = ("300 x 23 RGB", "tall.png", fx.png(tall), tall, 255, False)
        for route, args in (ROUTES[0], ROUTES[2], ROUTES[7]):
            kernel = self.kernel(*args)
            for edge, _ in EDGE_MODES:
                with self.subTest(f"{route}, -edge {edge}"):
                    self.held(picture, kernel, edge, f"300 rows, {route}, -edge {edge}")

    def test_wrap_and_mirror_differ_from_extend_where_they_should(self):
        """Three white columns at the left (or rows at the top) of black:
        at that edge extend reads white beyond it, mirror the white
        reflected (less of it), wrap the black of the far side; at the far
        edge only wrap reads white."""
        kernel = self.kernel("-maxval", 65535, "-weight", 0.3, 15)  # reaches 7 pixels each way
        columns = np.zeros((20, 23), dtype=np.uint8)
        columns[:, :3] = 255
        for axis, picture in (("columns", columns), ("rows", np.ascontiguousarray(columns.T))):
            source = self.write(f"{axis}.png", fx.png(picture))
            out = {}
            for edge, _ in EDGE_MODES:
                self.assert_written(blur("-edge", edge, kernel, source, self.path(f"{axis}-{edge}.png")),
                                    f"{axis}, -edge {edge}")
                got = read_back(self.path(f"{axis}-{edge}.png")).astype(np.int64)
                out[edge] = got if axis == "columns" else got.T
            near, far = (lambda o: int(o[10, 0])), (lambda o: int(o[10, -1]))
            self.assertGreater(near(out["extend"]), near(out["mirror"]), f"{axis}: the near edge, extend and mirror")
            self.assertGreater(near(out["mirror"]), near(out["wrap"]), f"{axis}: the near edge, mirror and wrap")
            self.assertEqual(far(out["extend"]), 0, f"{axis}: the far edge under extend")
            self.assertEqual(far(out["mirror"]), 0, f"{axis}: the far edge under mirror")
            self.assertGreater(far(out["wrap"]), 20, f"{axis}: the far edge under wrap reads the near")
            for edge, o in out.items():
                self.assertTrue((o == o[:1]).all(), f"{axis}, -edge {edge}: the other axis's edges changed it")

    def test_wrap_and_mirror_agree_with_the_picture_laid_around_itself(self):
        """Under wrap the blur is the middle of the blur of the picture
        tiled 3 x 3; under mirror, of the picture tiled with its mirror
        images: the blur's own sums, without numpy's padding."""
        rng = np.random.default_rng(7)
        picture = rng.integers(0, 256, (20, 23, 3), dtype=np.uint8)
        flipped_rows = np.concatenate([picture[::-1], picture, picture[::-1]])
        laid = {"wrap": np.tile(picture, (3, 3, 1)),
                "mirror": np.concatenate([flipped_rows[:, ::-1], flipped_rows, flipped_rows[:, ::-1]], axis=1)}
        source = self.write("texture.png", fx.png(picture))
        for route, args in (ROUTES[0], ROUTES[2], ROUTES[3]):
            kernel = self.kernel(*args)
            for edge, around in laid.items():
                with self.subTest(f"{route}, -edge {edge}"):
                    self.assert_written(blur("-edge", edge, kernel, source, self.path("texture-out.png")), edge)
                    self.assert_written(blur(kernel, self.write("laid.png", fx.png(around)), self.path("laid-out.png")),
                                        f"{edge}, laid around")
                    middle = read_back(self.path("laid-out.png"))[20:40, 23:46]
                    ok, how = fx.within_a_level(read_back(self.path("texture-out.png")), middle)
                    self.assertTrue(ok, f"{route}, -edge {edge}: not the middle of the picture laid around: {how}")

    def test_each_rule_is_imagemagicks_virtual_pixel(self):
        """extend as -virtual-pixel edge, mirror as mirror, wrap as tile, a
        kernel larger than the picture among them."""
        rng = np.random.default_rng(8)
        grey16 = rng.integers(0, 65536, (20, 23), dtype=np.uint16)
        source = self.write("magick-in.png", fx.png(grey16))
        for args in (["-maxval", 65535, "-weight", 0.3, 13.5, 9.5], ["-maxval", 65535, "-weight", 0.3, 31]):
            kernel = self.kernel(*args)
            for edge, virtual in (("extend", "edge"), ("mirror", "mirror"), ("wrap", "tile")):
                what = f"falloff {' '.join(map(str, args))}, -edge {edge} and -virtual-pixel {virtual}"
                with self.subTest(what):
                    theirs = self.path("magick-out.png")
                    subprocess.run(["convert", source, "-virtual-pixel", virtual, "-define", "convolve:scale=!",
                                    "-morphology", "Convolve", magick_kernel(kernel), "-depth", "16", theirs],
                                   check=True)
                    self.assert_written(blur("-edge", edge, kernel, source, self.path("ours.png")), what)
                    worst = np.abs(read_back(theirs).astype(np.float64) - read_back(self.path("ours.png"))).max()
                    self.assertLessEqual(worst, 1, what)

    def test_each_page_has_edges_of_its_own(self):
        """A 3-page TIFF: under wrap a page's top reads its own bottom, not
        the page before's; under mirror and extend its own top. A page of
        black after one whose bottom rows are white stays black."""
        rng = np.random.default_rng(9)
        white_bottom = np.zeros((20, 23), dtype=np.uint8)
        white_bottom[-3:] = 255
        pages = [white_bottom, np.zeros((20, 23), dtype=np.uint8), rng.integers(0, 256, (20, 23), dtype=np.uint8)]
        tall = [rng.integers(0, 256, (150, 23), dtype=np.uint8) for _ in range(3)]
        source = self.write("pages.tiff", fx.tiff(pages))
        for route, args in (ROUTES[0], ROUTES[2], ROUTES[7]):
            kernel = self.kernel(*args)
            cells = fx.kernel_of(fx.read_file(kernel))
            for edge, mode in EDGE_MODES:
                for name, made, samples in (("20-row pages", source, pages),
                                            ("150-row pages", self.write("tall.tiff", fx.tiff(tall)), tall)):
                    what = f"{name}, {route}, -edge {edge}"
                    with self.subTest(what):
                        target = self.path("pages-out.tiff")
                        self.assert_written(blur("-edge", edge, kernel, made, target), what)
                        got = fx.read_tiff_pages(fx.read_file(target))
                        self.assertEqual(len(got), 3, f"{what}: its pages")
                        for n, (page, want) in enumerate(zip(got, samples)):
                            ok, how = rounded_from(page, fx.exact_blur(want, cells, 255, False, mode=mode,
                                                                       rounded=False), 255)
                            self.assertTrue(ok, f"{what}, page {n + 1}: {how}")
                        if name == "20-row pages":
                            self.assertFalse(got[1].any(), f"{what}: the white of page 1 bled into page 2")


class LargeKernels(Case):
    held = Edges.held

    def test_a_kernel_of_more_than_512_x_512_cells(self):
        """1001 cells on pictures of more than 512 pixels a side, so that the
        kernel stays larger than 512 x 512 cells under every rule once folded
        (wrap folds it to the picture's size): its tiles each transformed by
        all the workers together, a row and a block of columns at a time;
        every kind of picture, alpha among them in double precision, in one
        band and in several."""
        rng = np.random.default_rng(2029)
        rgb = rng.integers(0, 256, (520, 530, 3), dtype=np.uint8)
        rgb[:, :40] = 255
        rgb[:30, :, 1] = 0
        rgba = np.dstack([rgb, rng.choice([0, 50, 255], (520, 530)).astype(np.uint8)])
        corner = rgba.copy()  # alpha in one corner alone: far from it, little of it reaches
        corner[..., 3] = 0
        corner[:24, :24, 3] = 255
        la16 = np.dstack([rng.integers(0, 65536, (520, 530), dtype=np.uint16),
                          rng.choice([0, 9000, 65535], (520, 530)).astype(np.uint16)])
        floats = (rng.random((520, 530, 3)) * 5 - 1).astype(np.float32)
        tall = rng.integers(0, 256, (1300, 700), dtype=np.uint8)
        tall[-200:, -300:] = 255
        rules = [edge for edge, _ in EDGE_MODES]
        cases = [("520 x 530 RGB", "s-rgb.png", fx.png(rgb), rgb, 255, False, rules),
                 ("520 x 530 RGBA", "s-rgba.png", fx.png(rgba), rgba, 255, True, ["mirror"]),
                 ("520 x 530 RGBA, alpha in a corner", "s-corner.png", fx.png(corner), corner, 255, True,
                  ["extend"]),
                 ("520 x 530 16-bit grey with alpha", "s-la16.png", fx.png(la16), la16, 65535, True, ["wrap"]),
                 ("520 x 530 float RGB", "s-f.tiff", fx.tiff(floats, sample_format=3), floats, 1, False, ["extend"]),
                 ("1300 x 700 grey", "s-tall.png", fx.png(tall), tall, 255, False, rules)]
        kernel = self.kernel("-raw", "-maxval", 65535, "-weight", 0.05, 1001)
        for *picture, edges in cases:
            for edge in edges:
                what = f"{picture[0]}, 1001 cells, -edge {edge}"
                with self.subTest(what):
                    self.held(picture, kernel, edge, what)
