"""The one line of every failure: names quoted as a shell would take them,
nothing a terminal acts on, and a reason that says what is wrong."""
import os
import struct
import zlib

import numpy as np
from PIL import Image, ImageCms

from common import Case, blur, falloff, fx


def named(raw):
    """A file name of raw bytes as the command line takes it."""
    return os.fsdecode(raw)


class Messages(Case):
    """The one line of every failure: names quoted as a shell would take
    them, nothing a terminal acts on, and a reason that says what is wrong."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.k = os.path.join(cls.folder, "k.pgm")
        fx.write_file(cls.k, falloff("-maxval", 65535, "-weight", 0.3, 5))
        cls.rgb = np.random.default_rng(81).integers(0, 256, (20, 30, 3), dtype=np.uint8)
        cls.good = os.path.join(cls.folder, "good.png")
        fx.write_file(cls.good, fx.png(cls.rgb))
        cls.damaged = fx.png(cls.rgb)[:-4] + bytes(4)  # its IEND CRC wrong

    def assert_clean(self, r, what, *words):
        """Refused in one line holding words, with no byte a terminal acts
        on: nothing below 0x20 but the line feed that ends it, no DEL, no
        CSI (0x9b, alone or in UTF-8)."""
        self.assert_refused(r, what, *words)
        bad = sorted({b for b in r.stderr[:-1] if b < 0x20 or b in (0x7f, 0x9b)})
        self.assertEqual(bad, [], f"{what}: control bytes {bad} in {r.stderr!r}")

    def roles(self, name):
        """A file of name, as each operand that is refused naming it: the
        argument lists, what is refused, and the reason's words."""
        self.write(name, self.damaged)
        self.write(name + ".pgm", b"P2\n3 1\n255\n 127 -255 127\n")
        return [("a damaged picture", [self.k, name, "out.png"], "damaged"),
                ("a picture that is not there", [self.k, name + ".missing", "out.png"], "No such file"),
                ("a faulty kernel", [name + ".pgm", self.good, "out.png"], "not a number"),
                ("an output of no format", [self.k, self.good, name + ".xyz"], "no format"),
                ("an output in a folder that is not there", [self.k, self.good, name + ".d/out.png"], "No such file")]

    def test_a_name_with_a_line_feed_is_quoted_on_one_line(self):
        for role, args, says in self.roles("a\nb.png"):
            with self.subTest(role):
                r = blur(*args, cwd=self.folder)
                self.assert_clean(r, role, says)
                self.assertIn("'a'$'\\n''b.png", r.stderr.decode(), role)

    def test_names_with_terminal_controls_reach_no_terminal(self):
        names = [("ESC, OSC and BEL", b"in\x1b[31mRED\x1b]0;pwned\x07.png", ["in", "[31mRED", "]0;pwned", ".png"]),
                 ("the C1 byte 0x9b", b"c1\x9b2Jname.png", ["c1", "2Jname.png", "\\233"]),
                 ("CSI as UTF-8", b"u\xc2\x9b2Jname.png", ["2Jname.png", "\\302\\233"]),
                 ("DEL and a backspace", b"del\x7f\x08.png", ["del", "\\177", "\\b"]),
                 ("a right-to-left override", "rtl\u202egnp.exe".encode(), ["rtl", "gnp.exe"])]
        for name, raw, shown in names:
            for role, args, says in self.roles(named(raw)):
                with self.subTest(f"{name}, {role}"):
                    r = blur(*args, cwd=self.folder)
                    self.assert_clean(r, f"{name}, {role}", says, *shown)
                    self.assertNotIn("\u202e".encode(), r.stderr, f"{name}, {role}")

    def test_a_format_of_terminal_controls(self):
        for value in ("\x1b[2Jpng", "\x1b]0;pwned\x07", named(b"\x9b2J")):
            with self.subTest(repr(value)):
                if os.path.exists(self.path("out.png")):
                    os.remove(self.path("out.png"))
                r = blur("-format", value, self.k, self.good, self.path("out.png"))
                self.assert_clean(r, repr(value), "-format", "png, jpeg")
                self.assertFalse(os.path.exists(self.path("out.png")))

    def test_a_librarys_words_from_the_picture_are_escaped(self):
        icc = bytearray(ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes())
        icc[64:68] = struct.pack(">I", 9)  # a rendering intent out of range: libpng quotes the name
        cases = [("a chunk type holding ESC", fx.png(self.rgb, chunks=[(b"a\x1bBc", b"data")]),
                  ["damaged", "'a'$'\\033''Bc'"]),
                 ("an iCCP profile named with ESC, OSC and BEL",
                  fx.png(self.rgb, chunks=[(b"iCCP", b"in\x1b[31mRED\x1b]0;pwned\x07\0\0" +
                                            zlib.compress(bytes(icc)))]),
                  ["damaged", "iCCP", "in\\033[31mRED\\033]0;pwned\\a"])]
        for name, data, says in cases:
            with self.subTest(name):
                source = self.write("escaped.png", data)
                self.assert_clean(blur(self.k, source, self.path("out.png")), name, source + ": ", *says)

    def test_a_long_name_keeps_its_reason_whole(self):
        for name, part in [("plain", "d" * 240), ("with controls", "d\x1b" * 120), ("in UTF-8", "\u00e9" * 120)]:
            folder = os.path.join(self.folder, *[part] * 6)  # about 1500 bytes
            os.makedirs(folder, exist_ok=True)
            source = fx.write_file(os.path.join(folder, "bad.png"), self.damaged)
            self.assertGreater(len(os.fsencode(source)), 1400)
            cases = [("a damaged picture", [self.k, source, "out.png"],
                      ": damaged: the CRC of its IEND chunk is wrong"),
                     ("a missing one", [self.k, source + ".missing", "out.png"], ": No such file or directory"),
                     ("a damaged kernel", [source, self.good, "out.png"], "(falloff -maxval 65535 15 > kernel.pgm)")]
            for role, args, reason in cases:
                with self.subTest(f"{name}, {role}"):
                    r = blur(*args, cwd=self.folder)
                    self.assert_clean(r, f"{name}, {role}")
                    self.assertTrue(r.stderr.decode().endswith(reason + "\n"), f"{name}, {role}: {r.stderr[-120:]!r}")

    def test_the_reason_says_what_is_wrong(self):
        raw = np.zeros((20, 1 + 30 * 3), dtype=np.uint8)
        raw[:, 1:] = self.rgb.reshape(20, -1)
        deflate = zlib.compress(raw.tobytes())
        webp = self.path("w.webp")
        Image.fromarray(self.rgb).save(webp, lossless=True)
        webp = fx.read_file(webp)
        size = 8 + int.from_bytes(webp[4:8], "little")
        description = [(270, fx.ASCII, b"a description longer than four bytes\0")]
        cases = [("a deflate stream cut in half", fx.png(self.rgb, deflate=deflate[:len(deflate) // 2]),
                  ["deflate stream does not end"], "libpng"),
                 ("a deflate stream without its Adler-32", fx.png(self.rgb, deflate=deflate[:-4]),
                  ["deflate stream does not end"], "libpng"),
                 ("a WebP cut by 10 bytes", webp[:-10], [f"RIFF header says {size} bytes, and it has {size - 10}"],
                  None),
                 ("a WebP cut by 1 byte", webp[:-1], [f"RIFF header says {size} bytes, and it has {size - 1}"], None),
                 ("a TIFF whose description lies past its end", beyond(fx.tiff(self.rgb, tags=description), 270),
                  ["cut short", "tag 270"], None),
                 ("a TIFF whose profile lies past its end",
                  beyond(fx.tiff(self.rgb, tags=[(34675, fx.UNDEFINED, bytes(600))]), 34675),
                  ["cut short", "tag 34675"], None)]
        for name, data, says, never in cases:
            with self.subTest(name):
                source = self.write("reason.bin", data)
                if os.path.exists(self.path("out.png")):
                    os.remove(self.path("out.png"))
                r = blur(self.k, source, self.path("out.png"))
                self.assert_clean(r, name, source + ": ", *says)
                if never:
                    self.assertNotIn(never, r.stderr.decode(), name)
                self.assertFalse(os.path.exists(self.path("out.png")), name)

    def test_a_kernel_mostly_at_the_zero_level_is_named_on_a_terminal_only(self):
        """A large kernel made at falloff's default maximum grey value reads
        back mostly as the zero level: blurred as it is, and where standard
        error is a terminal one line says so and how to keep its cells."""
        thin = self.write("thin.pgm", falloff(1001))  # 99% of its cells at the zero level
        half = self.write("half.pgm", falloff(101))  # 45%: the blur shrinks, but most cells count
        whole = self.write("whole.pgm", falloff("-maxval", 65535, 1001))
        cases = [("1001 cells at maxval 255", thin, True, True),
                 ("the same kernel, standard error a pipe", thin, False, False),
                 ("101 cells at maxval 255", half, True, False),
                 ("1001 cells at maxval 65535", whole, True, False)]
        for what, kernel, terminal, said in cases:
            with self.subTest(what):
                out = self.path("thin.png")
                if terminal:
                    leader, follower = os.openpty()
                    try:
                        r = blur(kernel, self.good, out, stderr=follower)
                        os.close(follower)
                        follower = -1
                        err = b""
                        while True:
                            try:
                                more = os.read(leader, 4096)
                            except OSError:  # the terminal closed
                                break
                            if not more:
                                break
                            err += more
                    finally:
                        os.close(leader)
                        if follower >= 0:
                            os.close(follower)
                    err = err.replace(b"\r\n", b"\n")
                else:
                    r = blur(kernel, self.good, out)
                    err = r.stderr
                self.assertEqual(r.returncode, 0, f"{what}: {err!r}")
                self.assertTrue(os.path.exists(out), what)
                if said:
                    self.assertEqual(err.count(b"\n"), 1, f"{what}: {err!r}")
                    self.assertRegex(err.decode(), r"^falloff-blur: .*thin\.pgm: 996372 of its 1002001 cells "
                                     r"read back as the zero level.*-maxval 65535", what)
                else:
                    self.assertEqual(err, b"", what)



def beyond(tiff, tag):
    """tiff with the value of tag (held past its entry) placed past the end."""
    out = bytearray(tiff)
    directory, = struct.unpack("<I", tiff[4:8])
    count, = struct.unpack("<H", tiff[directory:directory + 2])
    for i in range(count):
        entry = directory + 2 + 12 * i
        if struct.unpack("<H", tiff[entry:entry + 2])[0] == tag:
            struct.pack_into("<I", out, entry + 8, len(tiff) + 64)
            return bytes(out)
    raise ValueError(f"no tag {tag}")
