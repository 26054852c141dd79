"""falloff's kernel rule in NumPy: the cells of a kernel and their largest
value, every step vectorised. The exact kernel of the blur test, and the
NumPy peer of the benchmark (bench/numpy_peer.py), which writes the image
from it byte for byte as falloff does."""
import numpy as np


def kernel_cells(weight, width, height):
    """The kernel's cells and their largest value, as falloff computes them
    (every step vectorised, NaN never the maximum)."""
    columns, rows = int(width + 0.999), int(height + 0.999)
    with np.errstate(all="ignore"):  # 1/0 and 0*inf are part of the rules
        dx = np.arange(columns, dtype=np.float64) - (width - 1) * 0.5
        dy = np.arange(rows, dtype=np.float64) - (height - 1) * 0.5
        cells = np.empty((rows, columns))
        np.add((dx * dx)[None, :], (dy * dy)[:, None], out=cells)
        np.sqrt(cells, out=cells)
        cells *= weight
        cells += 1.0
        np.divide(1.0, cells, out=cells)
    return cells, np.fmax.reduce(cells, axis=None, initial=0.0)
