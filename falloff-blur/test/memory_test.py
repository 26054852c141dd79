"""The memory a blur takes does not grow with the picture's height: its
rows live in rings, and its tiles and bands are chosen by the kernel and
the picture's width. Each run's peak is its resident set as the kernel
counted it for the finished child (ru_maxrss), which depends on what was
allocated and touched, not on how quickly: no case times anything."""
import os
import subprocess
import sys

import numpy as np
from PIL import Image

import common
from common import Case

# (name, falloff's arguments, the picture's width, its height): each blurred
# at that height and at four times it.
CASES = [("1001 cells, its tiles shared by the workers", ["-maxval", 65535, 1001], 1000, 1500),
         ("101 cells, a tile a worker", ["-maxval", 65535, 101], 1000, 1500)]

# As many workers on any machine, each with what it takes: eight, as on
# the machines the plans are weighed for.
WORKERS = {"VIPS_CONCURRENCY": "8"}


def photograph(rng, width, height):
    """An RGB picture of smooth colour and a little noise, as a camera's."""
    coarse = rng.integers(0, 256, (height // 10 + 1, width // 10 + 1, 3), dtype=np.uint8)
    smooth = np.asarray(Image.fromarray(coarse).resize((width, height), Image.BILINEAR), dtype=np.int16)
    return np.clip(smooth + rng.integers(-8, 9, smooth.shape), 0, 255).astype(np.uint8)


# Runs a command and prints its peak resident set, KiB. A child's peak
# counts what it held before exec too (the pages of the process it was
# forked from): so it is forked from this small process, not from the
# test's, which holds the pictures.
MEASURE = ("import resource, subprocess, sys\n"
           "status = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode\n"
           "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
           "sys.exit(status)\n")


class Memory(Case):
    def peak(self, kernel, source, target, what):
        """The peak resident set of a blur run in a fresh process, MiB, once
        it has written its output."""
        r = subprocess.run([sys.executable, "-c", MEASURE, common.BLUR, kernel, source, target],
                           capture_output=True, env=dict(os.environ, **WORKERS), timeout=120)
        self.assertEqual((r.returncode, r.stderr.decode(errors="replace")), (0, ""), what)
        return int(r.stdout) / 1024

    def test_a_picture_four_times_as_tall_takes_no_more_memory(self):
        if common.SANITIZED:
            self.skipTest("AddressSanitizer's shadow and quarantine are memory of its own")
        rng = np.random.default_rng(41)
        for name, args, width, height in CASES:
            with self.subTest(name):
                kernel = self.kernel(*args)
                peaks = []
                for rows in (height, 4 * height):
                    what = f"{name}: {width} x {rows}"
                    source = self.picture(f"photo-{width}x{rows}.jpg", photograph(rng, width, rows), quality=92)
                    peaks.append(self.peak(kernel, source, self.path("out.jpg"), what))
                    os.remove(source)
                self.assertLessEqual(peaks[1], 1.25 * peaks[0],
                                     f"{name}: {width} x {4 * height} peaked at {peaks[1]:.0f} MiB, "
                                     f"{width} x {height} at {peaks[0]:.0f} MiB")
