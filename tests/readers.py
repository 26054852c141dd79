#!/usr/bin/env python3
"""Real image readers on falloff's output: Pillow, OpenCV and ImageMagick
must read each image, plain (P2) or binary (-raw, P5), with the width and
height falloff wrote and the grey values it wrote, as each reader gives
them: exactly at maximum grey values 255 and 65535, rescaled at any other
(Pillow and ImageMagick to their full range, OpenCV below 256 to 0..255).
Among the images: 16-bit ones, ones at maxval 1000, and falloff 1001, large
enough to cross the readers' block boundaries.

Pillow 9.2 to 9.4 (Debian 12 has 9.4.0) misread large plain PGMs (Pillow
issue 6963: a number split across two blocks of its plain-PGM decoder is
read twice, often as "Channel value too large"); there a misread is reported
as that known bug, not as a failure. Any other misread fails.

usage: readers.py [EMULATOR] FALLOFF
"""
import subprocess
import sys
import tempfile

import numpy as np
import PIL
from PIL import Image

CASES = [  # (name, arguments, columns, rows)
    ("one cell", ["1.0001"], 1, 1),
    ("fractional 4 x 2", ["3.5", "2"], 4, 2),
    ("large, not square", ["-weight", "0.02", "641", "397.5"], 641, 398),
    ("negative weight", ["-weight", "-1", "2.5"], 3, 3),
    ("16-bit", ["-maxval", "65535", "-weight", "0.02", "301", "200"], 301, 200),
    ("maxval 1000", ["-maxval", "1000", "-weight", "0.05", "99"], 99, 99),
    ("maxval 100", ["-maxval", "100", "-weight", "0.05", "40"], 40, 40),
    ("falloff 1001", ["1001"], 1001, 1001),
    ("raw, large, not square", ["-raw", "-weight", "0.02", "641", "397.5"], 641, 398),
    ("raw 16-bit", ["-raw", "-maxval", "65535", "-weight", "0.02", "301", "200"], 301, 200),
    ("raw maxval 256", ["-raw", "-maxval", "256", "-weight", "0.05", "40"], 40, 40),
    ("raw maxval 1000", ["-raw", "-maxval", "1000", "-weight", "0.05", "99"], 99, 99),
    ("raw falloff 1001", ["-raw", "1001"], 1001, 1001),
]

PILLOW_PLAIN_PGM_BUG = PIL.__version__.split(".")[:2] in (["9", "2"], ["9", "3"], ["9", "4"])


def written(text):
    """The image as its own header says: (columns, rows, maxval, greys)."""
    magic, size, maxval, body = text.split(b"\n", 3)
    columns, rows = (int(w) for w in size.split())
    maxval = int(maxval)
    if magic == b"P5":
        greys = np.frombuffer(body, dtype=">u2" if maxval > 255 else "u1").astype(np.int64)
    else:
        assert magic == b"P2", magic
        greys = np.array(body.split(), dtype=np.int64)
    assert greys.size == columns * rows, (greys.size, columns, rows)
    return columns, rows, maxval, greys


def pillow(path):
    image = Image.open(path)
    return image.size[0], image.size[1], np.array(image.getdata(), dtype=np.int64)


def opencv(path):
    import cv2
    pixels = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if pixels is None:
        raise ValueError("cv2.imread gave nothing")
    return pixels.shape[1], pixels.shape[0], pixels.ravel().astype(np.int64)


def imagemagick(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                          capture_output=True, text=True).stdout.split()
    raw = subprocess.run(["convert", path, "-depth", "16", "-endian", "LSB", "gray:-"],
                         check=True, capture_output=True).stdout
    return int(size[0]), int(size[1]), np.frombuffer(raw, dtype="<u2").astype(np.int64)


def expected(reader, maxval, greys):
    """The values a reader gives for levels greys at maxval."""
    if reader == "Pillow":  # Python's round: halves to even
        top = 65535 if maxval > 255 else 255
        return np.round(greys / maxval * top).astype(np.int64)
    if reader == "OpenCV":  # truncated
        return greys * 255 // maxval if maxval < 256 else greys
    return np.floor(greys * 65535 / maxval + 0.5).astype(np.int64)  # halves up


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: readers.py [EMULATOR] FALLOFF", file=sys.stderr)
        return 2
    falloff = sys.argv[1:]
    readers = [("Pillow", pillow), ("OpenCV", opencv), ("ImageMagick", imagemagick)]
    passed = failed = 0
    for name, args, columns, rows in CASES:
        text = subprocess.run(falloff + args, check=True, capture_output=True).stdout
        wrote_columns, wrote_rows, maxval, greys = written(text)
        assert (wrote_columns, wrote_rows) == (columns, rows), (name, wrote_columns, wrote_rows)
        with tempfile.NamedTemporaryFile(prefix="falloff-readers-", suffix=".pgm") as f:
            f.write(text)
            f.flush()
            for reader, read in readers:
                want = (columns, rows, expected(reader, maxval, greys))
                try:
                    got = read(f.name)
                    ok = got[:2] == want[:2] and np.array_equal(got[2], want[2])
                    how = f"{got[0]} x {got[1]}, maxval {maxval}"
                except (ValueError, OSError, subprocess.CalledProcessError) as e:
                    ok, how = False, f"{type(e).__name__}: {e}"
                plain_and_large = text[:2] == b"P2" and len(text) > 2 << 20
                if not ok and reader == "Pillow" and PILLOW_PLAIN_PGM_BUG and plain_and_large:
                    print(f"known {reader:11} {name}: Pillow {PIL.__version__} misreads large "
                          f"plain PGMs (Pillow issue 6963): {how}")
                    continue
                passed, failed = passed + ok, failed + (not ok)
                print(f"{'ok   ' if ok else 'FAIL '} {reader:11} {name}: {how}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
