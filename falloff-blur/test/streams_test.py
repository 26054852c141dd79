"""Pictures and kernels from pipes and FIFOs, as slowly as they come, and
outputs into FIFOs."""
import os
import subprocess
import threading
import time

import numpy as np

import common
from common import Case, blur, falloff, fx, read_back


def trickle(pipe, data, piece, pause, first=None):
    """Writes data into pipe a piece at a time with a pause after each
    (first, where given, the size of the first piece), then closes it."""
    try:
        at = 0
        while at < len(data):
            size = first if at == 0 and first else piece
            pipe.write(data[at:at + size])
            pipe.flush()
            at += size
            time.sleep(pause)
    except BrokenPipeError:
        pass
    finally:
        try:
            pipe.close()
        except BrokenPipeError:
            pass


class Streams(Case):
    """Pictures and kernels from pipes and FIFOs, as slowly as they come,
    and outputs into FIFOs."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.k31 = os.path.join(cls.folder, "k31.pgm")
        fx.write_file(cls.k31, falloff("-maxval", 65535, "-weight", 0.3, 31))
        cls.cells = fx.kernel_of(fx.read_file(cls.k31))

    def piped(self, args, data, piece, pause, first=None):
        """falloff-blur run on args, data trickled into its standard input."""
        read_end, write_end = os.pipe()  # a pipe of its own: communicate() would close stdin at once
        process = subprocess.Popen([common.BLUR] + [str(a) for a in args], stdin=read_end,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        os.close(read_end)
        writer = threading.Thread(target=trickle, args=(os.fdopen(write_end, "wb"), data, piece, pause, first))
        writer.start()
        try:
            out, err = process.communicate(timeout=120)
        finally:
            process.kill()
            writer.join()
        return subprocess.CompletedProcess(args, process.returncode, out, err)

    def assert_exact(self, target, samples, top, what):
        got = read_back(target)
        want = fx.exact_blur(samples, self.cells, top, False)
        ok, how = fx.within_a_level(got, want)
        rows = [y for y in range(want.shape[0]) if not fx.within_a_level(got[y], want[y])[0]]
        self.assertTrue(ok, f"{what}: {how}; rows wrong: {rows[:10]}")

    def test_a_pnm_that_trickles_through_a_pipe(self):
        rng = np.random.default_rng(71)
        grey = rng.integers(0, 256, (40, 57), dtype=np.uint8)
        grey16 = rng.integers(0, 65536, (30, 41), dtype=np.uint16)
        rgb = rng.integers(0, 256, (25, 33, 3), dtype=np.uint8)
        cases = [("a binary PGM, 5 bytes at a time", fx.pnm(grey), grey, 255, 5),
                 ("a plain PGM, 7 bytes at a time", fx.pnm(grey, plain=True), grey, 255, 7),
                 ("a 16-bit PGM, 3 bytes at a time", fx.pnm(grey16), grey16, 65535, 3),
                 ("a binary PPM, 11 bytes at a time", fx.pnm(rgb), rgb, 255, 11)]
        for name, data, samples, top, piece in cases:
            with self.subTest(name):
                target = self.path("trickled.png")
                r = self.piped([self.k31, "-", target], data, piece, 0.0005)
                self.assert_written(r, name)
                self.assert_exact(target, samples, top, name)

    def test_a_picture_whose_first_bytes_arrive_alone(self):
        rng = np.random.default_rng(72)
        grey = rng.integers(0, 256, (20, 30), dtype=np.uint8)
        jpeg = self.picture("first.jpg", np.dstack([grey] * 3), quality=95)
        cases = [("a PNG", fx.png(grey), "png"), ("a PGM", fx.pnm(grey), "pnm"),
                 ("a JPEG", fx.read_file(jpeg), "jpeg"), ("a TIFF", fx.tiff(grey), "tiff")]
        for first in (1, 3):
            for name, data, kind in cases:
                with self.subTest(f"{name}, its first {first} bytes alone"):
                    target = self.path("first.png")
                    r = self.piped([self.k31, "-", target], data, len(data), 0.3, first=first)
                    self.assert_written(r, f"{name}, {first} bytes first")
                    whole = self.path("whole.png")
                    self.assert_written(blur(self.k31, self.write("whole." + kind, data), whole), name)
                    self.assertTrue(np.array_equal(read_back(target), read_back(whole)),
                                    f"{name}: not the picture its file gives")

    def test_a_kernel_from_standard_input_starts_where_the_stream_is(self):
        """Standard input, a file of which dd has taken 5 bytes: the kernel
        is read from there, not from the file's start."""
        grey = np.random.default_rng(73).integers(0, 256, (20, 30), dtype=np.uint8)
        source = self.write("g.png", fx.png(grey))
        kernel = falloff("-maxval", 65535, "-weight", 0.3, 5)
        cases = [("a kernel file, its first 5 bytes taken", kernel, False),
                 ("5 bytes of junk, then a kernel", b"junk\n" + kernel, True)]
        for name, data, sound in cases:
            with self.subTest(name):
                target = self.path("dd.png")
                if os.path.exists(target):
                    os.remove(target)
                with open(self.write("stdin.pgm", data), "rb") as given:
                    r = subprocess.run(["sh", "-c", 'dd bs=5 count=1 of=/dev/null 2>/dev/null && exec "$@"', "sh",
                                        common.BLUR, "-", source, target], stdin=given, capture_output=True)
                if sound:
                    self.assert_written(r, name)
                    want = fx.exact_blur(grey, fx.kernel_of(kernel), 255, False)
                    ok, how = fx.within_a_level(read_back(target), want)
                    self.assertTrue(ok, f"{name}: {how}")
                else:
                    self.assert_refused(r, name, "standard input: not a kernel")
                    self.assertFalse(os.path.exists(target), name)

    def test_a_fifo_named_without_an_extension_gets_png(self):
        grey = np.random.default_rng(74).integers(0, 256, (20, 30), dtype=np.uint8)
        source = self.write("fifo-in.png", fx.png(grey))
        for name, options in [("no -format", []), ("-format jpeg", ["-format", "jpeg"])]:
            with self.subTest(name):
                fifo = self.path("fifo")
                if os.path.lexists(fifo):
                    os.remove(fifo)
                os.mkfifo(fifo)
                reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
                try:
                    r = blur(*options, self.k31, source, fifo, timeout=60)
                finally:  # a run that never opened the FIFO leaves cat waiting on it
                    try:
                        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
                    except OSError:  # no reader: cat has ended
                        pass
                    out = reader.communicate(timeout=60)[0]
                self.assert_written(r, f"a FIFO, {name}")
                self.assertEqual(out[:3], fx.PNG_SIGNATURE[:3] if not options else b"\xff\xd8\xff", name)
                if not options:
                    want = fx.exact_blur(grey, self.cells, 255, False)
                    ok, how = fx.within_a_level(fx.read_png(out)[0], want)
                    self.assertTrue(ok, f"{name}: {how}")
