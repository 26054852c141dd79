#!/usr/bin/env python3
"""Checks blur.py (the path given: doc/blur.py, or an installed copy) on
falloff's own kernels, and the README's recipes beside it:
- the zero level reads back as 0 (255 and 65535, plain and binary), header
  comments are skipped, a binary kernel at maxval 256 has two bytes a level,
  "-" reads standard input, and a level count that disagrees with the header
  is refused in one line, as are a kernel that reads back as zero and a
  picture that is no picture;
- a 101-cell kernel of the default weight blurs a step without overshoot;
- the convolution is ImageMagick's: an impulse through the even, off-centre
  -weight 0.3 13.5 9.5 lands where -morphology Convolve puts it, and RGBA
  and grey-with-alpha pictures, a fully transparent region wider than the
  kernel among them, come out as ImageMagick's, colour weighted by alpha;
- through falloff -maxval 65535 101 a picture's blur is within 1 grey level
  of the exact kernel's;
- every kind of picture keeps its kind and gets each channel's own blur,
  rounded and clamped: 8-bit grey, bilevel (as grey), grey with alpha, RGB,
  RGBA, palette with and without transparency, 16-bit grey in PNG, TIFF and
  PGM, and where OpenCV is installed 16-bit RGB in PNG, TIFF and PPM and
  16-bit grey with alpha;
- falloff 1001 (9 MB of text) and its -raw form are read exactly;
- the README's NumPy, SciPy and OpenCV lines give blur.py's kernel and blur
  within a level, on an odd kernel and on -weight 0.3 13.5 9.5; the sizes
  its ImageMagick table states are the largest that fit one argument.

usage: blur_test.py BLUR_PY [EMULATOR] FALLOFF
"""
import importlib.machinery
import importlib.util
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

here = os.path.dirname(os.path.abspath(__file__))
RECIPES = os.path.join(here, "recipes.md")
sys.path.insert(0, os.path.join(here, "..", "tests"))
from kernel_model import kernel_cells  # noqa: E402

try:
    import cv2
except ImportError:
    cv2 = None


def load(path):
    """blur.py at path, as a module."""
    loader = importlib.machinery.SourceFileLoader("blur", path)  # installed without .py
    spec = importlib.util.spec_from_loader("blur", loader)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class Checks:
    def __init__(self, script, falloff, folder):
        self.script, self.falloff, self.folder = script, falloff, folder
        self.blur = load(script)
        self.failures, self.count = [], 0

    def path(self, name):
        return os.path.join(self.folder, name)

    def kernel_file(self, args, name="kernel.pgm"):
        with open(self.path(name), "wb") as f:
            subprocess.run(self.falloff + args, check=True, stdout=f)
        return self.path(name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def run(self, kernel, source, target, stdin=None):
        """blur.py run as a program: (status, standard error)."""
        r = self.run_args([kernel, source, target], stdin)
        return r.returncode, r.stderr.decode(errors="replace")

    def run_args(self, args, stdin=None, **options):
        """blur.py run as a program on args: the finished process."""
        return subprocess.run([sys.executable, self.script] + args, input=stdin,
                              capture_output=True, **options)

    def one_line(self, r, status, says, what):
        """Checks that a run failed with status and one line saying says."""
        err = r.stderr.decode(errors="replace")
        self.check(r.returncode == status and err.count("\n") == 1 and says in err and
                   "Traceback" not in err, f"{what}: status {r.returncode}, {err.strip()}")

    def check(self, ok, what):
        self.count += 1
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            self.failures.append(what)


def direct_blur(pixels, kernel, top, alpha):
    """The blur the long way, for comparison: each output sample summed cell
    by cell over the edge-extended picture, colour weighted by alpha as
    ImageMagick does (transparent black where no alpha reaches), rounded
    and clamped."""
    planes = (pixels[..., None] if pixels.ndim == 2 else pixels).astype(np.float64)
    kh, kw = kernel.shape
    oy, ox = (kh - 1) // 2, (kw - 1) // 2
    padded = np.pad(planes, ((kh - 1 - oy, oy), (kw - 1 - ox, ox), (0, 0)), mode="edge")
    rows, columns = planes.shape[:2]

    def conv(plane):
        out = np.zeros((rows, columns))
        for i in range(kh):
            for j in range(kw):
                out += kernel[i, j] * plane[kh - 1 - i:kh - 1 - i + rows, kw - 1 - j:kw - 1 - j + columns]
        return out
    out = np.empty_like(planes)
    if alpha:
        weight = padded[..., -1] / top
        coverage = conv(weight)
        zero = np.abs(coverage) < 1e-9
        for c in range(planes.shape[-1] - 1):
            out[..., c] = np.where(zero, 0, conv(padded[..., c] * weight) / np.where(zero, 1, coverage))
        out[..., -1] = np.where(zero, 0, coverage * top)
    else:
        for c in range(planes.shape[-1]):
            out[..., c] = conv(padded[..., c])
    out = np.clip(np.rint(out), 0, top)
    return out[..., 0] if pixels.ndim == 2 else out


def close(got, want):
    """Within a level everywhere, and equal but for the odd sample that
    sits on a half level (truncating instead of rounding moves half)."""
    got, want = np.asarray(got, dtype=np.float64), np.asarray(want, dtype=np.float64)
    if got.shape != want.shape:
        return False, f"shape {got.shape}, not {want.shape}"
    diff = np.abs(got - want)
    return diff.max() <= 1 and (diff > 0).mean() < 0.01, \
        f"off by up to {diff.max():.0f}, {100 * (diff > 0).mean():.1f} % of samples"


def pgm16(magic, pixels):
    """A 16-bit PGM (P5) or PPM (P6) of pixels."""
    rows, columns = pixels.shape[:2]
    return b"%s\n%d %d\n65535\n" % (magic, columns, rows) + pixels.astype(">u2").tobytes()


def file_kind(path):
    """(bits a sample, channels) of a PNG, TIFF, PGM or PPM file."""
    with open(path, "rb") as f:
        head = f.read(64)
    if head[:8] == b"\x89PNG\r\n\x1a\n":
        return head[24], {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[head[25]]
    if head[:2] in (b"P5", b"P6"):
        maxval = int(head.split()[3])
        return 16 if maxval > 255 else 8, 1 if head[:2] == b"P5" else 3
    picture = Image.open(path)
    bits = picture.tag_v2.get(258, (8,))
    bits = bits if isinstance(bits, tuple) else (bits,)
    return max(bits), len(bits)


def read_back(path):
    """The samples of a picture file, as its own bits hold them."""
    bits, _ = file_kind(path)
    if bits == 16 and cv2 is not None:
        pixels = cv2.imread(path, cv2.IMREAD_UNCHANGED)
        return pixels[..., [2, 1, 0, 3][:pixels.shape[2]]] if pixels.ndim == 3 else pixels
    return np.asarray(Image.open(path))


def kernel_reading(c):
    blur = c.blur
    for name, data in [("plain 255", b"P2\n3 1\n255\n 127 255 127\n"),
                       ("plain 65535", b"P2\n3 1\n65535\n 32767 65535 32767\n"),
                       ("binary 255", b"P5\n3 1\n255\n" + bytes([127, 255, 127])),
                       ("binary 65535", b"P5 3 1 65535\n" + bytes([127, 255, 255, 255, 127, 255])),
                       ("binary 256: two bytes a level", b"P5\n3 1\n256\n" + bytes([0, 128, 1, 0, 0, 128])),
                       ("header comments", b"P2\n# by hand\n3 # wide\n1\n# then\n255\n 127 255 127\n")]:
        got = blur.read_kernel(c.write("k.pgm", data))
        c.check(got.tolist() == [[0.0, 1.0, 0.0]], f"kernel read back, {name}: {got.tolist()}")
    picture = c.path("grey.png")
    Image.fromarray(np.random.default_rng(1).integers(0, 256, (9, 11), dtype=np.uint8)).save(picture)
    kernel = subprocess.run(c.falloff + ["-raw", "-weight", "0.3", "5"], check=True,
                            capture_output=True).stdout
    status, err = c.run("-", picture, c.path("stdin.png"), stdin=kernel)
    c.blur.blur_file(c.blur.read_kernel(c.write("k5.pgm", kernel)), picture, c.path("file.png"))
    c.check(status == 0 and np.array_equal(read_back(c.path("stdin.png")), read_back(c.path("file.png"))),
            f"\"-\" reads the kernel from standard input: status {status} {err.strip()}")
    refusals = [("a plain level missing", "k.pgm", b"P2\n3 1\n255\n 127 255\n", "grey levels"),
                ("a binary level too many", "k.pgm", b"P5\n3 1\n255\n" + bytes(4), "grey levels"),
                ("half a two-byte level", "k.pgm", b"P5\n2 1\n256\n" + bytes(3), "grey levels"),
                ("two and a half two-byte levels", "k.pgm", b"P5\n2 1\n256\n" + bytes(5), "grey levels"),
                ("a plain kernel cut inside its last number", "k.pgm",
                 b"P2\n3 1\n65535\n 32767 65535 3276", "truncated"),
                ("a negative level", "k.pgm", b"P2\n3 1\n255\n 127 -255 127\n", "negative"),
                ("a level above the maximum", "k.pgm", b"P2\n3 1\n255\n 127 256 127\n", "above"),
                ("a kernel that reads back as zero", "k.pgm", b"P2\n2 1\n255\n 127 127\n", "zero")]
    for name, file, data, says in refusals:
        status, err = c.run(c.write(file, data), picture, c.path("out.png"))
        c.check(status == 1 and err.count("\n") == 1 and says in err and "Traceback" not in err,
                f"refused in one line, {name}: status {status}, {err.strip()}")
    for name, source in [("a picture that is no picture", c.write("bad.png", b"not a picture\n")),
                         ("a picture that is not there", c.path("missing.png"))]:
        status, err = c.run(c.write("k.pgm", b"P2\n1 1\n255\n 255\n"), source, c.path("out.png"))
        c.check(status == 1 and err.count("\n") == 1 and "Traceback" not in err,
                f"refused in one line, {name}: status {status}, {err.strip()}")


def step_without_overshoot(c):
    kernel = c.blur.read_kernel(c.kernel_file(["101"]))
    step = np.full((40, 300), 64.0)
    step[:, 150:] = 192.0
    out = c.blur.convolve(step, kernel)
    low, high = out.min(), out.max()
    c.check(64 - 1e-9 <= low and high <= 192 + 1e-9 and not (np.diff(out, axis=1) < -1e-9).any(),
            f"step 64..192 through falloff 101: {low:.2f}..{high:.2f}, rising")


def magick_kernel(c, path):
    levels, maxval = c.blur.read_pgm(path)
    return "%dx%d:" % (levels.shape[1], levels.shape[0]) + " ".join(
        "%d" % (g - maxval // 2) for g in levels.ravel())


def magick(c, source, kernel_path, target):
    subprocess.run(["convert", source, "-define", "convolve:scale=!", "-morphology", "Convolve",
                    magick_kernel(c, kernel_path), "-depth", "16", target], check=True)


def like_imagemagick(c):
    args = ["-maxval", "65535", "-weight", "0.3", "13.5", "9.5"]
    kernel_path = c.kernel_file(args)
    kernel = c.blur.read_kernel(kernel_path)
    c.check(kernel.shape == (10, 14) and not np.allclose(kernel, kernel[::-1, ::-1]),
            f"falloff {' '.join(args)}: 14 x 10 cells, not its own mirror")
    impulse = np.zeros((30, 40), dtype=np.uint16)
    impulse[12, 17] = 65535
    Image.fromarray(impulse).save(c.path("impulse.png"))
    magick(c, c.path("impulse.png"), kernel_path, c.path("magick.png"))
    c.blur.blur_file(kernel, c.path("impulse.png"), c.path("ours.png"))
    worst = np.abs(read_back(c.path("magick.png")).astype(float) - read_back(c.path("ours.png"))).max()
    c.check(worst <= 1, f"impulse through an even, off-centre kernel: within {worst:.0f} of "
            "65535 of ImageMagick's -morphology Convolve")
    rng = np.random.default_rng(5)
    rgba = rng.integers(0, 256, (24, 32, 4), dtype=np.uint8)
    rgba[..., 3] = rng.choice([0, 40, 128, 255], (24, 32))
    rgba[:, 8:22, 3] = 0  # fully transparent, wider than the kernel, hiding colour
    la = rgba[..., [0, 3]]
    small = c.kernel_file(["-maxval", "65535", "-weight", "0.3", "7"], "small.pgm")
    for name, pixels, mode in [("RGBA", rgba, "RGBA"), ("grey with alpha", la, "LA")]:
        Image.fromarray(pixels, mode).save(c.path("alpha.png"))
        magick(c, c.path("alpha.png"), small, c.path("magick.png"))
        c.blur.blur_file(c.blur.read_kernel(small), c.path("alpha.png"), c.path("ours.png"))
        theirs = np.asarray(Image.open(c.path("magick.png")).convert(mode), dtype=np.float64)
        ours = np.asarray(Image.open(c.path("ours.png")), dtype=np.float64)
        seen = theirs[..., -1] >= 8
        worst = np.abs(ours - theirs)[seen].max()
        hidden = (theirs[..., -1] == 0) & (ours[..., -1] == 0)
        zero_case = hidden[:, 12:18].all() and not ours[:, 12:18].any()
        c.check(worst <= 1 and zero_case,
                f"{name}: within {worst:.0f} of ImageMagick where alpha is 8 or more; where no "
                f"alpha reaches, transparent black as ImageMagick gives: {zero_case}")


def within_a_level_at_65535(c):
    rng = np.random.default_rng(20261216)
    picture = rng.integers(0, 256, size=(96, 128)).astype(np.float64)  # texture
    picture[20:70, 30:60] = 250.0  # edges
    picture[40:90, 80:120] = 5.0
    args = ["-maxval", "65535", "101"]
    kernel = c.blur.read_kernel(c.kernel_file(args))
    exact, _ = kernel_cells(6.0, 101.0, 101.0)
    want = c.blur.convolve(picture, exact / exact.sum())
    worst = np.abs(c.blur.convolve(picture, kernel) - want).max()
    c.check(worst <= 1, f"falloff {' '.join(args)}: blur within {worst:.4f} grey levels of the "
            "exact kernel's")


def pictures(c):
    """(name, file name, how to write it, the samples blur.py reads, top,
    alpha, the kind it must come out as)."""
    rng = np.random.default_rng(7)
    grey = rng.integers(0, 256, (20, 30), dtype=np.uint8)
    grey[:, :10] = 255  # for the clamping of a kernel with negative cells
    grey[:, 10:13] = 0
    rgb = rng.integers(0, 256, (20, 30, 3), dtype=np.uint8)
    rgb[..., 1] = 255 - rgb[..., 0]  # each channel its own
    rgba = np.dstack([rgb, rng.choice([0, 60, 255], (20, 30)).astype(np.uint8)])
    palette = Image.fromarray(rgb).quantize(16)
    transparent = palette.copy()
    transparent.info["transparency"] = 3
    indexes = np.asarray(transparent)
    palette_rgba = np.asarray(transparent.convert("RGBA"))
    bits = rng.integers(0, 2, (20, 30), dtype=np.uint8).astype(bool)
    grey16 = rng.integers(0, 65536, (20, 30), dtype=np.uint16)
    rgb16 = rng.integers(0, 65536, (20, 30, 3), dtype=np.uint16)
    la16 = np.dstack([grey16, rng.choice([0, 30000, 65535], (20, 30)).astype(np.uint16)])
    rgba16 = np.dstack([rgb16, rng.choice([0, 700, 30000, 65535], (20, 30)).astype(np.uint16)])

    def pil(array, mode=None):
        return lambda path: Image.fromarray(array, mode).save(path)
    cases = [
        ("8-bit grey", "grey.png", pil(grey), grey, 255, False, (8, 1)),
        ("bilevel, as 8-bit grey", "bits.png", pil(bits), bits.astype(np.uint8) * 255, 255, False, (8, 1)),
        ("grey with alpha", "la.png", pil(rgba[..., [0, 3]], "LA"), rgba[..., [0, 3]], 255, True, (8, 2)),
        ("RGB", "rgb.png", pil(rgb), rgb, 255, False, (8, 3)),
        ("RGBA", "rgba.png", pil(rgba), rgba, 255, True, (8, 4)),
        ("palette, as RGB", "p.png", lambda path: palette.save(path),
         np.asarray(palette.convert("RGB")), 255, False, (8, 3)),
        ("palette with transparency, as RGBA", "pt.png",
         lambda path: transparent.save(path, transparency=3), palette_rgba, 255, True, (8, 4)),
        ("16-bit grey PNG", "g16.png", pil(grey16), grey16, 65535, False, (16, 1)),
        ("16-bit grey TIFF", "g16.tiff", pil(grey16), grey16, 65535, False, (16, 1)),
        ("16-bit grey PGM", "g16.pgm", lambda path: open(path, "wb").write(pgm16(b"P5", grey16)),
         grey16, 65535, False, (16, 1)),
        ("8-bit grey TIFF", "g8.tiff", pil(grey), grey, 255, False, (8, 1)),
        ("8-bit RGB TIFF", "c8.tiff", pil(rgb), rgb, 255, False, (8, 3)),
        ("8-bit grey PGM", "g8.pgm", pil(grey), grey, 255, False, (8, 1)),
        ("8-bit RGB PPM", "c8.ppm", pil(rgb), rgb, 255, False, (8, 3)),
        ("grey with a colour key, as grey with alpha", "gt.png",
         lambda path: Image.fromarray(grey).save(path, transparency=int(grey[0, 20])),
         np.dstack([grey, np.where(grey == grey[0, 20], 0, 255).astype(np.uint8)]), 255, True, (8, 2)),
        ("RGB with a colour key, as RGBA", "ct.png",
         lambda path: Image.fromarray(rgb).save(path, transparency=tuple(int(v) for v in rgb[3, 4])),
         np.dstack([rgb, np.where((rgb == rgb[3, 4]).all(axis=2), 0, 255).astype(np.uint8)]), 255,
         True, (8, 4)),
    ]
    if cv2 is None:
        print("skip 16-bit colour and 16-bit grey with alpha: OpenCV (python3-opencv) is not installed")
        return cases, indexes
    bgr16 = rgb16[..., ::-1]
    return cases + [
        ("16-bit RGB PNG", "c16.png", lambda path: cv2.imwrite(path, bgr16), rgb16, 65535, False, (16, 3)),
        ("16-bit RGB TIFF", "c16.tiff", lambda path: cv2.imwrite(path, bgr16), rgb16, 65535, False, (16, 3)),
        ("16-bit RGB PPM", "c16.ppm", lambda path: open(path, "wb").write(pgm16(b"P6", rgb16)),
         rgb16, 65535, False, (16, 3)),
        ("16-bit grey with alpha", "la16.png", lambda path: open(path, "wb").write(c.blur.png_16(la16)),
         la16, 65535, True, (16, 2)),
        ("16-bit RGBA PNG", "c16a.png", lambda path: cv2.imwrite(path, rgba16[..., [2, 1, 0, 3]]),
         rgba16, 65535, True, (16, 4)),
    ], indexes


def pictures_keep_their_kind(c):
    kernels = [("-weight 0.3 7", c.blur.read_kernel(c.kernel_file(["-maxval", "65535", "-weight", "0.3", "7"]))),
               ("-weight -1 2.5, negative cells", c.blur.read_kernel(c.kernel_file(["-weight", "-1", "2.5"])))]
    cases, _ = pictures(c)
    for name, file, make, pixels, top, alpha, kind in cases:
        source, target = c.path("in-" + file), c.path("out-" + file)
        make(source)
        for kernel_name, kernel in kernels:
            if os.path.exists(target):
                os.remove(target)
            try:
                c.blur.blur_file(kernel, source, target)
            except c.blur.BlurError as e:
                c.check(False, f"{name}, {kernel_name}: refused: {e}")
                continue
            got = read_back(target)
            if kind == (16, 2) and got.ndim == 3 and got.shape[2] == 4:
                got = got[..., [0, 3]]  # OpenCV reads grey with alpha as BGRA
            ok, how = close(got, direct_blur(pixels, kernel, top, alpha))
            c.check(file_kind(target) == kind and ok,
                    f"{name}, {kernel_name}: {file_kind(target)} (bits, channels), {how}")


def large_kernel_read(c):
    plain = c.kernel_file(["1001"])
    raw = c.kernel_file(["-raw", "1001"], "raw.pgm")
    with open(plain, "rb") as f:
        words = f.read().split()
    want = np.array(words[4:], dtype=np.float64).reshape(1001, 1001)
    ok = all(np.array_equal(c.blur.read_pgm(path)[0], want) for path in (plain, raw))
    c.check(ok, "falloff 1001 and falloff -raw 1001 read exactly")


def recipe(name):
    """The code of doc/recipes.md's block marked <!-- recipe: name -->."""
    text = open(RECIPES).read()
    match = re.search(r"<!-- recipe: %s -->\n```python\n(.*?)```" % re.escape(name), text, re.S)
    if not match:
        raise AssertionError(f"doc/recipes.md has no recipe {name}")
    return match.group(1)


def recipe_lines(c):
    rng = np.random.default_rng(11)
    picture = rng.integers(0, 256, (40, 50)).astype(np.float64)
    picture[:, :15] = 250.0
    cwd = os.getcwd()
    for args in (["-maxval", "65535", "-weight", "0.3", "15"], ["-maxval", "65535", "-weight", "0.3", "13.5", "9.5"],
                 ["-raw", "-maxval", "65535", "-weight", "0.3", "13.5", "9.5"], ["-raw", "-weight", "0.3", "9"]):
        c.kernel_file(args)
        os.chdir(c.folder)
        try:
            scope = {}
            exec(recipe("numpy-read"), scope)
        finally:
            os.chdir(cwd)
        want = c.blur.read_kernel(c.path("kernel.pgm"))
        c.check(np.allclose(scope["kernel"], want, rtol=1e-12, atol=0),
                f"the NumPy recipe read falloff {' '.join(args)} as blur.py does")
        if "-raw" in args:
            continue
        blurred = c.blur.convolve(picture, want)
        for name in ("scipy", "opencv"):
            if name == "opencv" and cv2 is None:
                print("skip the OpenCV recipe: OpenCV (python3-opencv) is not installed")
                continue
            scope.update(picture=picture)
            exec(recipe(name), scope)
            worst = np.abs(scope["blurred"] - blurred).max()
            c.check(worst <= 1, f"the {name} recipe on falloff {' '.join(args)}: within "
                    f"{worst:.2g} of blur.py")


def argument_length(c, maxval, weight, size):
    """The length of the ImageMagick recipe's kernel argument, with its NUL."""
    text = subprocess.run(c.falloff + ["-maxval", maxval, "-weight", weight, str(size)],
                          check=True, capture_output=True).stdout.split(b"\n", 3)
    values = np.array(text[3].split(), dtype=np.int64) - int(text[2]) // 2
    # " %d" of each: a space, a sign where negative, and its digits.
    digits = np.searchsorted([10, 100, 1000, 10000, 100000], np.abs(values), side="right") + 1
    return len(text[1].replace(b" ", b"x") + b":") + int((1 + (values < 0) + digits).sum()) + 1


def imagemagick_limits(c):
    text = open(RECIPES).read().split("<!-- imagemagick-limits -->\n", 1)[1]
    rows = [line.strip("|").split("|") for line in text.split("\n\n")[0].splitlines()[2:]]
    tiny = c.path("tiny.png")
    Image.fromarray(np.zeros((4, 4), dtype=np.uint8)).save(tiny)
    for row in rows:
        maxval = row[0].strip()
        for weight, stated in zip(("0.3", "6"), row[1:]):
            n = int(stated)
            fits = all(argument_length(c, maxval, weight, size) <= 131072 for size in range(2, n + 1))
            longer = argument_length(c, maxval, weight, n + 1)
            refused = None
            levels = subprocess.run(c.falloff + ["-maxval", maxval, "-weight", weight, str(n + 1)],
                                    check=True, capture_output=True).stdout
            path = c.write("limit.pgm", levels)
            try:
                subprocess.run(["convert", tiny, "-define", "convolve:scale=!", "-morphology",
                                "Convolve", magick_kernel(c, path), c.path("x.png")], check=True)
                refused = False
            except OSError as e:
                refused = e.errno == 7  # E2BIG: "Argument list too long"
            c.check(fits and longer > 131072 and refused,
                    f"the recipes' ImageMagick table, maxval {maxval}, weight {weight}: every size "
                    f"up to {n} fits one argument, {n + 1} takes {longer} bytes and is refused")



def alpha_recipe(c):
    """The recipes' alpha-weighted form on an RGBA picture: blur.py's blur."""
    if cv2 is None:
        print("skip the alpha recipe: OpenCV (python3-opencv) is not installed")
        return
    rng = np.random.default_rng(13)
    rgba = rng.integers(0, 256, (30, 40, 4)).astype(np.float64)
    rgba[..., 3] = rng.choice([0, 40, 255], (30, 40))
    rgba[:, 10:25, 3] = 0
    scope = {"kernel": c.blur.read_kernel(c.kernel_file(["-maxval", "65535", "-weight", "0.3", "9"])),
             "pixels": rgba, "top": 255}
    exec(recipe("alpha"), scope)
    want = c.blur.blur_pixels(rgba.astype(np.uint8), scope["kernel"], 255, True)
    worst = np.abs(np.rint(np.clip(scope["blurred"], 0, 255)) - want).max()
    c.check(worst <= 1, f"the alpha recipe on an RGBA picture: within {worst:.0f} of blur.py")


def run_picture(c, name, pixels, mode=None):
    path = c.path(name)
    Image.fromarray(pixels, mode).save(path)
    return path


def command_line_and_failures(c):
    """Misuse is the usage report and status 2; every other failure one
    line naming the file and the reason, status 1; "-" writes PNG to
    standard output, or what -format names."""
    kernel = c.kernel_file(["-maxval", "65535", "-weight", "0.3", "5"], "k5.pgm")
    grey = run_picture(c, "g.png", np.full((8, 9), 100, dtype=np.uint8))
    for name, args in [("four arguments", [kernel, grey, c.path("a.png"), c.path("b.png")]),
                       ("two arguments", [kernel, grey]),
                       ("an unknown option", ["-x", kernel, grey, c.path("a.png")]),
                       ("-format without a value", ["-format"]),
                       ("kernel and picture both standard input", ["-", "-", c.path("a.png")])]:
        r = c.run_args(args)
        err = r.stderr.decode()
        c.check(r.returncode == 2 and err.startswith("usage: falloff-blur ") and err.count("\n") == 1,
                f"{name}: the usage report and status 2: status {r.returncode}, {err.strip()}")
    float_tiff = c.path("float.tiff")
    Image.fromarray(np.ones((4, 4), dtype=np.float32)).save(float_tiff)
    c.one_line(c.run_args([kernel, float_tiff, c.path("o.png")]), 1, float_tiff, "a float TIFF")
    c.one_line(c.run_args([kernel, grey, c.path("o.xyz")]), 1, "o.xyz", "an unknown extension")
    c.one_line(c.run_args(["-format", "bmp", kernel, grey, c.path("o.png")]), 1, "bmp",
               "an unknown -format")
    closed = subprocess.run([sys.executable, c.script, kernel, "-", c.path("o.png")],
                            capture_output=True, preexec_fn=lambda: os.close(0))
    c.one_line(closed, 1, "standard input", "a closed standard input")
    sixteen = c.path("g16.png")
    Image.fromarray(np.full((6, 7), 40000, dtype=np.uint16)).save(sixteen)
    c.one_line(c.run_args([kernel, sixteen, c.path("o.gif")]), 1, "o.gif", "16-bit grey to GIF")
    colour = run_picture(c, "rgb.png", np.zeros((6, 7, 3), dtype=np.uint8))
    c.one_line(c.run_args([kernel, colour, c.path("o.gif")]), 1, "o.gif", "colour to GIF")
    if cv2 is not None:
        cv2.imwrite(c.path("c16.png"), np.full((6, 7, 3), 40000, dtype=np.uint16))
        c.one_line(c.run_args([kernel, c.path("c16.png"), c.path("o.gif")]), 1, "o.gif",
                   "16-bit colour to GIF")
    blocker = "import sys, runpy; sys.modules['numpy'] = None; sys.argv = sys.argv[1:]; " \
              "runpy.run_path(sys.argv[0], run_name='__main__')"
    r = subprocess.run([sys.executable, "-c", blocker, c.script, kernel, grey, c.path("o.png")],
                       capture_output=True)
    c.one_line(r, 1, sys.executable, "a python3 without NumPy is named")
    for fmt, magic in [(None, b"\x89PNG"), ("jpeg", b"\xff\xd8"), ("tiff", b"II")]:
        r = c.run_args((["-format", fmt] if fmt else []) + [kernel, grey, "-"])
        c.check(r.returncode == 0 and r.stdout.startswith(magic),
                f"\"-\" writes {fmt or 'png'} to standard output: status {r.returncode}, "
                f"{r.stdout[:4]!r}")
    r = c.run_args([kernel, "-", c.path("from-stdin.png")], stdin=open(grey, "rb").read())
    c.blur.blur_file(c.blur.read_kernel(kernel), grey, c.path("from-file.png"))
    c.check(r.returncode == 0 and np.array_equal(read_back(c.path("from-stdin.png")),
                                                 read_back(c.path("from-file.png"))),
            f"\"-\" reads the picture from standard input: status {r.returncode}")
    r = c.run_args(["-format", "jpeg", kernel, grey, c.path("named")])
    c.check(r.returncode == 0 and open(c.path("named"), "rb").read(2) == b"\xff\xd8",
            "-format jpeg names the format of a file without an extension")


def leftovers(c, target):
    """Files beside target that a write left behind (its temporary files)."""
    folder, name = os.path.split(target)
    return [f for f in os.listdir(folder) if f.startswith("." + name)]


def writes_whole_or_not_at_all(c):
    """A failed write leaves no output and no temporary file; a finished
    one has the mode a plain create gives; devices are written in place."""
    kernel = c.kernel_file(["-maxval", "65535", "-weight", "0.3", "5"], "k5.pgm")
    rng = np.random.default_rng(3)
    grey = run_picture(c, "noise.png", rng.integers(0, 256, (300, 400), dtype=np.uint8))
    grey16 = c.path("noise16.png")
    Image.fromarray(rng.integers(0, 65536, (300, 400), dtype=np.uint16)).save(grey16)
    la16 = c.path("la16.png")
    open(la16, "wb").write(c.blur.png_16(rng.integers(0, 65536, (300, 400, 2), dtype=np.uint16)))

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (20480, 20480))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    writers = [("8-bit PNG", grey, "out.png"), ("16-bit PGM", grey16, "out.pgm"),
               ("16-bit PNG", grey16, "out16.png")]
    if cv2 is not None:  # which reads 16-bit grey with alpha
        writers.append(("16-bit grey with alpha PNG", la16, "outla.png"))
    for name, source, target in writers:
        target = c.path(target)
        r = c.run_args([kernel, source, target], preexec_fn=limited)
        c.one_line(r, 1, os.path.basename(target), f"{name} under a 20 KiB file-size limit")
        c.check(not os.path.exists(target) and not leftovers(c, target),
                f"{name} under the limit: no output, no temporary file: {leftovers(c, target)}")
    target = c.path("kept.png")
    open(target, "wb").write(b"before")
    r = c.run_args([kernel, grey, target], preexec_fn=limited)
    c.check(r.returncode == 1 and open(target, "rb").read() == b"before",
            "a failed write leaves the file it was to replace as it was")
    c.one_line(c.run_args([kernel, grey, "/dev/full"]), 1, "/dev/full", "/dev/full")
    for mask in (0o022, 0o027):
        target = c.path("mode-%o.png" % mask)
        r = c.run_args([kernel, grey, target], preexec_fn=lambda: os.umask(mask))
        mode = os.stat(target).st_mode & 0o777 if r.returncode == 0 else None
        c.check(mode == 0o666 & ~mask, f"umask {mask:03o}: mode {mode and oct(mode)}, as a plain create")
    big = run_picture(c, "big.png", rng.integers(0, 256, (1500, 2000, 3), dtype=np.uint8))
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        target = c.path("signalled.png")
        process = subprocess.Popen([sys.executable, c.script, c.kernel_file(["-maxval", "65535", "61"], "k61.pgm"),
                                    big, target], stderr=subprocess.PIPE)
        time.sleep(0.6)
        process.send_signal(number)
        err = process.communicate()[1].decode()
        ended = process.returncode == 128 + number and err.count("\n") == 1 and not os.path.exists(target)
        finished = process.returncode == 0  # the signal came too late to matter
        c.check((ended or finished) and not leftovers(c, target) and "Traceback" not in err,
                f"signal {number}: status {process.returncode}, output "
                f"{'written' if os.path.exists(target) else 'none'}, no temporary file, {err.strip()}")
        if os.path.exists(target):
            os.remove(target)


def metadata_kept(c):
    """A camera JPEG's ICC profile, EXIF (orientation 6) and 300 dpi go
    to every format that holds them; a JPEG from a JPEG keeps its tables
    and sampling; from a PNG it gets ImageMagick's quality 92 and 4:4:4."""
    from PIL import ImageCms, JpegImagePlugin
    kernel = c.kernel_file(["-maxval", "65535", "-weight", "0.3", "7"], "k7.pgm")
    icc = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    exif = Image.Exif()
    exif[0x0112] = 6
    rng = np.random.default_rng(21)
    photo = Image.fromarray(rng.integers(0, 256, (48, 64, 3), dtype=np.uint8))
    camera = c.path("camera.jpg")
    photo.save(camera, quality=95, subsampling=0, icc_profile=icc, exif=exif.tobytes(), dpi=(300, 300))
    source = Image.open(camera)
    for target, keeps_dpi in [("out.jpg", True), ("out.png", True), ("out.tiff", True), ("out.webp", False)]:
        c.blur.blur_file(c.blur.read_kernel(kernel), camera, c.path(target))
        out = Image.open(c.path(target))
        dpi = out.info.get("dpi")
        ok = out.info.get("icc_profile") == icc and out.getexif().get(0x0112) == 6 and \
            (not keeps_dpi or (dpi and abs(dpi[0] - 300) < 0.01))
        if target.endswith(".jpg"):
            ok = ok and out.quantization == source.quantization and \
                JpegImagePlugin.get_sampling(out) == JpegImagePlugin.get_sampling(source)
        c.check(ok, f"from a camera JPEG to {target}: ICC profile, EXIF orientation 6"
                f"{', 300 dpi' if keeps_dpi else ''}{', its tables and sampling' if target.endswith('.jpg') else ''}")
    png = run_picture(c, "photo.png", np.asarray(photo))
    c.blur.blur_file(c.blur.read_kernel(kernel), png, c.path("from-png.jpg"))
    out = Image.open(c.path("from-png.jpg"))
    reference = c.path("q92.jpg")
    photo.save(reference, quality=92, subsampling=0)
    c.check(out.quantization == Image.open(reference).quantization and
            JpegImagePlugin.get_sampling(out) == 0, "a JPEG from a PNG: quality 92, 4:4:4")
    if cv2 is not None:
        plain = c.path("c16.png")
        cv2.imwrite(plain, rng.integers(0, 65536, (20, 24, 3), dtype=np.uint16))
        tagged = c.path("c16-tagged.png")
        open(tagged, "wb").write(c.blur.with_png_metadata(open(plain, "rb").read(), {
            "icc_profile": icc, "exif": exif.tobytes(), "dpi": (300, 300)}))
        c.blur.blur_file(c.blur.read_kernel(kernel), tagged, c.path("out16.png"))
        out = Image.open(c.path("out16.png"))
        c.check(out.info.get("icc_profile") == icc and out.getexif().get(0x0112) == 6 and
                abs(out.info.get("dpi", (0,))[0] - 300) < 0.01 and file_kind(c.path("out16.png")) == (16, 3),
                "16-bit colour PNG: ICC profile, EXIF and dpi kept, 16 bits")


def depths_and_formats(c):
    """16 bits to a format of 8: scaled as ImageMagick scales, v * 255 /
    65535 rounded, never clipped; 16-bit grey to .pnm and an upper-case
    .PNG kept at 16 bits."""
    kernel = c.blur.read_kernel(c.kernel_file(["-maxval", "65535", "-weight", "0.3", "5"], "k5.pgm"))
    rng = np.random.default_rng(8)
    grey16 = rng.integers(0, 65536, (16, 20), dtype=np.uint16)
    grey16[:, :6] = 65535
    source = c.path("g16.png")
    Image.fromarray(grey16).save(source)
    want = direct_blur(grey16, kernel, 65535, False)
    for target in ("g.jpg", "g.webp"):
        c.blur.blur_file(kernel, source, c.path(target))
        got = np.asarray(Image.open(c.path(target)).convert("L"), dtype=np.float64)
        diff = got - np.rint(want / 257)
        lossy = target.endswith("jpg")
        c.check(np.abs(diff).max() <= (8 if lossy else 1) and abs(diff.mean()) < 0.5,
                f"16-bit grey to {target}: scaled to 8 bits, within {np.abs(diff).max():.0f}"
                f"{' (JPEG loses some)' if lossy else ''}, on average {diff.mean():+.2f}")
    for target, kind in (("g.pnm", (16, 1)), ("G.PNG", (16, 1))):
        c.blur.blur_file(kernel, source, c.path(target))
        ok, how = close(read_back(c.path(target)), want)
        c.check(file_kind(c.path(target)) == kind and ok, f"16-bit grey to {target}: 16 bits, {how}")
    if cv2 is not None:
        la16 = rng.integers(0, 65536, (16, 20, 2), dtype=np.uint16)
        open(c.path("la16.png"), "wb").write(c.blur.png_16(la16))
        c.blur.blur_file(kernel, c.path("la16.png"), c.path("LA.PNG"))
        c.check(file_kind(c.path("LA.PNG")) == (16, 2), "16-bit grey with alpha to an upper-case .PNG")
        rgb16 = rng.integers(0, 65536, (16, 20, 3), dtype=np.uint16)
        cv2.imwrite(c.path("c16.png"), rgb16[..., ::-1])
        c.blur.blur_file(kernel, c.path("c16.png"), c.path("c.jpg"))
        got = np.asarray(Image.open(c.path("c.jpg")), dtype=np.float64)
        worst = np.abs(got - np.rint(direct_blur(rgb16, kernel, 65535, False) / 257)).max()
        c.check(worst <= 24, f"16-bit colour to JPEG: scaled, within {worst:.0f} (JPEG's own loss)")


def with_and_without_opencv(c):
    """The same blur, within a level, whichever library convolves."""
    if cv2 is None:
        print("skip the comparison with OpenCV's route: OpenCV is not installed")
        return
    rng = np.random.default_rng(4)
    kernel = c.blur.read_kernel(c.kernel_file(["-maxval", "65535", "-weight", "0.3", "13.5", "9.5"]))
    for name, pixels, top, alpha in [("8-bit RGBA", rng.integers(0, 256, (40, 50, 4), dtype=np.uint8), 255, True),
                                     ("16-bit grey", rng.integers(0, 65536, (40, 50), dtype=np.uint16), 65535, False)]:
        with_cv = c.blur.blur_pixels(pixels, kernel, top, alpha)
        saved, c.blur.cv2 = c.blur.cv2, None
        try:
            scipy_fft = c.blur.blur_pixels(pixels, kernel, top, alpha)
            hidden = {name: sys.modules.pop(name) for name in list(sys.modules)
                      if name == "scipy" or name.startswith("scipy.")}
            sys.modules["scipy"] = None  # NumPy's FFT alone
            try:
                numpy_fft = c.blur.blur_pixels(pixels, kernel, top, alpha)
            finally:
                del sys.modules["scipy"]
                sys.modules.update(hidden)
        finally:
            c.blur.cv2 = saved
        for route, without in (("SciPy's", scipy_fft), ("NumPy's", numpy_fft)):
            worst = np.abs(with_cv.astype(float) - without).max()
            c.check(worst <= 1, f"{name}: OpenCV's route and {route} FFT within {worst:.0f}")

def main():
    if len(sys.argv) not in (3, 4):
        print("usage: blur_test.py BLUR_PY [EMULATOR] FALLOFF", file=sys.stderr)
        return 2
    if not shutil.which("convert"):
        print("blur_test.py: needs ImageMagick's convert (Debian package imagemagick)",
              file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="falloff-blur-") as folder:
        c = Checks(os.path.abspath(sys.argv[1]), sys.argv[2:], folder)
        for check in (kernel_reading, step_without_overshoot, like_imagemagick,
                      within_a_level_at_65535, pictures_keep_their_kind, large_kernel_read,
                      recipe_lines, alpha_recipe, imagemagick_limits, command_line_and_failures,
                      writes_whole_or_not_at_all, metadata_kept, depths_and_formats,
                      with_and_without_opencv):
            try:
                check(c)
            except (c.blur.BlurError, AssertionError, OSError, ValueError) as e:
                c.check(False, f"{check.__name__}: {type(e).__name__}: {e}")
    print(f"{c.count - len(c.failures)} passed, {len(c.failures)} failed")
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
