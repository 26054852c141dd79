#!/usr/bin/env python3
"""What a kernel keeps in a user's hands: scikit-image's camera photograph
(512 x 512, Debian package python3-skimage) blurred through falloff's image
read back by doc/blur.py's recipe, against the same blur through the exact
floating-point kernel, for falloff 101 at 8 bits and at -maxval 65535. Prints
a Markdown table: the kernel, its cells that read back as 0, the share of
the exact kernel's weight they held, and the blurred photo's largest and
mean error in grey levels and its PSNR.

usage: blur_quality.py [EMULATOR] FALLOFF
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
import skimage.data

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "doc"))
from blur import convolve, read_kernel, read_pgm  # noqa: E402
from numpy_peer import kernel_cells  # noqa: E402

KERNELS = [["101"], ["-maxval", "65535", "101"]]


def main(argv):
    if not argv or len(argv) > 2:
        print(__doc__.splitlines()[-1].strip(), file=sys.stderr)
        return 2
    photo = skimage.data.camera().astype(np.float64)
    exact, _ = kernel_cells(6.0, 101.0, 101.0)
    want = convolve(photo, exact / exact.sum())
    print("| kernel | cells read back as 0 | exact weight lost | max error | mean error | PSNR |")
    print("|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory(prefix="falloff-quality-") as folder:
        for args in KERNELS:
            path = os.path.join(folder, "kernel.pgm")
            with open(path, "wb") as f:
                subprocess.run(argv + args, check=True, stdout=f)
            levels, maxval = read_pgm(path)
            lost = levels == maxval // 2
            share = exact[lost].sum() / exact.sum()
            got = np.clip(np.rint(convolve(photo, read_kernel(path))), 0, 255)
            error = np.abs(got - np.rint(want))
            mse = np.mean((got - want) ** 2)
            psnr = "inf" if mse == 0 else "%.0f dB" % (10 * math.log10(255 ** 2 / mse))
            print(f"| `falloff {' '.join(args)}` | {lost.sum()} of {lost.size} | "
                  f"{100 * share:.1f} % | {error.max():.0f} | {error.mean():.2f} | {psnr} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
