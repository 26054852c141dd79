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

    def test_misuse_is_the_usage_report_and_status_2(self):
        cases = [("no arguments", []), ("two arguments", [self.k, self.grey]),
                 ("four arguments", [self.k, self.grey, "a.png", "b.png"]),
                 ("an unknown option", ["-x", self.k, self.grey, "a.png"]),
                 ("an option after the operands", [self.k, self.grey, "a.png", "-format", "png"]),
                 ("-format without a value", ["-format"]), ("-quality without a value", ["-quality"]),
                 ("the kernel and the picture both standard input", ["-", "-", "a.png"])]
        for name, args in cases:
            with self.subTest(name):
                r = blur(*args, cwd=self.folder)
                self.assert_refused(r, name, "usage: falloff-blur [-format name] [-quality n]", status=2)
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
