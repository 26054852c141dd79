"""The command line, its options, its answers and its misuse."""
import os
import shutil
import subprocess

import numpy as np

import common
from common import Case, blur, falloff, fx, read_back


class CommandLine(Case):
    """The command line, its options, its answers and its misuse."""

    def setUp(self):
        self.k = self.kernel("-maxval", 65535, "-weight", 0.3, 5)
        self.grey = self.write("g.png", fx.png(np.full((8, 9), 100, dtype=np.uint8)))

    def test_misuse_is_named_then_the_usage_report_and_status_2(self):
        cases = [("no arguments", [], "a kernel, an input and an output are needed"),
                 ("two arguments", [self.k, self.grey], "a kernel, an input and an output are needed"),
                 ("four arguments", [self.k, self.grey, "a.png", "b.png"],
                  "b.png is a name too many: a kernel, an input and an output are all it takes (a batch of "
                  "inputs takes -o PATTERN)"),
                 ("an unknown option", ["-x", self.k, self.grey, "a.png"], "unknown option -x"),
                 ("-sigma, a peer's option", ["-sigma", "3", self.k, self.grey, "a.png"], "unknown option -sigma"),
                 ("an option after the operands", [self.k, self.grey, "a.png", "-format", "png"],
                  "-format comes after the names: options go before them"),
                 ("-format without a value", ["-format"], "-format takes a value"),
                 ("-quality without a value", ["-quality"], "-quality takes a value"),
                 ("an unknown option of terminal controls", ["-\x1b[2J", self.k, self.grey, "a.png"],
                  "unknown option '-'$'\\033''[2J'"),
                 ("the kernel and the picture both standard input", ["-", "-", "a.png"],
                  "the kernel and the picture cannot both be standard input"),
                 ("-o and a kernel alone", ["-o", "%s.png", self.k], "-o needs a kernel and at least one input"),
                 ("-o and standard input among the inputs", ["-o", "%s.png", self.k, self.grey, "-"],
                  "standard input (-) cannot be an input of a batch: name its files"),
                 ("an option after a batch's names", ["-o", "%s.png", self.k, self.grey, "-strip"],
                  "-strip comes after the names: options go before them")]
        for name, args, says in cases:
            with self.subTest(name):
                r = blur(*args, cwd=self.folder)
                err = r.stderr.decode(errors="replace")
                self.assertEqual(r.returncode, 2, f"{name}: {err!r}")
                lines = err.splitlines(keepends=True)
                self.assertEqual(len(lines), 3, f"{name}: a line naming what is wrong, then the usage: {err!r}")
                self.assertEqual(lines[0], f"falloff-blur: {says}\n", name)
                self.assertTrue(lines[1].startswith("usage: falloff-blur [-format name] [-quality n]"), name)
                self.assertRegex(lines[1], r"\[--\] kernel input output\n$", f"{name}: a run of one picture")
                self.assertRegex(lines[2], r"^ +falloff-blur \[-format name\].* -o pattern \[--\] kernel input\.\.\.\n$",
                                 f"{name}: a batch")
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

    def test_limit_sets_the_most_pixels_a_picture_may_have(self):
        """-limit, either way of the default 2^30: a picture of 9 x 8 at a
        limit of 71 pixels is refused naming it and -limit, at 72 written;
        a value that is no count of pixels is refused."""
        cases = [("one pixel fewer than the picture", "71", 1, ["g.png: ", "9 x 8 pixels",
                                                                "more than the 71 pixels", "-limit PIXELS raises it"]),
                 ("the picture's own", "72", 0, []),
                 ("far above the default", "1125899906842624", 0, []),
                 ("none", "0", 1, ["-limit: takes a number of pixels from 1 to 1125899906842624, not \"0\""]),
                 ("a negative count", "-72", 1, ["-limit: ", "not \"-72\""]),
                 ("not a number", "9e9", 1, ["-limit: ", "not \"9e9\""]),
                 ("beyond 2^50", "1125899906842625", 1, ["-limit: ", "not \"1125899906842625\""])]
        for what, value, status, words in cases:
            with self.subTest(what):
                target = self.path("limited.png")
                if os.path.exists(target):
                    os.remove(target)
                r = blur("-limit", value, self.k, self.grey, target)
                if status:
                    self.assert_refused(r, what, *words)
                    self.assertFalse(os.path.exists(target), what)
                else:
                    self.assert_written(r, what)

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
        r = subprocess.run([common.BLUR, self.k, "-", self.path("o.png")], capture_output=True,
                           preexec_fn=lambda: os.close(0))
        self.assert_refused(r, "a closed standard input", "standard input: Bad file descriptor")
