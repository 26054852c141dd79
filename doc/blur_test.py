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
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

here = os.path.dirname(os.path.abspath(__file__))
README = os.path.join(here, "..", "README.md")
sys.path.insert(0, os.path.join(here, "..", "bench"))
from numpy_peer import kernel_cells  # noqa: E402

try:
    import cv2
except ImportError:
    cv2 = None


def load(path):
    """blur.py at path, as a module."""
    spec = importlib.util.spec_from_file_location("blur", path)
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
        r = subprocess.run([sys.executable, self.script, kernel, source, target], input=stdin,
                           capture_output=True)
        return r.returncode, r.stderr.decode(errors="replace")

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
        return cv2.imread(path, cv2.IMREAD_UNCHANGED)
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
    ]
    if cv2 is None:
        print("skip 16-bit colour and 16-bit grey with alpha: OpenCV (python3-opencv) is not installed")
        return cases, indexes
    bgr16 = rgb16[..., ::-1]
    return cases + [
        ("16-bit RGB PNG", "c16.png", lambda path: cv2.imwrite(path, bgr16), bgr16, 65535, False, (16, 3)),
        ("16-bit RGB TIFF", "c16.tiff", lambda path: cv2.imwrite(path, bgr16), bgr16, 65535, False, (16, 3)),
        ("16-bit RGB PPM", "c16.ppm", lambda path: open(path, "wb").write(pgm16(b"P6", rgb16)),
         bgr16, 65535, False, (16, 3)),
        ("16-bit grey with alpha", "la16.png", lambda path: c.blur.write_png_16(path, la16),
         la16, 65535, True, (16, 2)),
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


def readme_block(name):
    """The code of the README's block marked <!-- recipe: name -->."""
    text = open(README).read()
    match = re.search(r"<!-- recipe: %s -->\n```python\n(.*?)```" % re.escape(name), text, re.S)
    if not match:
        raise AssertionError(f"README.md has no recipe {name}")
    return match.group(1)


def readme_lines(c):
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
            exec(readme_block("numpy-read"), scope)
        finally:
            os.chdir(cwd)
        want = c.blur.read_kernel(c.path("kernel.pgm"))
        c.check(np.allclose(scope["kernel"], want, rtol=1e-12, atol=0),
                f"README's NumPy lines read falloff {' '.join(args)} as blur.py does")
        if "-raw" in args:
            continue
        blurred = c.blur.convolve(picture, want)
        for name in ("scipy", "opencv"):
            if name == "opencv" and cv2 is None:
                print("skip the README's OpenCV line: OpenCV (python3-opencv) is not installed")
                continue
            scope.update(picture=picture)
            exec(readme_block(name), scope)
            worst = np.abs(scope["blurred"] - blurred).max()
            c.check(worst <= 1, f"README's {name} line on falloff {' '.join(args)}: within "
                    f"{worst:.2g} of blur.py")


def argument_length(c, maxval, weight, size):
    """The length of the ImageMagick recipe's kernel argument, with its NUL."""
    text = subprocess.run(c.falloff + ["-maxval", maxval, "-weight", weight, str(size)],
                          check=True, capture_output=True).stdout.split(b"\n", 3)
    zero = int(text[2]) // 2
    cells = text[3].split()
    return len(text[1].replace(b" ", b"x") + b":" + b"".join(b" %d" % (int(g) - zero) for g in cells)) + 1


def imagemagick_limits(c):
    text = open(README).read().split("<!-- imagemagick-limits -->\n", 1)[1]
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
                    f"README's ImageMagick table, maxval {maxval}, weight {weight}: every size "
                    f"up to {n} fits one argument, {n + 1} takes {longer} bytes and is refused")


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
                      readme_lines, imagemagick_limits):
            try:
                check(c)
            except (c.blur.BlurError, AssertionError, OSError, ValueError) as e:
                c.check(False, f"{check.__name__}: {type(e).__name__}: {e}")
    print(f"{c.count - len(c.failures)} passed, {len(c.failures)} failed")
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
