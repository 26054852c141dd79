"""Every picture read strictly: cut, damaged or unreadable ones refused."""
import io
import os
import struct
import time
import zlib

import numpy as np
from PIL import Image

from common import Case, address_limit, blur, falloff, fx, kind_of, read_back, smooth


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
