"""Every picture read strictly: cut, damaged or unreadable ones refused."""
import io
import os
import struct
import subprocess
import time
import zlib

import numpy as np
from PIL import Image

from common import Case, address_limit, blur, falloff, fx, kind_of, opened, read_back, seen, smooth, tool

JPEG_TOOLS, TIFF_TOOLS = "libjpeg-turbo-progs", "libtiff-tools"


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
        if os.path.exists(target):  # written by a case before: this run is to write none
            os.remove(target)
        r = blur(self.k, source, target, stdin=stdin)
        self.assert_refused(r, what, *words)
        self.assertFalse(os.path.exists(target), f"{what}: an output was written")
        self.assertEqual(self.leftovers(), [], f"{what}: a temporary file was left")
        return r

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

    def test_an_animated_png_and_pages_where_one_picture_goes(self):
        frames = [Image.fromarray(self.rgb), Image.fromarray(255 - self.rgb)]

        def animated(fmt):
            out = io.BytesIO()
            frames[0].save(out, fmt, save_all=True, append_images=frames[1:], duration=100, loop=0)
            return out.getvalue()
        self.assert_refused_whole(self.write("a.png", animated("PNG")), "an animated PNG", "a.png",
                                  "animated PNG", "one picture")
        cases = [("a TIFF of two pages into PNG", "m.tiff", fx.tiff([self.rgb, self.rgb]), "out.png"),
                 ("an animated GIF into JPEG", "a.gif", animated("GIF"), "out.jpg"),
                 ("an animated WebP into PPM", "a.webp", animated("WEBP"), "out.ppm")]
        for name, file, data, target in cases:
            with self.subTest(name):
                r = blur(self.k, self.write(file, data), self.path(target))
                self.assert_refused(r, name, target + ": ", "holds one picture", "2 pages", "-page N")
                self.assertFalse(os.path.exists(self.path(target)), name)
                self.assertEqual(self.leftovers(), [], name)

    def test_samples_that_cannot_be_blurred(self):
        rng = np.random.default_rng(33)
        cases = [("five bands", fx.tiff(rng.integers(0, 256, (8, 8, 5), dtype=np.uint8)), "5 bands"),
                 ("signed 16-bit samples", fx.tiff(rng.integers(-30000, 30000, (8, 8), dtype=np.int16),
                                                   sample_format=2), "signed"),
                 ("32-bit integer samples", fx.tiff(np.full((8, 8), 66000, dtype=np.uint32)), "32-bit integer")]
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
        self.assert_refused(r, "100000 x 100000 pixels", "bomb.png: ", "100000 x 100000", "1073741824",
                            "-limit PIXELS raises it")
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

    def test_damage_only_the_walk_finds(self):
        raw = np.zeros((120, 1 + 160 * 3), dtype=np.uint8)
        raw[:, 1:] = self.rgb.reshape(120, -1)
        deflate = zlib.compress(raw.tobytes())
        whole = fx.png(self.rgb)
        iend = fx.chunk(b"IEND", b"")
        later_idat = whole[:-len(iend)] + fx.chunk(b"IDAT", b"\x03\x00") + iend
        cases = [("a PNG whose IEND CRC is wrong", whole[:-4] + bytes(4), "CRC of its IEND"),
                 ("bytes after the end of the deflate stream, in its IDAT",
                  fx.png(self.rgb, deflate=deflate + b"\0\0junk"), "bytes after the end"),
                 ("bytes after the end of the deflate stream, in an IDAT of their own", later_idat,
                  "bytes after the end"),
                 ("a tEXt chunk with an empty keyword", fx.png(self.rgb, chunks=[(b"tEXt", b"\0a comment")]),
                  "tEXt", "keyword"),
                 ("a zTXt chunk whose keyword runs past 79 bytes",
                  fx.png(self.rgb, chunks=[(b"zTXt", b"k" * 80 + b"\0\0" + zlib.compress(b"text"))]),
                  "zTXt", "keyword")]
        for name, damaged, *says in cases:
            with self.subTest(name):
                source = self.write("walked.png", damaged)
                self.assert_refused_whole(source, name, source + ": ", "damaged", *says)

    def test_a_maximum_grey_value_out_of_range(self):
        cases = [("a P5 of maxval 0", b"P5\n3 1\n0\n\0\0\0", "is 0"),
                 ("a P2 of maxval 0", b"P2\n3 1\n0\n0 0 0\n", "is 0"),
                 ("a P6 of maxval 0", b"P6\n1 1\n0\n\0\0\0", "is 0"),
                 ("a P5 of maxval 65536", b"P5\n3 1\n65536\n" + bytes(6), "is 65536"),
                 ("a P3 of maxval 65536", b"P3\n1 1\n65536\n1 1 1\n", "is 65536")]
        for name, data, says in cases:
            with self.subTest(name):  # 0 must not be divided by
                source = self.write("maxval.pgm", data)
                self.assert_refused_whole(source, name, source + ": ", "maximum grey value", says, "1 to 65535")

    def test_jpegs_with_bytes_flipped_in_their_scan(self):
        """Three bytes XOR 0xff at a dozen places in the scan of a photo:
        each refused exactly where libjpeg (as djpeg) warns of it, naming
        one of its warnings, and blurred where it decodes it silently."""
        photo = smooth(np.random.default_rng(44), 150, 200)  # a flip of each kind among its dozen
        out = io.BytesIO()
        Image.fromarray(photo).save(out, "JPEG", quality=85)
        jpeg = out.getvalue()
        sos = jpeg.index(b"\xff\xda")
        start, end = sos + 2 + int.from_bytes(jpeg[sos + 2:sos + 4], "big"), len(jpeg) - 2
        warned = silent = 0
        for n in range(12):
            at = start + (end - start - 3) * (2 * n + 1) // 24
            flipped = bytearray(jpeg)
            for i in range(at, at + 3):
                flipped[i] ^= 0xff
            source = self.write(f"flip{n}.jpg", flipped)
            djpeg = subprocess.run([tool(self, "djpeg", JPEG_TOOLS), source], capture_output=True)
            said = djpeg.stderr.decode(errors="replace").splitlines()
            name = f"bytes {at} to {at + 2} flipped (djpeg: status {djpeg.returncode}, {said})"
            with self.subTest(name):
                target = self.path(f"flipped{n}.png")
                r = blur(self.k, source, target)
                if djpeg.returncode != 0 or "Corrupt JPEG data" in djpeg.stderr.decode(errors="replace"):
                    warned += 1
                    self.assert_refused(r, name, source + ": ", "damaged")
                    self.assertTrue(any(line in r.stderr.decode() for line in said), f"{name}: {r.stderr!r}")
                    self.assertFalse(os.path.exists(target), name)
                else:
                    silent += 1
                    self.assert_written(r, name)
        self.assertTrue(warned and silent, f"{warned} flips warned of, {silent} decoded silently: not a mix")

    def test_a_jpeg_with_a_corrupt_middle(self):
        out = io.BytesIO()
        Image.fromarray(smooth(np.random.default_rng(35), 150, 200)).save(out, "JPEG", quality=85)
        jpeg = out.getvalue()
        third = len(jpeg) // 3
        noise = np.random.default_rng(36).integers(0, 256, third, dtype=np.uint8).tobytes()
        cases = [("random bytes", noise), ("0xff bytes", b"\xff" * third), ("zero bytes", bytes(third)),
                 ("its own header again", jpeg[:third])]
        for name, middle in cases:
            with self.subTest(name):
                source = self.write("middle.jpg", jpeg[:third] + middle + jpeg[2 * third:])
                djpeg = subprocess.run([tool(self, "djpeg", JPEG_TOOLS), source], capture_output=True)
                first = djpeg.stderr.decode(errors="replace").splitlines()[0]
                r = self.assert_refused_whole(source, f"a JPEG whose middle third is {name}", source + ": ",
                                              "damaged", first)
                self.assertNotIn(b"cut short", r.stderr, f"{name}: the file is whole")

    def test_a_gif_frame_that_codes_too_few_pixels(self):
        palette = np.random.default_rng(37).integers(0, 256, (256, 3), dtype=np.uint8)
        indexes = np.random.default_rng(38).integers(0, 256, (60, 80), dtype=np.uint8)
        cases = [("10 of its 4800 pixels", fx.gif(indexes, palette, pixels=10), "codes 10 of the 4800 pixels"),
                 ("4799 of its 4800 pixels", fx.gif(indexes, palette, pixels=4799), "codes 4799 of the 4800"),
                 ("10 of them, its table its own", fx.gif(indexes, palette, local=True, pixels=10),
                  "codes 10 of the 4800")]
        self.assert_written(blur(self.k, self.write("whole.gif", fx.gif(indexes, palette)), self.path("w.png")),
                            "the whole frame")
        for name, data, says in cases:
            with self.subTest(name):
                source = self.write("few.gif", data)
                self.assert_refused_whole(source, f"a GIF frame coding {name}", source + ": ", "damaged", says)

    def test_a_vast_gif_frame_of_a_few_codes_is_refused_before_it_is_decoded(self):
        """41 bytes: a 13362 x 28856 frame (385573872 pixels, under the
        limit, 1.5 GB to draw) whose codes make 14 pixels."""
        data = fx.gif(np.zeros((1, 14), dtype=np.uint8), [[0, 0, 0], [255, 255, 255]], frame=(13362, 28856))
        self.assertEqual(len(data), 41)
        source = self.write("vast.gif", data)
        start = time.monotonic()
        r = blur(self.k, source, self.path("out.png"), preexec=address_limit(256 << 20), timeout=20)
        seconds = time.monotonic() - start
        self.assert_refused(r, "a vast frame of 14 pixels", "vast.gif: ", "codes 14 of the 385573872 pixels")
        self.assertLess(seconds, 1.0, "seconds: it was decoded first")
        self.assertFalse(os.path.exists(self.path("out.png")))


class SoundFiles(Case):
    """Whole files of every layout the formats allow, blurred: the checks
    that refuse damage take each of them, and its pixels come out right."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.k = os.path.join(cls.folder, "k.pgm")
        fx.write_file(cls.k, falloff("-maxval", 65535, "-weight", 0.3, 5))
        cls.cells = fx.kernel_of(fx.read_file(cls.k))

    def assert_blurred(self, source, samples, top, alpha, what, target="out.png"):
        """source blurred with status 0, its output held to the exact blur
        of samples (as its format stores them)."""
        target = self.path(target)
        if os.path.exists(target):
            os.remove(target)
        self.assert_written(blur(self.k, source, target), what)
        got = read_back(target) if not target.endswith(".tiff") else np.asarray(opened(target))
        want = fx.exact_blur(samples, self.cells, top, alpha)
        ok, how = fx.within_a_level(*seen(got, want, top, alpha))
        self.assertTrue(ok, f"{what}: {how}")
        return target

    def test_an_interlaced_png(self):
        rng = np.random.default_rng(41)
        rgb = smooth(rng, 37, 53)
        grey16 = rng.integers(0, 65536, (5, 3), dtype=np.uint16)  # its second pass without a column
        rgba = np.dstack([rgb, rng.choice([0, 90, 255], (37, 53)).astype(np.uint8)])
        one = np.array([[200]], dtype=np.uint8)  # the first pass alone
        for name, pixels, top, alpha in [("RGB, 53 x 37", rgb, 255, False),
                                         ("16-bit grey, 3 x 5", grey16, 65535, False),
                                         ("RGBA, 53 x 37", rgba, 255, True), ("one pixel", one, 255, False)]:
            with self.subTest(name):
                source = self.write("adam7.png", fx.interlaced_png(pixels))
                self.assert_blurred(source, pixels, top, alpha, f"an Adam7 PNG, {name}")

    def test_gifs_as_their_writers_make_them(self):
        rng = np.random.default_rng(42)
        palette = rng.integers(0, 256, (256, 3), dtype=np.uint8)
        indexes = rng.integers(0, 256, (30, 41), dtype=np.uint8)
        four = indexes % 4
        comment = (0xfe, b"blurred, " * 40)  # more than one sub-block
        keyed = (0xf9, b"\x01\x00\x00\x07")  # index 7 transparent
        own = [("a local colour table", fx.gif(indexes, palette, local=True), palette[indexes], False),
               ("a local table of four colours", fx.gif(four, palette[:4], local=True), palette[four], False),
               ("a comment of 360 bytes", fx.gif(indexes, palette, extensions=[comment]), palette[indexes], False),
               ("a transparency extension", fx.gif(indexes, palette, extensions=[keyed]),
                np.dstack([palette[indexes], np.where(indexes == 7, 0, 255).astype(np.uint8)]), True)]
        for name, data, samples, alpha in own:
            with self.subTest(name):
                self.assert_blurred(self.write("own.gif", data), samples, 255, alpha, f"a GIF with {name}")
        quantised = Image.fromarray(smooth(rng, 30, 41)).quantize(32)
        for name, options, mode in [("a comment", dict(comment=b"a comment"), "RGB"),
                                    ("transparency", dict(transparency=3), "RGBA"),
                                    ("a comment and transparency", dict(comment=b"a comment", transparency=3), "RGBA")]:
            with self.subTest(f"Pillow's GIF with {name}"):
                source = self.path("pillow.gif")
                quantised.save(source, **options)
                samples = np.asarray(opened(source).convert(mode))
                self.assert_blurred(source, samples, 255, mode == "RGBA", f"Pillow's GIF with {name}")

    def test_a_jpeg_with_restart_markers(self):
        photo = smooth(np.random.default_rng(43), 64, 80)
        ppm = self.write("photo.ppm", fx.pnm(photo))
        for restart in ("1", "1B", "5B"):  # every MCU row, every MCU, every fifth
            with self.subTest(f"cjpeg -restart {restart}"):
                jpeg = subprocess.run([tool(self, "cjpeg", JPEG_TOOLS), "-restart", restart, ppm], check=True,
                                      capture_output=True).stdout
                self.assertIn(b"\xff\xd0", jpeg, restart)
                source = self.write("restart.jpg", jpeg)
                self.assert_blurred(source, np.asarray(opened(source)), 255, False, f"-restart {restart}")

    def test_tiffs_of_every_layout(self):
        rng = np.random.default_rng(44)
        rgb = smooth(rng, 37, 53)
        grey16 = rng.integers(0, 65536, (37, 53), dtype=np.uint16)
        plain = self.write("plain.tiff", fx.tiff(rgb, rows_per_strip=8))
        plain16 = self.write("plain16.tiff", fx.tiff(grey16, rows_per_strip=8))

        def tiffcp(source, name, *options):
            subprocess.run([tool(self, "tiffcp", TIFF_TOOLS), *options, source, self.path(name)], check=True,
                           capture_output=True)
            return self.path(name)
        cases = [("SHORT strip tables, five strips", self.write("s5.tiff", fx.tiff(rgb, rows_per_strip=8,
                                                                                   strip_type=fx.SHORT)), rgb),
                 ("SHORT strip tables, two strips in the entry", self.write("s2.tiff", fx.tiff(
                     rgb, rows_per_strip=20, strip_type=fx.SHORT)), rgb),
                 ("SHORT strip tables, one strip", self.write("s1.tiff", fx.tiff(rgb, strip_type=fx.SHORT)), rgb),
                 ("tiled, 16 x 16", tiffcp(plain, "tiled.tiff", "-t", "-w", "16", "-l", "16"), rgb),
                 ("tiled, 16-bit grey, deflated", tiffcp(plain16, "tiled16.tiff", "-t", "-w", "32", "-l", "16",
                                                         "-c", "zip"), grey16),
                 ("big-endian", tiffcp(plain, "be.tiff", "-B"), rgb),
                 ("big-endian, 16-bit grey", tiffcp(plain16, "be16.tiff", "-B"), grey16)]
        for name, source, samples in cases:
            with self.subTest(name):
                top = 65535 if samples.dtype == np.uint16 else 255
                self.assert_blurred(source, samples, top, False, f"a TIFF, {name}")

    def test_a_big_endian_lzw_tiff_stays_lzw(self):
        rng = np.random.default_rng(45)
        for name, samples in [("RGB", smooth(rng, 37, 53)), ("16-bit grey", rng.integers(0, 65536, (37, 53),
                                                                                          dtype=np.uint16))]:
            with self.subTest(name):
                plain = self.write("plain.tiff", fx.tiff(samples, rows_per_strip=8))
                subprocess.run([tool(self, "tiffcp", TIFF_TOOLS), "-B", "-c", "lzw", plain, self.path("lzw.tiff")],
                               check=True)
                self.assertEqual(fx.read_file(self.path("lzw.tiff"))[:4], b"MM\0*")
                top = 65535 if samples.dtype == np.uint16 else 255
                target = self.assert_blurred(self.path("lzw.tiff"), samples, top, False, name, "lzw-out.tiff")
                self.assertEqual(fx.tiff_tags(fx.read_file(target))[259], [5], f"{name}: LZW kept")

    def test_pbm_and_pgm_at_their_edges(self):
        bits = np.random.default_rng(46).integers(0, 2, (7, 10), dtype=np.uint8)
        packed = np.packbits(bits, axis=1).tobytes()  # each row two bytes, its last six bits padding
        levels = np.array([[32, 64, 128], [10, 9, 13]], dtype=np.uint8)  # white space as bytes
        cases = [("a P4 PBM 10 pixels wide", b"P4\n10 7\n" + packed, (1 - bits) * 255),
                 ("a P4 PBM 10 pixels wide, its padding bits set",
                  b"P4\n10 7\n" + bytes(b | (0x3f if i % 2 else 0) for i, b in enumerate(packed)), (1 - bits) * 255),
                 ("a P5 whose header ends in one space before levels that look like white space",
                  b"P5 3 2 255 " + levels.tobytes(), levels),
                 ("a P5 whose header ends in one line feed before them", b"P5\n3 2\n255\n" + levels.tobytes(), levels)]
        for name, data, samples in cases:
            with self.subTest(name):
                self.assert_blurred(self.write("edge.pnm", data), samples.astype(np.uint8), 255, False, name)


class MetadataWarnings(Case):
    """Whole files whose loader warns of their metadata alone (tags it does
    not know, chunks it sets aside): blurred, their pixels right, nothing
    said."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.k = os.path.join(cls.folder, "k.pgm")
        fx.write_file(cls.k, falloff("-maxval", 65535, "-weight", 0.3, 5))
        cls.cells = fx.kernel_of(fx.read_file(cls.k))
        cls.rgb = smooth(np.random.default_rng(51), 30, 40)

    def assert_blurred(self, source, what):
        target = self.path("out.png")
        self.assert_written(blur(self.k, source, target), what)
        ok, how = fx.within_a_level(read_back(target), fx.exact_blur(self.rgb, self.cells, 255, False))
        self.assertTrue(ok, f"{what}: {how}")

    def test_tiffs_with_tags_their_reader_does_not_know(self):
        geo = [(33550, fx.DOUBLE, [30.0, 30.0, 0.0]), (33922, fx.DOUBLE, [0, 0, 0, 440720.0, 3751320.0, 0]),
               (34735, fx.SHORT, [1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 26711]),
               (34736, fx.DOUBLE, [6378137.0]), (34737, fx.ASCII, b"NAD27 / UTM zone 11N|\0")]
        cases = [("a GeoTIFF", geo),
                 ("ModelPixelScale (33550)", geo[:1]),
                 ("ModelTiepoint (33922)", geo[1:2]),
                 ("GeoKeyDirectory (34735)", geo[2:3]),
                 ("PrintIM (50341)", [(50341, fx.UNDEFINED, b"PrintIM\x000300" + bytes(4))]),
                 ("Padding (59932)", [(59932, fx.UNDEFINED, b"\x1c\xea\0\0\0\x08" + bytes(26))]),
                 ("ImageUniqueID (42016)", [(42016, fx.ASCII, b"4a6f3b0e2c1d59876a5b4c3d2e1f0a9b\0")]),
                 ("WangTag4 (32934)", [(32934, fx.UNDEFINED, b"annotations" + bytes(9))]),
                 ("Site (34016)", [(34016, fx.ASCII, b"a scanner's site\0")]),
                 ("all the private ones at once", [(t, fx.UNDEFINED, b"private") for t in
                                                   (32934, 34016, 42016, 50341, 59932)])]
        for name, tags in cases:
            with self.subTest(name):
                self.assert_blurred(self.write("tagged.tiff", fx.tiff(self.rgb, tags=tags)), f"a TIFF with {name}")

    def test_pngs_whose_chunks_of_metadata_are_faulty(self):
        gamma = (b"gAMA", struct.pack(">I", 45455))
        cases = [("a second gAMA", [gamma, gamma]),
                 ("a tIME of month 13, hour 25", [(b"tIME", struct.pack(">HBBBBB", 2024, 13, 40, 25, 61, 61))]),
                 ("a cHRM of zero chromaticities", [(b"cHRM", bytes(32))]),
                 ("a cHRM cut to 20 bytes", [(b"cHRM", struct.pack(">5I", 31270, 32900, 64000, 33000, 30000))]),
                 ("an sRGB rendering intent of 7", [(b"sRGB", b"\x07")]),
                 ("an sRGB rendering intent of 255", [(b"sRGB", b"\xff")])]
        for name, chunks in cases:
            with self.subTest(name):
                self.assert_blurred(self.write("meta.png", fx.png(self.rgb, chunks=chunks)), f"a PNG with {name}")
