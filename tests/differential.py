#!/usr/bin/python3
"""An independent model of falloff, in plain Python floats (IEEE doubles,
each operation rounded; math.sqrt is correctly rounded), and the writer of
tests/differential_cases.txt: argument vectors drawn from a fixed seed, each
with the SHA-256 of the image the model gives for it. The C++ test runs the
tool on every vector and compares; it shares no code and no compiler flags
with the tool, so a build that fuses or widens an operation cannot agree with
it by accident.

usage: differential.py [-o FILE] [--count N]   (writes FILE, default stdout)
       differential.py --digest [-weight f] width [height]
                                (the SHA-256 of one image, for the end-to-end table)
"""
import argparse
import hashlib
import math
import random
import sys

SEED = 20261216
WEIGHTS = ["6", "0", "2", "0.01", "0.3", "-0.02", "-0.15", "-0.5", "-1", "1e-300",
           "1e6", "1e300", "-1e300", "0.123456789"]


def divide(a, b):
    """a / b with IEEE semantics where Python would raise."""
    if b != 0.0:
        return a / b
    if a != a or a == 0.0:
        return math.nan
    return math.copysign(math.inf, a) * math.copysign(1.0, b)


def image(weight, width, height):
    """The bytes falloff writes for the sizes and weight (already read)."""
    columns, rows = math.trunc(width + 0.999), math.trunc(height + 0.999)
    centre_x, centre_y = (width - 1.0) * 0.5, (height - 1.0) * 0.5
    cells, maximum = [], 0.0
    for y in range(rows):
        dy = y - centre_y
        for x in range(columns):
            dx = x - centre_x
            v = divide(1.0, 1.0 + math.sqrt(dx * dx + dy * dy) * weight)
            cells.append(v)
            if v > maximum:
                maximum = v
    scale = 2.0 * maximum
    lines = [b"P2\n%d %d\n255\n" % (columns, rows)]
    for y in range(rows):
        row = []
        for v in cells[y * columns:(y + 1) * columns]:
            g = 255.0 * (divide(v, scale) + 0.5)
            if g != g:
                g = 255 if v == maximum and maximum > 0.0 else 127
            else:
                g = 0 if g < 0.0 else 255 if g > 255.0 else math.trunc(g)
            row.append(b" %3d" % g)
        lines.append(b"".join(row) + b"\n")
    return b"".join(lines)


def size(rng):
    whole = rng.randint(2, 160)
    kind = rng.randrange(4)
    if kind == 0:
        return "%d" % whole
    if kind == 1:
        return "%d.5" % (whole - 1)
    if kind == 2:
        return "%d.%03d" % (whole - 1, rng.randrange(1000))
    return "%d.%07d" % (whole - 1, rng.randrange(10000000))


def weight(rng):
    if rng.randrange(3) == 0:  # any weight, most of them small
        return "%.9g" % (rng.uniform(-1.0, 1.0) * 10.0 ** rng.randint(-3, 1))
    return rng.choice(WEIGHTS)


def digest(argv):
    """--digest [-weight f] width [height]: decimal numbers only."""
    w = 6.0
    if len(argv) >= 2 and argv[0] == "-weight":
        w, argv = float(argv[1]), argv[2:]
    if len(argv) not in (1, 2):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    x = float(argv[0])
    y = float(argv[1]) if len(argv) == 2 else x
    print(hashlib.sha256(image(w, x, y)).hexdigest())
    return 0


def main():
    if sys.argv[1:2] == ["--digest"]:
        return digest(sys.argv[2:])
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-o", dest="output", help="file to write (default: stdout)")
    parser.add_argument("--count", type=int, default=300, help="vectors (default 300)")
    options = parser.parse_args()
    rng = random.Random(SEED)
    out = ["# sha256 of falloff's output, then its arguments; from tests/differential.py\n",
           "# cases: %d\n" % options.count]
    for _ in range(options.count):
        args = ["-weight", weight(rng), size(rng)]
        if rng.randrange(2):
            args.append(size(rng))
        w, x = float(args[1]), float(args[2])
        y = float(args[3]) if len(args) > 3 else x
        out.append("%s %s\n" % (hashlib.sha256(image(w, x, y)).hexdigest(), " ".join(args)))
    if options.output:
        with open(options.output, "w") as f:
            f.writelines(out)
    else:
        sys.stdout.writelines(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
