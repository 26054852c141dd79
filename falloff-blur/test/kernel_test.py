"""The kernel: falloff's PGM read back, every fault refused."""
import os

import numpy as np

from common import Case, address_limit, blur, falloff, fx, read_back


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
                 ("a plain kernel of maxval 0", b"P2\n3 1\n0\n 0 0 0\n", "maximum grey value is 0"),
                 ("a binary kernel of maxval 0", b"P5\n3 1\n0\n\0\0\0", "maximum grey value is 0"),
                 ("a plain kernel of maxval 65536", b"P2\n3 1\n65536\n 1 2 1\n", "is 65536, not 1 to 65535"),
                 ("a binary kernel of maxval 65536", b"P5\n3 1\n65536\n" + bytes(6), "is 65536, not 1 to 65535"),
                 ("a kernel that reads back as zero", b"P2\n2 1\n255\n 127 127\n", "zero"),
                 ("an empty file", b"", "not a kernel"),
                 ("a PPM", b"P6\n1 1\n255\n\0\0\0", "a PPM image, not a kernel")]
        for name, data, says in cases:
            with self.subTest(name):
                kernel = self.write("bad.pgm", data)
                target = self.path("out.png")
                if os.path.exists(target):  # written by a case before: this run is to write none
                    os.remove(target)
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

    def test_a_vast_kernel_cut_short_is_said_to_be_so(self):
        """65536 x 65536 cells (8 GiB of levels) in a few bytes: cut short,
        counting its 4294967296 levels, before room is made for them."""
        cases = [("binary, 16 bits", b"P5\n65536 65536\n65535\n\x80\x00\x80", "after 1 of its 4294967296 levels"),
                 ("binary, 8 bits", b"P5\n65536 65536\n255\n\x80\x7f", "after 2 of its 4294967296 levels"),
                 ("plain", b"P2\n65536 65536\n65535\n 32767 32768 32767\n", "after 3 of its 4294967296 levels")]
        for name, data, says in cases:
            with self.subTest(name):
                kernel = self.write("vast.pgm", data)
                r = blur(kernel, self.source, self.path("out.png"), preexec=address_limit(512 << 20))
                self.assert_refused(r, name, kernel + ": cut short", says)
                self.assertFalse(os.path.exists(self.path("out.png")), name)
