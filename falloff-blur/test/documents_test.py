"""What the documents say of kernels for a blur is what falloff gives."""
import os
import re
import unittest

import numpy as np

import common
from common import ROOT, falloff, fx, reach_rows, rms_radius


def axis_rms(kernel):
    """The RMS distance of a kernel's weight from its centre along x, in
    cells: a Gaussian's sigma (the same along y, the kernel square)."""
    rows, columns = kernel.shape
    x = np.arange(columns) - (columns - 1) / 2
    return float(np.sqrt((kernel * x[None, :] ** 2).sum() / kernel.sum()))


def wide_kernel(weight, size):
    return fx.kernel_of(falloff("-raw", "-maxval", 65535, "-weight", weight, size))


def shape_figures(sizes):
    """For kernels of [(sigma, weight, size)]: the share of their weight in
    the corners beyond the round each holds, and by weight the centre
    cell's weight over a Gaussian's of that sigma."""
    corners, peaks = [], {}
    for sigma, weight, size in sizes:
        kernel = wide_kernel(weight, size)
        y, x = np.mgrid[0:size, 0:size] - (size - 1) / 2
        distance = np.hypot(x, y)
        gaussian = np.exp(-distance ** 2 / (2 * sigma ** 2))
        corners.append(kernel[distance > (size - 1) / 2].sum())
        middle = size // 2
        peaks.setdefault(weight, []).append(kernel[middle, middle] / (gaussian[middle, middle] / gaussian.sum()))
    return corners, peaks


def sigma_rows(lines):
    """(sigma, [(weight, size, stated sigma)]) of each row of a sigma table
    whose cells read "SIZE (SIGMA)", its columns -weight 6 and -weight 0.3."""
    rows = []
    for line in lines:
        cells = [c.strip() for c in re.split(r"\t|\|", line.strip().strip("|"))]
        sized = [re.fullmatch(r"(\d+) \(([\d.]+)\)", c) for c in cells[1:]]
        rows.append((float(cells[0]), [(w, int(m[1]), float(m[2])) for w, m in zip(("6", "0.3"), sized)]))
    return rows


class Documents(unittest.TestCase):
    """What the documents say of kernels for a blur is what falloff gives."""

    def test_the_reach_table_of_the_readme(self):
        text = fx.read_file(os.path.join(ROOT, "README.md")).decode()
        lines = text.split("<!-- reach -->\n", 1)[1].split("\n\n", 1)[0].splitlines()
        head = [cell.strip().replace("`", "") for cell in lines[0].strip("|").split("|")][1:]
        columns = [(65535 if "65535" in h else 255, h.split(", ")[-1]) for h in head]
        for line in lines[2:]:
            cells = [cell.strip() for cell in line.strip("|").split("|")]
            for (maxval, weight), stated in zip(columns, cells[1:]):
                with self.subTest(f"size {cells[0]}, maxval {maxval}, weight {weight}"):
                    kernel = fx.kernel_of(falloff("-raw", "-maxval", maxval, "-weight", weight, cells[0]))
                    self.assertEqual(round(rms_radius(kernel), 1), float(stated))

    def test_the_reach_table_of_the_manual_page(self):
        page = fx.read_file(os.path.join(common.BLUR_DIR, "falloff-blur.1.in")).decode()
        table = page.split(".\\\" reach-table", 1)[1].split(".TS\n", 1)[1].split(".TE", 1)[0]
        rows = reach_rows(table.split("\n", 1)[1])  # after the format line
        self.assertEqual([size for size, _ in rows], [15, 31, 101, 301, 1001])
        for size, figures in rows:
            for weight, deep, shallow in figures:
                with self.subTest(f"size {size}, weight {weight}"):
                    for maxval, stated in ((65535, deep), (255, shallow)):
                        got = rms_radius(fx.kernel_of(falloff("-raw", "-maxval", maxval, "-weight", weight, size)))
                        self.assertEqual(round(got, 1), stated, f"maxval {maxval}: {got:.2f}")

    def assert_sigma_table(self, rows, text, where):
        """Each size is the odd one whose sigma is nearest the row's, the
        sigma stated is what it gives, and what text says of the kernels'
        shape is what they are."""
        self.assertEqual([sigma for sigma, _ in rows], [1, 2, 3, 5, 10, 20, 50, 100], where)
        sizes = []
        for sigma, cells in rows:
            for weight, size, stated in cells:
                with self.subTest(f"{where}: sigma {sigma}, weight {weight}"):
                    self.assertEqual(size % 2, 1, "an odd size")
                    got = axis_rms(wide_kernel(weight, size))
                    self.assertEqual(round(got, 2), stated, f"size {size}: {got:.3f}")
                    for other in (size - 2, size + 2):
                        if other >= 3:
                            nearer = abs(axis_rms(wide_kernel(weight, other)) - sigma)
                            self.assertLessEqual(abs(got - sigma), nearer, f"size {other} is nearer")
                sizes.append((sigma, weight, size))
        corners, peaks = shape_figures(sizes)
        flat = " ".join(text.split()).replace("\\-", "-").replace("\n.B ", " ")
        stated = f"{round(100 * min(corners))} to {round(100 * max(corners))}"
        self.assertIn(stated, flat, f"{where}: the corners' share of the weight")
        self.assertIn(f"{round(min(peaks['6']))} to {round(max(peaks['6']))} times", flat,
                      f"{where}: the centre cell at -weight 6")
        self.assertIn(f"({min(peaks['0.3']):.1f} to {round(max(peaks['0.3']))} times)", flat,
                      f"{where}: the centre cell at -weight 0.3")

    def test_the_sigma_table_of_the_readme(self):
        text = fx.read_file(os.path.join(ROOT, "README.md")).decode()
        after = text.split("<!-- sigma -->\n", 1)[1]
        table, prose = after.split("\n\n", 1)
        self.assert_sigma_table(sigma_rows(table.splitlines()[2:]), prose.split("\n\n", 1)[0], "README.md")

    def test_the_sigma_table_of_the_manual_page(self):
        page = fx.read_file(os.path.join(common.BLUR_DIR, "falloff-blur.1.in")).decode()
        after = page.split(".\\\" sigma-table", 1)[1].split(".TS\n", 1)[1]
        table, prose = after.split(".TE\n", 1)
        prose = " ".join(line for line in prose.split(".SH", 1)[0].splitlines() if not line.startswith(".PP"))
        prose = re.sub(r"^\.B |(?<= )\.B ", "", prose.replace("\n.B ", " "))
        self.assert_sigma_table(sigma_rows(table.splitlines()[2:]), prose, "the manual page")
