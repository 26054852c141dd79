#!/usr/bin/python3
"""falloff's image as a convolution kernel: read the PGM, turn grey levels
back into kernel values, normalise them to sum 1, and blur a picture.

usage: blur.py KERNEL.pgm INPUT.png OUTPUT.png

A grey level g stands for a kernel value proportional to g - 127.5 (zero sits
at mid grey), so that is the weight each neighbour gets.
"""
import sys

import numpy as np
from PIL import Image


def read_kernel(path):
    kernel = np.asarray(Image.open(path), dtype=np.float64) - 127.5
    return kernel / kernel.sum()


def convolve(picture, kernel):
    """Same-size convolution, edges extended; one shifted add per kernel cell."""
    kh, kw = kernel.shape
    top, left = kh // 2, kw // 2
    padded = np.pad(picture, ((top, kh - 1 - top), (left, kw - 1 - left)), mode="edge")
    out = np.zeros_like(picture, dtype=np.float64)
    for y in range(kh):
        for x in range(kw):
            out += kernel[y, x] * padded[y:y + picture.shape[0], x:x + picture.shape[1]]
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
