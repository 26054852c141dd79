#!/usr/bin/env python3
"""Checks doc/blur.py's recipe on falloff's own kernels:
- a 101-cell kernel of the default weight, most of whose cells print 127,
  blurs a step from grey 64 to 192 without overshoot: every pixel stays in
  64..192 and every row rises or stays level (reading 127 as a negative
  weight, as g - 127.5 does, overshoots far beyond both);
- the convolution is a true one: an off-centre kernel (-weight 0.3 14.5)
  over a single bright pixel gives back the kernel itself, not its mirror.

usage: blur_test.py [EMULATOR] FALLOFF
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from blur import convolve, read_kernel  # noqa: E402


def kernel_of(falloff, args, folder):
    path = os.path.join(folder, "kernel.pgm")
    with open(path, "wb") as f:
        subprocess.run(falloff + args, check=True, stdout=f)
    return read_kernel(path)


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: blur_test.py [EMULATOR] FALLOFF", file=sys.stderr)
        return 2
    falloff = sys.argv[1:]
    failures = []
    with tempfile.TemporaryDirectory(prefix="falloff-blur-") as folder:
        kernel = kernel_of(falloff, ["101"], folder)
        step = np.full((40, 300), 64.0)
        step[:, 150:] = 192.0
        out = convolve(step, kernel)
        low, high = out.min(), out.max()
        if low < 64 - 1e-9 or high > 192 + 1e-9:
            failures.append(f"step 64..192 blurred to {low:.2f}..{high:.2f}")
        elif (np.diff(out, axis=1) < -1e-9).any():
            failures.append("a blurred step row falls somewhere")
        print(f"step 64..192 with falloff 101: blurred to {low:.2f}..{high:.2f}")

        kernel = kernel_of(falloff, ["-weight", "0.3", "14.5"], folder)
        kh, kw = kernel.shape
        impulse = np.zeros((60, 60))
        impulse[30, 30] = 1.0
        out = convolve(impulse, kernel)
        got = out[30 - kh // 2:30 - kh // 2 + kh, 30 - kw // 2:30 - kw // 2 + kw]
        if not np.allclose(got, kernel, rtol=0, atol=1e-12):
            failures.append("a single pixel convolved with -weight 0.3 14.5 is not the kernel")
        elif np.allclose(kernel, kernel[::-1, ::-1]):
            failures.append("-weight 0.3 14.5 is symmetric: it cannot tell a flip")
        print(f"impulse with falloff -weight 0.3 14.5 ({kw} x {kh}): convolved")
    for failure in failures:
        print("FAIL " + failure)
    print(f"{2 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
