#!/usr/bin/env python3
"""An independent model of falloff, in plain Python floats (IEEE doubles,
each operation rounded; math.sqrt is correctly rounded), and the keeper of
tests/differential_cases.txt: argument vectors, each with the SHA-256 of the
image the model gives for it. The C++ test runs the tool on every vector and
compares; it shares no code and no compiler flags with the tool, so a build
that fuses or widens an operation cannot agree with it by accident.

The vectors are only ever appended to; a digest comes from the model, never
from the tool. After a change to the rule, --update recomputes every digest
and leaves the vectors as they are, so the change shows case by case.

usage: differential.py --update              recompute every digest in the file
       differential.py --add N [--raw]       append N vectors drawn at random
       differential.py --append ARG...       append one vector
       differential.py --image ARG...        the model's image for one vector
       differential.py --digest ARG...       its SHA-256, for the end-to-end table
where ARG... is [-weight f] [-maxval n] [-raw] width [height], decimal
numbers only.
"""
import hashlib
import math
import os
import random
import sys

CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "differential_cases.txt")
HEADER = [
    "# falloff's argument vectors, each after the SHA-256 of the image that\n",
    "# tests/differential.py's model gives for it. Append only; after a change\n",
    "# to the rule, tests/differential.py --update recomputes the digests.\n",
]
END = "# end: %d cases\n"
WEIGHTS = ["6", "0", "2", "0.01", "0.3", "-0.02", "-0.15", "-0.5", "-1", "1e-300",
           "1e6", "1e300", "-1e300", "0.123456789"]
MAXVALS = ["1", "2", "3", "254", "256", "999", "1000", "4096", "9999", "10000", "32768",
           "65535"]


def divide(a, b):
    """a / b with IEEE semantics where Python would raise."""
    if b != 0.0:
        return a / b
    if a != a or a == 0.0:
        return math.nan
    return math.copysign(math.inf, a) * math.copysign(1.0, b)


def image(weight, width, height, maxval=255, raw=False):
    """The bytes falloff writes for the sizes, weight and maxval (already
    read), as a plain PGM or with raw a binary one."""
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
    top = float(maxval)
    greys = []
    for v in cells:
        g = top * (divide(v, scale) + 0.5)
        if g != g:
            g = maxval if v == maximum and maximum > 0.0 else maxval // 2
        else:
            g = 0 if g < 0.0 else maxval if g > top else math.trunc(g)
        greys.append(g)
    if raw:
        sample = 2 if maxval > 255 else 1
        return (b"P5\n%d %d\n%d\n" % (columns, rows, maxval) +
                b"".join(g.to_bytes(sample, "big") for g in greys))
    lines = [b"P2\n%d %d\n%d\n" % (columns, rows, maxval)]
    for y in range(rows):
        lines.append(b"".join(b" %3d" % g for g in greys[y * columns:(y + 1) * columns]) + b"\n")
    return b"".join(lines)


def parse(args):
    """(weight, width, height, maxval, raw) of a vector [-weight f]
    [-maxval n] [-raw] w [h]."""
    weight, maxval, raw = 6.0, 255, False
    while args and args[0] in ("-weight", "-maxval", "-raw"):
        if args[0] == "-raw":
            raw, args = True, args[1:]
            continue
        if len(args) < 2:
            break
        if args[0] == "-weight":
            weight = float(args[1])
        else:
            maxval = int(args[1])
        args = args[2:]
    if len(args) not in (1, 2):
        raise ValueError("a vector is [-weight f] [-maxval n] [-raw] width [height]")
    width = float(args[0])
    return weight, width, float(args[1]) if len(args) == 2 else width, maxval, raw


def digest(args):
    return hashlib.sha256(image(*parse(args))).hexdigest()


def read_vectors():
    vectors = []
    with open(CASES) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                vectors.append(line.split()[1:])
    return vectors


def write_vectors(vectors):
    lines = HEADER + ["%s %s\n" % (digest(v), " ".join(v)) for v in vectors]
    with open(CASES + ".part", "w") as f:
        f.writelines(lines + [END % len(vectors)])
    os.replace(CASES + ".part", CASES)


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


def random_vector(rng, raw=False):
    if rng.randrange(3) == 0:  # any weight, most of them small
        weight = "%.9g" % (rng.uniform(-1.0, 1.0) * 10.0 ** rng.randint(-3, 1))
    else:
        weight = rng.choice(WEIGHTS)
    args = ["-weight", weight]
    if rng.randrange(2):
        args += ["-maxval", rng.choice(MAXVALS)]
    if raw:
        args.insert(rng.randrange(len(args) + 1) // 2 * 2, "-raw")
    args.append(size(rng))
    if rng.randrange(2):
        args.append(size(rng))
    return args


def main(argv):
    command, args = (argv[0], argv[1:]) if argv else ("", [])
    try:
        if command == "--update" and not args:
            write_vectors(read_vectors())
        elif command == "--add" and args[1:] in ([], ["--raw"]) and args[0].isdigit():
            vectors = read_vectors()
            rng = random.Random(len(vectors))  # the same draw for the same file
            raw = args[1:] == ["--raw"]
            write_vectors(vectors + [random_vector(rng, raw) for _ in range(int(args[0]))])
        elif command == "--append" and args:
            parse(args)
            write_vectors(read_vectors() + [args])
        elif command == "--image" and args:
            sys.stdout.buffer.write(image(*parse(args)))
        elif command == "--digest" and args:
            print(digest(args))
        else:
            raise ValueError("unknown command")
    except ValueError as e:
        print("differential.py: %s\n\n%s" % (e, __doc__.split("\n\n")[-1]), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
