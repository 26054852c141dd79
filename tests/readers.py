#!/usr/bin/env python3
"""Real image readers on falloff's output: Pillow and ImageMagick must read
each image with the width, height and grey values that falloff wrote.

usage: readers.py [EMULATOR] FALLOFF
"""
import os
import subprocess
import sys
import tempfile

from PIL import Image

CONVERT, IDENTIFY = "convert", "identify"  # ImageMagick, from PATH

CASES = [  # (name, arguments, columns, rows)
    ("one cell", ["1.0001"], 1, 1),
    ("fractional 4 x 2", ["3.5", "2"], 4, 2),
    ("large, not square", ["-weight", "0.02", "641", "397.5"], 641, 398),
    ("negative weight", ["-weight", "-1", "2.5"], 3, 3),
]


def parse_plain_pgm(text):
    """The image as its own words say: (columns, rows, maxval, greys)."""
    words = text.split()
    assert words[0] == "P2", words[0]
    columns, rows, maxval = (int(w) for w in words[1:4])
    greys = [int(w) for w in words[4:]]
    assert len(greys) == columns * rows, (len(greys), columns, rows)
    return columns, rows, maxval, greys


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: readers.py [EMULATOR] FALLOFF", file=sys.stderr)
        return 2
    falloff = sys.argv[1:]
    failures = 0
    for name, args, columns, rows in CASES:
        text = subprocess.run(falloff + args, check=True, capture_output=True).stdout
        wrote = parse_plain_pgm(text.decode("ascii"))
        with tempfile.NamedTemporaryFile(suffix=".pgm") as f:
            f.write(text)
            f.flush()
            pil = Image.open(f.name)
            pil_read = (pil.size[0], pil.size[1], 255, list(pil.getdata()))
            size = subprocess.run([IDENTIFY, "-format", "%w %h", f.name], check=True,
                                  capture_output=True, text=True).stdout.split()
            raw = subprocess.run([CONVERT, f.name, "-depth", "8", "gray:-"], check=True,
                                 capture_output=True).stdout
            magick_read = (int(size[0]), int(size[1]), 255, list(raw))
        for reader, got in (("Pillow", pil_read), ("ImageMagick", magick_read)):
            ok = got == wrote and wrote[:2] == (columns, rows)
            failures += not ok
            print(f"{'ok  ' if ok else 'FAIL'} {reader:11} {name}: {got[0]} x {got[1]}")
    print(f"{len(CASES) * 2 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
