"""What the documents say of kernels for a blur is what falloff gives."""
import os
import unittest


import common
from common import ROOT, falloff, fx, reach_rows, rms_radius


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
