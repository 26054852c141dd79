"""Every page and frame: a multi-page TIFF, an animated GIF and an animated
WebP blurred page by page (nothing bleeding from one page into the next),
written with their pages, delays and loop; -page N for one of them."""
import os
import re

import numpy as np
from PIL import Image

from common import Case, blur, fx, rounded_from, run_tool

DELAYS = [100, 250, 70]


def frames_of(path):
    """Every frame of a GIF or WebP as Pillow shows it (RGB), and each
    frame's delay in milliseconds."""
    frames, delays = [], []
    with Image.open(path) as picture:
        for n in range(getattr(picture, "n_frames", 1)):
            picture.seek(n)
            picture.load()
            frames.append(np.asarray(picture.convert("RGB")))
            delays.append(picture.info.get("duration"))
            loop = picture.info.get("loop")
    return frames, delays, loop


def webp_animation(case, path):
    """(frame delays, loop count) of an animated WebP, as libwebp's webpmux
    reads them."""
    text = run_tool(case, "webpmux", "webp", "-info", path).stdout.decode()
    loop = int(re.search(r"Loop Count\s*:\s*(\d+)", text).group(1))
    delays = [int(line.split()[6]) for line in text.splitlines() if re.match(r"\s*\d+:", line)]
    return delays, loop


class Pages(Case):
    """Each page blurred on its own: a page of white after a page of black,
    and a picture, each held to the exact blur of that page alone."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        rng = np.random.default_rng(303)
        texture = rng.integers(0, 256, (20, 23, 3), dtype=np.uint8)
        cls.pages = [np.full((20, 23, 3), 255, dtype=np.uint8), np.zeros((20, 23, 3), dtype=np.uint8), texture]
        frames = [Image.fromarray(p) for p in cls.pages]
        cls.gif = os.path.join(cls.folder, "animated.gif")
        frames[0].save(cls.gif, save_all=True, append_images=frames[1:], duration=DELAYS, loop=3)
        cls.gif_forever = os.path.join(cls.folder, "forever.gif")
        frames[0].save(cls.gif_forever, save_all=True, append_images=frames[1:], duration=DELAYS, loop=0)
        cls.webp = os.path.join(cls.folder, "animated.webp")
        frames[0].save(cls.webp, save_all=True, append_images=frames[1:], duration=DELAYS, loop=3, lossless=True)
        cls.tiff = fx.write_file(os.path.join(cls.folder, "pages.tiff"), fx.tiff(cls.pages))
        cls.grey_tiff = fx.write_file(os.path.join(cls.folder, "grey-pages.tiff"),
                                      fx.tiff([np.ascontiguousarray(p[..., 0]) for p in cls.pages]))

    def setUp(self):
        self.k = self.kernel("-maxval", 65535, "-weight", 0.3, 7)
        self.cells = fx.kernel_of(fx.read_file(self.k))

    def assert_page_by_page(self, got, sources, what, exact=True):
        """Each page of got held to the exact blur of its source page alone:
        within rounding where written losslessly, else (GIF's palette)
        near; the white page white and the black one black throughout."""
        self.assertEqual(len(got), len(sources), f"{what}: its pages")
        for n, (page, source) in enumerate(zip(got, sources)):
            want = fx.exact_blur(source, self.cells, 255, False, rounded=False)
            if exact:
                ok, how = rounded_from(page, want, 255)
                self.assertTrue(ok, f"{what}, page {n + 1}: {how}")
            else:
                off = np.abs(page.astype(np.float64) - want)
                self.assertLess(off.mean(), 1.5, f"{what}, page {n + 1}: off by {off.mean():.2f} on average")
                self.assertLessEqual(off.max(), 12, f"{what}, page {n + 1}")
        self.assertTrue((got[0] == 255).all(), f"{what}: the black page bled into the white one")
        self.assertFalse(got[1].any(), f"{what}: the white page (or the picture) bled into the black one")

    def test_a_three_page_tiff(self):
        for name, source, samples in (("RGB", self.tiff, self.pages),
                                      ("grey", self.grey_tiff, [np.ascontiguousarray(p[..., 0]) for p in self.pages])):
            for kernel_name, args in (("7 cells", ["-maxval", 65535, "-weight", 0.3, 7]),
                                      ("101 cells, by FFT", ["-maxval", 65535, "-weight", 0.3, 101])):
                what = f"a 3-page {name} TIFF, {kernel_name}"
                with self.subTest(what):
                    kernel = self.kernel(*args)
                    self.cells = fx.kernel_of(fx.read_file(kernel))
                    target = self.path("pages-out.tiff")
                    self.assert_written(blur(kernel, source, target), what)
                    self.assert_page_by_page(fx.read_tiff_pages(fx.read_file(target)), samples, what)

    def test_an_animated_gif_keeps_its_frames_delays_and_loop(self):
        for name, source, loop in (("looped 3 times", self.gif, 3), ("looped for ever", self.gif_forever, 0)):
            sources, delays, _ = frames_of(source)
            self.assertEqual(delays, DELAYS, f"{name}: Pillow's GIF")
            with self.subTest(f"a GIF {name} into GIF"):
                target = self.path("out.gif")
                self.assert_written(blur(self.k, source, target), name)
                frames, delays, got_loop = frames_of(target)
                self.assertEqual(delays, DELAYS, f"{name}: the frames' delays")
                self.assertEqual(got_loop, loop, f"{name}: the loop count")
                self.assert_page_by_page(frames, sources, f"a GIF {name}", exact=False)
            with self.subTest(f"a GIF {name} into TIFF"):
                target = self.path("gif-out.tiff")
                self.assert_written(blur(self.k, source, target), name)
                self.assert_page_by_page(fx.read_tiff_pages(fx.read_file(target)), sources, f"a GIF {name} into TIFF")

    def test_an_animated_webp_keeps_its_frames_delays_and_loop(self):
        delays, loop = webp_animation(self, self.webp)
        self.assertEqual((delays, loop), (DELAYS, 3), "Pillow's WebP")
        target = self.path("out.webp")
        self.assert_written(blur(self.k, self.webp, target), "an animated WebP")
        self.assertEqual(webp_animation(self, target), (DELAYS, 3), "an animated WebP: its delays and loop count")
        self.assert_page_by_page(frames_of(target)[0], self.pages, "an animated WebP, lossless")
        self.assertNotIn(b"VP8 ", fx.read_file(target), "a lossless WebP's frames written lossy")

    def test_into_a_format_of_one_picture_refused_naming_page(self):
        for source in (self.tiff, self.gif, self.webp):
            for target in ("one.png", "one.jpg", "one.ppm", "one.heic", "one.jxl"):
                what = f"{os.path.basename(source)} into {target}"
                with self.subTest(what):
                    r = blur(self.k, source, self.path(target))
                    self.assert_refused(r, what, self.path(target), "3 pages", "-page N")
                    self.assertFalse(os.path.exists(self.path(target)), f"{what}: written")
                    self.assertEqual(self.leftovers(), [], f"{what}: a temporary file was left")

    def test_page_n_alone(self):
        for source in (self.tiff, self.gif, self.webp):
            sources = frames_of(source)[0] if source != self.tiff else self.pages
            for page in (1, 2, 3):
                what = f"-page {page} of {os.path.basename(source)}"
                with self.subTest(what):
                    target = self.path("page.png")
                    self.assert_written(blur("-page", page, self.k, source, target), what)
                    got = fx.read_png(fx.read_file(target))[0]
                    want = fx.exact_blur(sources[page - 1], self.cells, 255, False, rounded=False)
                    ok, how = rounded_from(got, want, 255)
                    self.assertTrue(ok, f"{what}: not page {page} blurred alone: {how}")
        target = self.path("page-one.png")
        single = self.write("texture.png", fx.png(self.pages[2]))
        self.assert_written(blur(self.k, single, self.path("whole.png")), "a PNG")
        self.assert_written(blur("-page", 1, self.k, single, target), "-page 1 of a PNG")
        self.assertEqual(fx.read_file(target), fx.read_file(self.path("whole.png")), "-page 1 of a single picture")
        self.assert_written(blur("-page", 2, self.k, self.gif, self.path("page.gif")), "-page 2 into GIF")
        self.assertEqual(len(frames_of(self.path("page.gif"))[0]), 1, "-page 2 into GIF: one frame")

    def test_a_page_beyond_the_last_is_refused(self):
        rgb = self.pages[2]
        singles = [("PNG", self.write("single.png", fx.png(rgb))), ("TIFF", self.write("single.tiff", fx.tiff(rgb))),
                   ("PPM", self.write("single.ppm", fx.pnm(rgb))), ("JPEG", self.picture("single.jpg", rgb))]
        for name, source in [("a 3-page TIFF", self.tiff), ("an animated GIF", self.gif),
                             ("an animated WebP", self.webp)]:
            with self.subTest(f"-page 4 of {name}"):
                r = blur("-page", 4, self.k, source, self.path("beyond.png"))
                self.assert_refused(r, f"-page 4 of {name}", source, "page 4", "3 pages")
                self.assertFalse(os.path.exists(self.path("beyond.png")))
        for name, source in singles:
            with self.subTest(f"-page 2 of a single {name}"):
                r = blur("-page", 2, self.k, source, self.path("beyond.png"))
                self.assert_refused(r, f"-page 2 of a single {name}", source, "page 2", "one picture")
                self.assertFalse(os.path.exists(self.path("beyond.png")))

    def test_pages_unlike_each_other_are_refused_naming_page(self):
        grey = np.zeros((20, 23), dtype=np.uint8)
        cases = [("pages of two sizes", [grey, np.zeros((10, 11), dtype=np.uint8)]),
                 ("a grey page and a colour one", [grey, np.zeros((20, 23, 3), dtype=np.uint8)])]
        for name, pages in cases:
            with self.subTest(name):
                source = self.write("unlike.tiff", fx.tiff(pages))
                r = blur(self.k, source, self.path("unlike-out.tiff"))
                self.assert_refused(r, name, source, "page 2", "-page N")
                self.assert_written(blur("-page", 2, self.k, source, self.path("unlike-out.tiff")),
                                    f"{name}: -page 2 alone")
