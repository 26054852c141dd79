#!/usr/bin/env python3
"""Checks doc/blur.py's recipe on falloff's own kernels:
- the zero level reads back as 0: grey 127 at 255, 32767 at 65535, in plain
  and binary PGM;
- a 101-cell kernel of the default weight, most of whose cells print 127,
  blurs a step from grey 64 to 192 without overshoot (reading 127 as a
  negative weight, as g - 127.5 does, overshoots far beyond both);
- the convolution is a true one, with ImageMagick's origin: an impulse
  through an even, off-centre kernel (-weight 0.3 13.5 9.5, 14 x 10 cells)
  lands where ImageMagick's -morphology Convolve puts it, within a level of
  65535, and the kernel is not its own mirror, so a flip or a shift shows;
- through falloff -maxval 65535 101 the blur of a picture with edges and
  texture is within 1 grey level of the blur through the exact kernel,
  everywhere (through falloff 101, at 8 bits, it is about 15 off);
- pictures keep their kind: 8- and 16-bit grey, RGB, RGBA, a palette
  picture (RGB), and 16-bit RGB where OpenCV is installed;
- a kernel that reads back as zero (-weight 1e999) is refused, status 1;
- falloff 1001 (9 MB of text, past Pillow 9.4's plain-PGM misreads) is read
  exactly.

usage: blur_test.py [EMULATOR] FALLOFF
"""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "bench"))
from blur import BlurError, blur_file, convolve, read_kernel, read_pgm  # noqa: E402
from numpy_peer import kernel_cells  # noqa: E402


class Checks:
    def __init__(self, falloff, folder):
        self.falloff, self.folder, self.failures, self.count = falloff, folder, [], 0

    def path(self, name):
        return os.path.join(self.folder, name)

    def kernel_file(self, args, name="kernel.pgm"):
        with open(self.path(name), "wb") as f:
            subprocess.run(self.falloff + args, check=True, stdout=f)
        return self.path(name)

    def check(self, ok, what):
        self.count += 1
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            self.failures.append(what)


def zero_levels(c):
    for name, data in [("plain 255", b"P2\n3 1\n255\n 127 255 127\n"),
                       ("plain 65535", b"P2\n3 1\n65535\n 32767 65535 32767\n"),
                       ("binary 255", b"P5\n3 1\n255\n" + bytes([127, 255, 127])),
                       ("binary 65535", b"P5 3 1 65535\n" + bytes([127, 255, 255, 255, 127, 255]))]:
        path = c.path("zero.pgm")
        with open(path, "wb") as f:
            f.write(data)
        got = read_kernel(path)
        c.check(got.tolist() == [[0.0, 1.0, 0.0]], f"zero level reads back as 0, {name}: {got}")


def step_without_overshoot(c):
    kernel = read_kernel(c.kernel_file(["101"]))
    step = np.full((40, 300), 64.0)
    step[:, 150:] = 192.0
    out = convolve(step, kernel)
    low, high = out.min(), out.max()
    c.check(64 - 1e-9 <= low and high <= 192 + 1e-9 and not (np.diff(out, axis=1) < -1e-9).any(),
            f"step 64..192 through falloff 101: {low:.2f}..{high:.2f}, rising")


def impulse_where_imagemagick_puts_it(c):
    args = ["-weight", "0.3", "13.5", "9.5"]
    kernel_path = c.kernel_file(args)
    kernel = read_kernel(kernel_path)
    c.check(kernel.shape == (10, 14) and not np.allclose(kernel, kernel[::-1, ::-1]),
            f"falloff {' '.join(args)}: 14 x 10 cells, not its own mirror")
    impulse = np.zeros((30, 40), dtype=np.uint16)
    impulse[12, 17] = 65535
    Image.fromarray(impulse).save(c.path("impulse.png"))
    levels, maxval = read_pgm(kernel_path)
    magick_kernel = "%dx%d:" % (levels.shape[1], levels.shape[0]) + " ".join(
        "%d" % (g - maxval // 2) for g in levels.ravel())
    subprocess.run(["convert", c.path("impulse.png"), "-define", "convolve:scale=!",
                    "-morphology", "Convolve", magick_kernel, "-depth", "16", c.path("magick.png")],
                   check=True)
    blur_file(kernel, c.path("impulse.png"), c.path("ours.png"))
    magick = np.asarray(Image.open(c.path("magick.png")), dtype=np.float64)
    ours = np.asarray(Image.open(c.path("ours.png")), dtype=np.float64)
    worst = np.abs(magick - ours).max()
    c.check(worst <= 1, f"impulse through an even, off-centre kernel: within {worst:.0f} of "
            "65535 of ImageMagick's -morphology Convolve")


def within_a_level_at_65535(c):
    rng = np.random.default_rng(20261216)
    picture = rng.integers(0, 256, size=(96, 128)).astype(np.float64)  # texture
    picture[20:70, 30:60] = 250.0  # edges
    picture[40:90, 80:120] = 5.0
    args = ["-maxval", "65535", "101"]
    kernel = read_kernel(c.kernel_file(args))
    exact, _ = kernel_cells(6.0, 101.0, 101.0)
    want = convolve(picture, exact / exact.sum())
    worst = np.abs(convolve(picture, kernel) - want).max()
    c.check(worst <= 1, f"falloff {' '.join(args)}: blur within {worst:.4f} grey levels of the "
            "exact kernel's")


def png_kind(path):
    with open(path, "rb") as f:
        head = f.read(26)
    return head[24], head[25]  # bit depth, colour type


def pictures_keep_their_kind(c):
    kernel = read_kernel(c.kernel_file(["-weight", "0.3", "7"]))
    rng = np.random.default_rng(7)
    pictures = {
        "8-bit grey": (Image.fromarray(rng.integers(0, 256, (20, 30), dtype=np.uint8)), (8, 0)),
        "16-bit grey": (Image.fromarray(rng.integers(0, 65536, (20, 30), dtype=np.uint16)),
                        (16, 0)),
        "RGB": (Image.fromarray(rng.integers(0, 256, (20, 30, 3), dtype=np.uint8)), (8, 2)),
        "RGBA": (Image.fromarray(rng.integers(0, 256, (20, 30, 4), dtype=np.uint8)), (8, 6)),
        "palette": (Image.fromarray(rng.integers(0, 256, (20, 30, 3), dtype=np.uint8))
                    .convert("P"), (8, 2)),
    }
    for name, (picture, kind) in pictures.items():
        picture.save(c.path("in.png"))
        blur_file(kernel, c.path("in.png"), c.path("out.png"))
        c.check(png_kind(c.path("out.png")) == kind,
                f"{name} stays {kind}: {png_kind(c.path('out.png'))}")
    try:
        import cv2
    except ImportError:
        print("skip 16-bit RGB: OpenCV (python3-opencv) is not installed")
        return
    cv2.imwrite(c.path("in16.png"), rng.integers(0, 65536, (20, 30, 3), dtype=np.uint16))
    blur_file(kernel, c.path("in16.png"), c.path("out16.png"))
    c.check(png_kind(c.path("out16.png")) == (16, 2),
            f"16-bit RGB stays 16-bit RGB: {png_kind(c.path('out16.png'))}")


def zero_kernel_refused(c):
    kernel_path = c.kernel_file(["-weight", "1e999", "3"])
    if os.path.exists(c.path("out.png")):
        os.remove(c.path("out.png"))
    Image.fromarray(np.zeros((5, 5), dtype=np.uint8)).save(c.path("in.png"))
    run = subprocess.run([sys.executable, os.path.join(here, "blur.py"), kernel_path,
                          c.path("in.png"), c.path("out.png")], capture_output=True, text=True)
    c.check(run.returncode == 1 and run.stderr.count("\n") == 1 and "zero" in run.stderr
            and not os.path.exists(c.path("out.png")),
            f"an all-mid-grey kernel is refused: status {run.returncode}, {run.stderr.strip()}")


def large_kernel_read(c):
    path = c.kernel_file(["1001"])
    with open(path, "rb") as f:
        words = f.read().split()
    levels, maxval = read_pgm(path)
    want = np.array(words[4:], dtype=np.float64).reshape(1001, 1001)
    c.check(maxval == 255 and np.array_equal(levels, want), "falloff 1001 read exactly")


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: blur_test.py [EMULATOR] FALLOFF", file=sys.stderr)
        return 2
    if not shutil.which("convert"):
        print("blur_test.py: needs ImageMagick's convert (Debian package imagemagick)",
              file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="falloff-blur-") as folder:
        c = Checks(sys.argv[1:], folder)
        for check in (zero_levels, step_without_overshoot, impulse_where_imagemagick_puts_it,
                      within_a_level_at_65535, pictures_keep_their_kind, zero_kernel_refused,
                      large_kernel_read):
            try:
                check(c)
            except BlurError as e:
                c.check(False, f"{check.__name__}: {e}")
    print(f"{c.count - len(c.failures)} passed, {len(c.failures)} failed")
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
