#!/usr/bin/env python3
"""The same image as falloff, the NumPy way: the whole grid in one array,
every step vectorised, the text put together from a table of the " %3d"
strings. A peer for the benchmark and a second opinion on the bytes.

usage: numpy_peer.py [-weight f] [-maxval n] width [height]
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from kernel_model import kernel_cells  # noqa: E402


def main(argv):
    weight, maxval = 6.0, 255
    try:
        while len(argv) > 2 and argv[0].startswith("-"):
            if argv[0].startswith("-m"):
                maxval = int(argv[1])
            else:
                weight = float(argv[1])
            argv = argv[2:]
        if len(argv) not in (1, 2):
            raise ValueError
        width = float(argv[0])
        height = float(argv[1]) if len(argv) > 1 else width
    except ValueError:
        print("usage: numpy_peer.py [-weight f] [-maxval n] width [height]", file=sys.stderr)
        return 2
    cells, maximum = kernel_cells(weight, width, height)
    rows, columns = cells.shape
    np.seterr(all="ignore")  # the grey levels of NaN and infinite cells

    # The " %3d" texts of 0..maxval, right-aligned in the widest one's width;
    # each row's padding is squeezed out where texts are shorter than that.
    width = len(b" %3d" % maxval)
    texts = [b" %3d" % g for g in range(maxval + 1)]
    table = np.frombuffer(b"".join(t.rjust(width, b"\0") for t in texts),
                          dtype=np.uint8).reshape(maxval + 1, width)
    out = sys.stdout.buffer
    out.write(b"P2\n%d %d\n%d\n" % (columns, rows, maxval))
    scale, top_grey = 2.0 * maximum, float(maxval)
    band = max(1, (1 << 20) // columns)
    for top in range(0, rows, band):
        v = cells[top:top + band]
        g = top_grey * (v / scale + 0.5)
        nan_grey = np.where((v == maximum) & (maximum > 0), top_grey, float(maxval // 2))
        g = np.where(np.isnan(g), nan_grey, np.clip(g, 0.0, top_grey)).astype(np.int64)
        text = np.empty((g.shape[0], width * columns + 1), dtype=np.uint8)
        text[:, :-1] = table[g].reshape(g.shape[0], width * columns)
        text[:, -1] = ord("\n")
        flat = text.ravel()
        out.write(flat[flat != 0].tobytes() if width > 4 else flat.tobytes())
    out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
