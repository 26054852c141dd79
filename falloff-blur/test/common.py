"""What the cases of falloff-blur's test share: the commands under test,
running them, reading their outputs back, the folder each class of cases
works in, and the checks every case makes of a run."""
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
BLUR_DIR = os.path.dirname(HERE)
ROOT = os.path.dirname(BLUR_DIR)
sys.path.insert(0, BLUR_DIR)
sys.path.insert(0, os.path.join(ROOT, "tests"))
import fixtures as fx  # noqa: E402
from kernel_model import kernel_cells  # noqa: E402,F401 (the cases take it from here)

BLUR = FALLOFF = None  # the commands under test, from the command line
SANITIZED = False  # falloff-blur was built with AddressSanitizer
TEMPORARY_PREFIX = ".falloff-blur-"


def falloff(*args):
    return subprocess.run([FALLOFF] + [str(a) for a in args], check=True, capture_output=True).stdout


def blur(*args, stdin=None, preexec=None, timeout=120, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
         program=None, **options):
    """falloff-blur (or program) run on args: the finished process."""
    return subprocess.run([program or BLUR] + [str(a) for a in args], input=stdin, stdout=stdout,
                          stderr=stderr, preexec_fn=preexec, timeout=timeout, **options)


def stoppable():
    """A child's set-up for a run a case stops by a signal: SIGINT, SIGTERM
    and SIGHUP at their defaults, whatever the test was started with (under
    nohup, SIGHUP comes ignored, and a run keeps what it was given)."""
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)


def address_limit(limit):
    """A child's set-up that limits its address space, or None where
    falloff-blur was built with AddressSanitizer, whose shadow memory alone
    needs more: there the run goes on without it, saying so."""
    if SANITIZED:
        print("address-space limit left out: AddressSanitizer", file=sys.stderr)
        return None
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def as_nobody(uid=65534):
    """A child's set-up that drops root for the user nobody (or the user of
    uid, where a case needs a user no other process has), and with it the
    preload of a faketime wrapper, from the environment the child is run
    with (the one it inherits: no call passes env). The wrapper's clock
    state is its user's alone (mode 0600): as nobody, libfaketime makes its
    own under the process ID, which only its destructor removes, and a run
    ends by _exit; where an earlier process of that ID left some, it exits
    from its constructor, before falloff-blur can say why."""
    os.setgroups([])
    os.setgid(65534)
    os.setuid(uid)
    preloads = os.environ.get("LD_PRELOAD", "").replace(":", " ").split()
    kept = [p for p in preloads if not os.path.basename(p).startswith("libfaketime")]
    if kept != preloads:
        os.environ["LD_PRELOAD"] = " ".join(kept)
    os.environ.pop("FAKETIME_SHARED", None)


def opened(path):
    """A picture file read whole by Pillow, its file closed."""
    with Image.open(path) as picture:
        picture.load()
    return picture


def read_back(path):
    """The samples of an output file: PNG, TIFF and PNM by the test's own
    readers, anything else by Pillow."""
    data = fx.read_file(path)
    if data[:8] == fx.PNG_SIGNATURE:
        return fx.read_png(data)[0]
    if data[:4] in (b"II*\0", b"MM\0*"):
        return fx.read_tiff(data)
    if data[:2] in (b"P5", b"P6"):
        return fx.read_pnm(data)[0]
    return np.asarray(opened(path))


def kind_of(path):
    """(bits a sample, bands) of a PNG, TIFF or PNM output."""
    data = fx.read_file(path)
    if data[:8] == fx.PNG_SIGNATURE:
        samples, bits, _ = fx.read_png(data)
        return bits, 1 if samples.ndim == 2 else samples.shape[2]
    if data[:4] in (b"II*\0", b"MM\0*"):
        tags = fx.tiff_tags(data)
        return tags[258][0], tags.get(277, [1])[0]
    samples, maxval = fx.read_pnm(data)
    return 16 if maxval > 255 else 8, 1 if samples.ndim == 2 else samples.shape[2]


class Case(fx.FolderCase):
    """A folder of the class's own, and the checks every case makes."""

    def write(self, name, data):
        return fx.write_file(self.path(name), data)

    def kernel(self, *args, name=None):
        return self.write(name or "k_" + "_".join(str(a) for a in args) + ".pgm", falloff(*args))

    def picture(self, name, pixels, mode=None, **options):
        path = self.path(name)
        Image.fromarray(pixels, mode).save(path, **options)
        return path

    def leftovers(self, folder=None):
        return [f for f in os.listdir(folder or self.folder) if f.startswith(TEMPORARY_PREFIX)]

    def assert_written(self, r, what):
        self.assertEqual((r.returncode, r.stderr.decode(errors="replace")), (0, ""), what)

    def assert_refused(self, r, what, *words, status=1):
        """A failure as every failure ends: the status, one line on standard
        error starting with the program's name, holding each of words."""
        err = r.stderr.decode(errors="replace")
        self.assertEqual(r.returncode, status, f"{what}: {err!r}")
        self.assertEqual(err.count("\n"), 1, f"{what}: not one line: {err!r}")
        self.assertTrue(err.startswith("falloff-blur: ") or err.startswith("usage: falloff-blur "),
                        f"{what}: {err!r}")
        for word in words:
            self.assertIn(word, err, what)


# A small picture of each kind, the samples falloff-blur must read from it,
# and how its output must come out.
def kinds(rng):
    grey = rng.integers(0, 256, (20, 30), dtype=np.uint8)
    grey[:, :10] = 255  # for the clamping of a kernel with negative cells
    grey[:, 10:13] = 0
    rgb = rng.integers(0, 256, (20, 30, 3), dtype=np.uint8)
    rgb[..., 1] = 255 - rgb[..., 0]  # each channel its own
    rgba = np.dstack([rgb, rng.choice([0, 60, 255], (20, 30)).astype(np.uint8)])
    palette = Image.fromarray(rgb).quantize(16)
    keyed = palette.copy()
    keyed.info["transparency"] = 3
    bits = rng.integers(0, 2, (20, 30), dtype=np.uint8).astype(bool)
    grey16 = rng.integers(0, 65536, (20, 30), dtype=np.uint16)
    rgb16 = rng.integers(0, 65536, (20, 30, 3), dtype=np.uint16)
    la16 = np.dstack([grey16, rng.choice([0, 30000, 65535], (20, 30)).astype(np.uint16)])
    rgba16 = np.dstack([rgb16, rng.choice([0, 700, 30000, 65535], (20, 30)).astype(np.uint16)])
    grey_key = np.dstack([grey, np.where(grey == grey[0, 20], 0, 255).astype(np.uint8)])
    rgb_key = np.dstack([rgb, np.where((rgb == rgb[3, 4]).all(axis=2), 0, 255).astype(np.uint8)])

    def pil(image, **options):
        def save(path):
            image.save(path, **options)
        return save

    def data(maker, *args, **options):
        def save(path):
            fx.write_file(path, maker(*args, **options))
        return save
    return [  # name, file, writer, samples read, top, alpha, (bits, bands) out
        ("8-bit grey", "grey.png", data(fx.png, grey), grey, 255, False, (8, 1)),
        ("bilevel, as 8-bit grey", "bits.png", pil(Image.fromarray(bits)),
         bits.astype(np.uint8) * 255, 255, False, (8, 1)),
        ("grey with alpha", "la.png", data(fx.png, rgba[..., [0, 3]]), rgba[..., [0, 3]], 255, True, (8, 2)),
        ("RGB", "rgb.png", data(fx.png, rgb), rgb, 255, False, (8, 3)),
        ("RGBA", "rgba.png", data(fx.png, rgba), rgba, 255, True, (8, 4)),
        ("palette, as RGB", "p.png", pil(palette), np.asarray(palette.convert("RGB")), 255, False, (8, 3)),
        ("palette with transparency, as RGBA", "pt.png", pil(keyed, transparency=3),
         np.asarray(keyed.convert("RGBA")), 255, True, (8, 4)),
        ("16-bit grey PNG", "g16.png", data(fx.png, grey16), grey16, 65535, False, (16, 1)),
        ("16-bit grey TIFF", "g16.tiff", data(fx.tiff, grey16), grey16, 65535, False, (16, 1)),
        ("16-bit grey PGM", "g16.pgm", data(fx.pnm, grey16), grey16, 65535, False, (16, 1)),
        ("8-bit grey TIFF", "g8.tiff", data(fx.tiff, grey), grey, 255, False, (8, 1)),
        ("8-bit RGB TIFF", "c8.tiff", data(fx.tiff, rgb, compression=8), rgb, 255, False, (8, 3)),
        ("8-bit grey PGM", "g8.pgm", data(fx.pnm, grey), grey, 255, False, (8, 1)),
        ("8-bit RGB PPM", "c8.ppm", data(fx.pnm, rgb), rgb, 255, False, (8, 3)),
        ("plain 8-bit PGM", "p8.pgm", data(fx.pnm, grey, plain=True), grey, 255, False, (8, 1)),
        ("grey with a colour key, as grey with alpha", "gt.png",
         pil(Image.fromarray(grey), transparency=int(grey[0, 20])), grey_key, 255, True, (8, 2)),
        ("RGB with a colour key, as RGBA", "ct.png",
         pil(Image.fromarray(rgb), transparency=tuple(int(v) for v in rgb[3, 4])), rgb_key, 255, True, (8, 4)),
        ("16-bit RGB PNG", "c16.png", data(fx.png, rgb16), rgb16, 65535, False, (16, 3)),
        ("16-bit RGB TIFF", "c16.tiff", data(fx.tiff, rgb16), rgb16, 65535, False, (16, 3)),
        ("16-bit RGB PPM", "c16.ppm", data(fx.pnm, rgb16), rgb16, 65535, False, (16, 3)),
        ("16-bit grey with alpha", "la16.png", data(fx.png, la16), la16, 65535, True, (16, 2)),
        ("16-bit grey with alpha TIFF", "la16.tiff", data(fx.tiff, la16), la16, 65535, True, (16, 2)),
        ("16-bit RGBA PNG", "c16a.png", data(fx.png, rgba16), rgba16, 65535, True, (16, 4)),
    ]


def seen(got, want, top, alpha):
    """got and want where the exact alpha is at least a sixteenth of full
    (colour under less alpha is held less tightly), alpha everywhere."""
    if not alpha:
        return got, want
    visible = want[..., -1] >= top / 16
    return np.concatenate([got[visible].ravel(), got[..., -1].ravel()]), \
        np.concatenate([want[visible].ravel(), want[..., -1].ravel()])



def jpeg_with_segment(jpeg, marker, payload):
    """A JPEG with a segment of its own put in right after its SOI."""
    return jpeg[:2] + bytes([0xff, marker]) + (len(payload) + 2).to_bytes(2, "big") + payload + jpeg[2:]


def identify(path, what):
    return subprocess.run(["identify", "-format", what, path], check=True, capture_output=True,
                          text=True).stdout


def smooth(rng, rows, columns, bands=3):
    """A photograph-like picture: coarse noise, enlarged, a little grain."""
    coarse = rng.integers(0, 256, (rows // 8 + 1, columns // 8 + 1, bands)).astype(np.float64)
    picture = np.kron(coarse, np.ones((8, 8, 1)))[:rows, :columns]
    picture += rng.normal(0, 4, picture.shape)
    picture = np.clip(picture, 0, 255).astype(np.uint8)
    return picture[..., 0] if bands == 1 else picture


def rms_radius(kernel):
    """The RMS distance of a kernel's weight from its centre, in cells."""
    rows, columns = kernel.shape
    y, x = np.mgrid[0:rows, 0:columns]
    squares = (x - (columns - 1) / 2) ** 2 + (y - (rows - 1) / 2) ** 2
    return float(np.sqrt((kernel * squares).sum() / kernel.sum()))


def reach_rows(text):
    """The rows of a reach table: (size, [(weight, figure at 65535, figure at 255)])."""
    lines = text.splitlines()
    head = [word for word in lines[0].replace("\\-", "-").split("\t")][1:]
    weights = [h.split()[-1] for h in head]
    rows = []
    for line in lines[1:]:
        cells = line.split("\t")
        figures = []
        for weight, cell in zip(weights, cells[1:]):
            parts = [float(p) for p in cell.split("/")]
            figures.append((weight, parts[0], parts[-1]))
        rows.append((int(cells[0]), figures))
    return rows


def exif_directories(exif):
    """The directories of EXIF data (with or without its "Exif\\0\\0"):
    {"IFD0": {tag: (type, count, value bytes)}, "Exif": ..., "IFD1": ...},
    each present only where the data holds it."""
    if exif.startswith(b"Exif\0\0"):
        exif = exif[6:]
    order = "<" if exif[:2] == b"II" else ">"
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8}

    def directory(at):
        count, = struct.unpack(order + "H", exif[at:at + 2])
        entries = {}
        for i in range(count):
            tag, kind, n, value = struct.unpack(order + "HHI4s", exif[at + 2 + 12 * i:at + 14 + 12 * i])
            size = sizes.get(kind, 1) * n
            where = struct.unpack(order + "I", value)[0] if size > 4 else None
            entries[tag] = (kind, n, exif[where:where + size] if where is not None else value[:size])
        following, = struct.unpack(order + "I", exif[at + 2 + 12 * count:at + 6 + 12 * count])
        return entries, following
    found = {}
    found["IFD0"], following = directory(struct.unpack(order + "I", exif[4:8])[0])
    if 0x8769 in found["IFD0"]:
        found["Exif"] = directory(struct.unpack(order + "I", found["IFD0"][0x8769][2])[0])[0]
    if following:
        found["IFD1"] = directory(following)[0]
    return found


def tool(case, name, package):
    """The path of a command a case makes its files with (cjpeg, djpeg,
    tiffcp), or the case failed naming the Debian package that has it."""
    path = shutil.which(name)
    if not path:
        case.fail(f"needs {name} (Debian package {package})")
    return path


# What -edge is called, and what numpy.pad (and so fx.exact_blur) calls it.
EDGE_MODES = [("extend", "edge"), ("mirror", "symmetric"), ("wrap", "wrap")]


def rounded_from(got, unrounded, top, alpha=False):
    """(ok, account): got is the float64 model unrounded, held within
    0..top, and rounded, but for float32's own error (two millionths of top
    and a thousandth of a level, where the model is a hair from a half
    level); with
    alpha, colour where the model's alpha is at least a sixteenth of full
    (less alpha holds colour less tightly), alpha everywhere."""
    got = np.asarray(got, dtype=np.float64)
    want = np.clip(np.asarray(unrounded, dtype=np.float64), 0, top)
    if got.shape != want.shape:
        return False, f"shape {got.shape}, not {want.shape}"
    got, want = seen(got, want, top, alpha)
    worst = float(np.abs(got - want).max())
    return worst <= 0.5 + top * 2e-6 + 1e-3, f"off the model by up to {worst:.4f} of a level"


def close_floats(got, want, alpha=False, tolerance=1e-5):
    """(ok, account): float samples within tolerance of the model, relative
    to the sample (or to 1 where the sample is smaller); with alpha,
    colour where the model's alpha is at least a sixteenth, alpha
    everywhere."""
    got, want = np.asarray(got, dtype=np.float64), np.asarray(want, dtype=np.float64)
    if got.shape != want.shape:
        return False, f"shape {got.shape}, not {want.shape}"
    got, want = seen(got, want, 1.0, alpha)
    off = np.abs(got - want) / np.maximum(np.abs(want), 1.0)
    return bool(off.max() <= tolerance), f"off by up to {off.max():.2e} relative"


def magick_kernel(kernel_path):
    """ImageMagick's -morphology Convolve argument for a plain PGM kernel:
    "WxH:" and each level less the zero level, as the recipes make it."""
    words = fx.read_file(kernel_path).split()
    assert words[0] == b"P2", f"{kernel_path}: not a plain PGM"
    columns, rows, maxval = (int(w) for w in words[1:4])
    return f"{columns}x{rows}:" + " ".join(str(int(w) - maxval // 2) for w in words[4:])


def run_tool(case, command, package, *args, **options):
    """A tool's run (the case failed naming the Debian package where the
    command is missing, or where it fails): the finished process."""
    r = subprocess.run([tool(case, command, package)] + [str(a) for a in args], capture_output=True,
                       **options)
    if r.returncode != 0:
        case.fail(f"{command} {' '.join(str(a) for a in args)}: {r.stderr.decode(errors='replace')}")
    return r
