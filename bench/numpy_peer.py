#!/usr/bin/env python3
"""The same image as falloff, the NumPy way: the whole grid in one array,
every step vectorised, the text put together from a table of the " %3d"
strings. A peer for the benchmark and a second opinion on the bytes.

usage: numpy_peer.py [-weight f] width [height]
"""
import sys

import numpy as np


def main(argv):
    weight = 6.0
    try:
        if len(argv) > 1 and argv[0].startswith("-"):
            weight, argv = float(argv[1]), argv[2:]
        if len(argv) not in (1, 2):
            raise ValueError
        width = float(argv[0])
        height = float(argv[1]) if len(argv) > 1 else width
    except ValueError:
        print("usage: numpy_peer.py [-weight f] width [height]", file=sys.stderr)
        return 2
    columns, rows = int(width + 0.999), int(height + 0.999)

    np.seterr(all="ignore")  # 1/0 and 0*inf are part of the rules
    dx = np.arange(columns, dtype=np.float64) - (width - 1) * 0.5
    dy = np.arange(rows, dtype=np.float64) - (height - 1) * 0.5
    cells = np.empty((rows, columns))
    np.add((dx * dx)[None, :], (dy * dy)[:, None], out=cells)
    np.sqrt(cells, out=cells)
    cells *= weight
    cells += 1.0
    np.divide(1.0, cells, out=cells)
    maximum = np.fmax.reduce(cells, axis=None, initial=0.0)  # NaN never counts

    table = np.frombuffer(b"".join(b" %3d" % g for g in range(256)), dtype=np.uint32)
    out = sys.stdout.buffer
    out.write(b"P2\n%d %d\n%d\n" % (columns, rows, 255))
    scale = 2.0 * maximum
    band = max(1, (1 << 20) // columns)
    for top in range(0, rows, band):
        v = cells[top:top + band]
        g = 255.0 * (v / scale + 0.5)
        nan_grey = np.where((v == maximum) & (maximum > 0), 255.0, 127.0)
        g = np.where(np.isnan(g), nan_grey, np.clip(g, 0.0, 255.0)).astype(np.uint8)
        text = np.empty((g.shape[0], 4 * columns + 1), dtype=np.uint8)
        text[:, :-1] = table[g].view(np.uint8).reshape(g.shape[0], 4 * columns)
        text[:, -1] = ord("\n")
        out.write(text.tobytes())
    out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
