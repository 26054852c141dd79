"""The same picture back in every format, with what each holds."""
import io
import os
import struct
import zlib

import numpy as np
from PIL import Image, ImageCms

from common import (Case, blur, exif_directories, fx, identify, jpeg_with_segment, kind_of, opened,
                    read_back, seen, smooth)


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
                if target == "out.webp":  # browsers show a WebP as stored: turned, orientation 1
                    self.assertIn(out.getexif().get(0x0112), (None, 1), f"{target}: the orientation")
                    self.assertEqual(read_back(self.path(target)).shape[:2], (64, 48), f"{target}: turned")
                else:
                    self.assertEqual(out.getexif().get(0x0112), 6, f"{target}: the orientation")
                    self.assertEqual(read_back(self.path(target)).shape[:2], (48, 64),
                                     f"{target}: tagged, not turned")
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
                self.assertEqual(out.getexif().get(0x0112), 1 if target == "t.webp" else 6,
                                 f"{target}: the orientation (a WebP's pixels turned)")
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
                dpi = opened(self.path(target)).info.get("dpi")
                self.assertAlmostEqual(float(dpi[0]), 72, delta=0.01, msg=f"{target}: libvips' default")

    def test_a_resolution_only_in_the_exif_is_kept(self):
        """WebP holds no resolution of its own: a 300 x 150 dpi in its EXIF is
        the picture's, in the EXIF and the PNG's, JPEG's or TIFF's own
        fields; a picture of none at all (a GIF, a PGM) gets 72, as a PNG of
        none does, not 25.4."""
        exif = Image.Exif()
        exif[0x011A], exif[0x011B], exif[0x0128] = 300, 150, 2
        webp = self.path("dpi.webp")
        Image.fromarray(smooth(self.rng, 32, 32)).save(webp, exif=exif.tobytes(), lossless=True)
        gif = self.path("none.gif")
        Image.fromarray(smooth(self.rng, 32, 32)).save(gif)
        pgm = self.write("none.pgm", fx.pnm(self.rng.integers(0, 256, (16, 16), dtype=np.uint8)))
        cases = [(webp, target, (300, 150)) for target in ("d.png", "d.jpg", "d.tiff", "d.webp")] + \
                [(gif, "g.png", (72, 72)), (pgm, "p.png", (72, 72)), (pgm, "p.tiff", (72, 72))]
        for source, target, want in cases:
            what = f"{os.path.basename(source)} into {target}"
            with self.subTest(what):
                self.assert_written(blur(self.k, source, self.path(target)), what)
                out = opened(self.path(target))
                if not target.endswith(".png") and not target.endswith(".pgm") and source == webp:
                    exif_dpi = (out.getexif().get(0x011A), out.getexif().get(0x011B))
                    self.assertEqual(tuple(float(v) for v in exif_dpi), want, f"{what}: in its EXIF")
                if not target.endswith(".webp"):  # WebP holds none of its own
                    jpeg = target.endswith(".jpg")  # its EXIF (Pillow reads one figure of its JFIF)
                    dpi = (out.getexif()[282], out.getexif()[283]) if jpeg else out.info.get("dpi")
                    self.assertAlmostEqual(float(dpi[0]), want[0], delta=0.02, msg=what)
                    self.assertAlmostEqual(float(dpi[1]), want[1], delta=0.02, msg=what)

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
        self.assertIn("IFD1", exif_directories(opened(source).info["exif"]))
        for target in ("th.jpg", "th.png", "th.webp"):
            with self.subTest(target):
                self.assert_written(blur(self.k, source, self.path(target)), target)
                data = fx.read_file(self.path(target))
                self.assertNotIn(thumb[:64], data, f"{target}: the thumbnail is still there")
                self.assertEqual(opened(self.path(target)).getexif().get(0x0112),
                                 1 if target == "th.webp" else 6, target)
                directories = exif_directories(opened(self.path(target)).info["exif"])
                self.assertNotIn("IFD1", directories, f"{target}: the thumbnail's directory is still there")
                for name, entries in directories.items():
                    self.assertFalse({0x0201, 0x0202} & set(entries), f"{target}: {name} points at a thumbnail")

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

    def test_a_jpeg_keeps_its_maker_note_beside_its_orientation(self):
        note = b"ACME\0\x01\x02" + bytes(range(200))  # a maker's own data, not a directory libexif knows
        ifd0 = struct.pack("<H", 2) + struct.pack("<HHII", 0x0112, 3, 1, 6) + struct.pack("<HHII", 0x8769, 4, 1, 38)
        exif_ifd = struct.pack("<H", 2) + struct.pack("<HHI4s", 0x9000, 7, 4, b"0231") + \
            struct.pack("<HHII", 0x927c, 7, len(note), 68)
        exif = b"Exif\0\0II*\0\x08\0\0\0" + ifd0 + b"\0\0\0\0" + exif_ifd + b"\0\0\0\0" + note
        self.assertEqual(exif_directories(exif)["Exif"][0x927c][2], note)
        source = self.path("maker.jpg")
        Image.fromarray(smooth(self.rng, 40, 60)).save(source, exif=exif, quality=90)
        for target in ("mn.jpg", "mn.png", "mn.webp"):
            with self.subTest(target):
                self.assert_written(blur(self.k, source, self.path(target)), target)
                self.assertEqual(opened(self.path(target)).getexif().get(0x0112), 1 if target == "mn.webp" else 6,
                                 f"{target}: orientation 6 (a WebP's pixels turned instead)")
                directories = exif_directories(opened(self.path(target)).info["exif"])
                self.assertEqual(directories.get("Exif", {}).get(0x927c, (0, 0, b""))[2], note,
                                 f"{target}: the maker note")

    def test_a_jpeg_quality_between_two_goes_to_the_higher(self):
        """Tables midway between libjpeg's at q and q + 1 (as near to the
        one as to the other): the output is written at q + 1."""
        photo = Image.fromarray(smooth(self.rng, 32, 48))

        def encoded(quality):
            out = io.BytesIO()
            photo.save(out, "JPEG", quality=quality, subsampling=0)
            return out.getvalue()
        for quality in range(70, 95):
            low, high = jpeg_tables(encoded(quality)), jpeg_tables(encoded(quality + 1))
            total = sum(sum(t) for t in low.values()) + sum(sum(t) for t in high.values())
            if low != high and total % 2 == 0:
                break
        else:
            self.fail("no two qualities from 70 whose tables have a midway table")
        between = {k: list(v) for k, v in high.items()}
        short = total // 2 - sum(sum(t) for t in between.values())
        for table in (0, 1):  # entries raised from q + 1's toward q's until the sums meet midway
            for i in range(64):
                raised = min(short, low[table][i] - between[table][i])
                between[table][i] += raised
                short -= raised
        self.assertEqual(short, 0)
        source = self.write("between.jpg", jpeg_with_tables(encoded(quality), between))
        target = self.path("between-out.jpg")
        self.assert_written(blur(self.k, source, target), f"tables between {quality} and {quality + 1}")
        got = jpeg_tables(fx.read_file(target))
        self.assertEqual(got, high, f"not written at {quality + 1}" + (f" but at {quality}" if got == low else ""))


def jpeg_segments(jpeg):
    """A JPEG's segments before its first scan: [(marker, offset, length)]."""
    found, at = [], 2
    while True:
        marker, length = jpeg[at + 1], int.from_bytes(jpeg[at + 2:at + 4], "big")
        found.append((marker, at, length))
        if marker == 0xda:
            return found
        at += 2 + length


def jpeg_tables(jpeg):
    """A JPEG's 8-bit quantisation tables, {id: 64 entries in zigzag order}."""
    tables = {}
    for marker, at, length in jpeg_segments(jpeg):
        payload = jpeg[at + 4:at + 2 + length]
        for i in range(0, len(payload) if marker == 0xdb else 0, 65):
            tables[payload[i] & 15] = list(payload[i + 1:i + 65])
    return tables


def jpeg_with_tables(jpeg, tables):
    """jpeg with its 8-bit quantisation tables replaced (its scans coded with
    the old ones still decode, a little differently)."""
    out = bytearray(jpeg)
    for marker, at, length in jpeg_segments(jpeg):
        for i in range(0, length - 2 if marker == 0xdb else 0, 65):
            out[at + 5 + i:at + 5 + i + 64] = bytes(tables[out[at + 4 + i] & 15])
    return bytes(out)
