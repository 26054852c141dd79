#!/usr/bin/env python3
"""falloff's image as a convolution kernel: read the PGM, turn grey levels
back into kernel values, normalise them to sum 1, and blur a picture with a
true convolution.

usage: blur.py KERNEL.pgm INPUT.png OUTPUT.png

A cell of value v prints as g = int(127.5 + 127.5 * v / max), so a grey level
g stands for a value in [g - 127.5, g - 126.5) * max / 127.5: the middle of
that bin is proportional to g - 127. Cells below max / 255 (grey 127) read
back as 0: a kernel read this way is truncated at 8 bits, never negated.
"""
import sys

import numpy as np
from PIL import Image


def read_kernel(path):
    """The kernel of a falloff image, normalised to sum 1."""
    kernel = np.asarray(Image.open(path), dtype=np.float64) - 127.0
    return kernel / kernel.sum()


def convolve(picture, kernel):
    """Same-size convolution, edges extended: the kernel is flipped, its
    origin the middle cell (the upper or left one of two), and each output
    pixel is the sum of kernel[i, j] * picture[y + oy - i, x + ox - j]. One
    shifted add per kernel cell."""
    kh, kw = kernel.shape
    oy, ox = kh // 2, kw // 2
    flipped = kernel[::-1, ::-1]
    top, left = kh - 1 - oy, kw - 1 - ox  # the flipped kernel's origin
    padded = np.pad(picture, ((top, oy), (left, ox)), mode="edge")
    out = np.zeros(picture.shape, dtype=np.float64)
    for y in range(kh):
        for x in range(kw):
            out += flipped[y, x] * padded[y:y + picture.shape[0], x:x + picture.shape[1]]
    return out


def main():
    if len(sys.argv) != 4:
        print("usage: blur.py KERNEL.pgm INPUT.png OUTPUT.png", file=sys.stderr)
        return 2
    kernel = read_kernel(sys.argv[1])
    picture = np.asarray(Image.open(sys.argv[2]).convert("L"), dtype=np.float64)
    blurred = convolve(picture, kernel)
    Image.fromarray(np.clip(blurred, 0, 255).round().astype(np.uint8)).save(sys.argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main())
