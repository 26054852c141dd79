#!/usr/bin/env python3
"""falloff-blur: blurs a picture through a falloff kernel, as ImageMagick's
-morphology Convolve does, and writes the same kind of picture back.

usage: falloff-blur [-format NAME] KERNEL INPUT OUTPUT
       falloff -maxval 65535 31 | falloff-blur - in.jpg out.jpg

KERNEL is falloff's PGM image, plain (P2) or binary (P5, falloff -raw), at
any maximum grey value n; a level g reads back as g - n // 2 (the zero
level), and the kernel is normalised to sum 1. "-" as KERNEL or INPUT reads
standard input (not both); "-" as OUTPUT writes standard output, as PNG
unless -format names another format. -format NAME (png, jpeg, tiff, webp,
gif, pgm, ppm, pnm) also picks the format of a file whose name says none.

The picture keeps its kind where the output format can hold it: 8 or 16
bits, grey or colour, alpha (a PNG colour key becomes alpha), its ICC
profile, EXIF data and resolution; a JPEG from a JPEG keeps its
quantisation tables and chroma sampling. Colour is weighted by alpha, as
ImageMagick does: each colour sample is sum(k * a * c) / sum(k * a), alpha
is sum(k * a), and where sum(k * a) is 0 the pixel is transparent black.
Edges are extended, samples rounded and kept within range. OpenCV
(python3-opencv) convolves fastest and reads and writes 16-bit colour;
without it SciPy's or NumPy's FFT does the work. The output file is written
whole or not at all. The manual page, falloff-blur(1), says what each
format keeps.
"""
import io
import os
import signal
import struct
import sys
import warnings
import zlib

PROGRAM = "falloff-blur"
USAGE = f"usage: {PROGRAM} [-format NAME] KERNEL INPUT OUTPUT"


partial = None  # the temporary file being written, if any


def interrupted(number, frame):
    """SIGINT, SIGTERM or SIGHUP: the run ends at once, leaving nothing."""
    if partial:
        try:
            os.unlink(partial)
        except OSError:
            pass
    os.write(2, f"{PROGRAM}: stopped by signal {number}; nothing written\n".encode())
    os._exit(128 + number)


for _number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):  # before the slow imports
    signal.signal(_number, interrupted)

try:
    import numpy as np
    from PIL import Image, JpegImagePlugin
except ImportError as missing:
    sys.exit(f"{PROGRAM}: {sys.executable} cannot import {missing.name}: it needs NumPy and "
             "Pillow (Debian packages python3-numpy and python3-pil)")
cv2 = False  # OpenCV, imported on first use (a failed run does not wait for it); None: absent


def opencv():
    """The cv2 module, or None where OpenCV is not installed."""
    global cv2
    if cv2 is False:
        try:
            import cv2 as module
        except ImportError:
            module = None
        cv2 = module
    return cv2


class BlurError(Exception):
    """A reason to stop, said in one line."""


# The formats an output can be written in: whether each holds 16 bits a
# sample, alpha, and colour. JPEG leaves alpha out, as ImageMagick does;
# WebP and PPM hold grey as colour.
FORMATS = {
    "png": (True, True, True),
    "tiff": (True, True, True),
    "jpeg": (False, True, True),
    "webp": (False, True, True),
    "gif": (False, False, False),
    "pgm": (True, False, False),
    "ppm": (True, False, True),
    "pnm": (True, False, True),
}
EXTENSIONS = {".png": "png", ".tif": "tiff", ".tiff": "tiff", ".jpg": "jpeg", ".jpeg": "jpeg",
              ".webp": "webp", ".gif": "gif", ".pgm": "pgm", ".ppm": "ppm", ".pnm": "pnm"}
ALIASES = {"jpg": "jpeg", "tif": "tiff"}
CV2_READS = ("PNG", "JPEG")  # what OpenCV decodes as Pillow does, only faster


def header_words(data, count, what):
    """The first count words of a PGM header in data (comments skipped),
    and the offset just after the last one."""
    words, at = [], 0
    while len(words) < count:
        while at < len(data) and data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.find(b"\n", at) + 1 or len(data)
            continue
        start = at
        while at < len(data) and not data[at:at + 1].isspace():
            at += 1
        if start == at:
            raise BlurError(f"{what}: not a PGM image (its header ends early)")
        words.append(data[start:at])
    return words, at


def read_input(path, what):
    """All the bytes of a file, or of standard input for "-"."""
    if path != "-":
        with open(path, "rb") as f:
            return f.read()
    if sys.stdin is None:
        raise BlurError(f"{what}: standard input is closed")
    try:
        return sys.stdin.buffer.read()
    except (OSError, ValueError) as e:
        raise BlurError(f"{what}: cannot read standard input ({e})") from None


def read_pgm(path):
    """The grey levels of a PGM file ("-": standard input; P2 or P5, any
    maximum grey value) as rows of whole numbers, and its maximum grey value."""
    what = "standard input" if path == "-" else path
    data = read_input(path, what)
    words, at = header_words(data[:1 << 16], 4, what)
    magic = words[0]
    try:
        columns, rows, maxval = (int(w) for w in words[1:])
    except ValueError:
        raise BlurError(f"{what}: not a PGM image (its header is not three numbers)") from None
    if magic not in (b"P2", b"P5") or columns < 1 or rows < 1 or not 1 <= maxval <= 65535:
        raise BlurError(f"{what}: not a PGM image (magic {magic!r}, {columns} x {rows}, "
                        f"maxval {maxval})")
    if magic == b"P2":
        if len(data) > at and not data[-1:].isspace():
            raise BlurError(f"{what}: truncated: its last level is not ended by white space")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # a word that is no number ends the levels early
            levels = np.fromstring(np.frombuffer(data, dtype=np.uint8)[at:], dtype=np.int32, sep=" ")
        count = levels.size
        if count and levels.min() < 0:
            raise BlurError(f"{what}: a negative grey level ({levels.min()})")
    else:
        dtype = np.dtype(">u2" if maxval > 255 else "u1")
        raster = np.frombuffer(memoryview(data)[at + 1:], dtype=np.uint8)  # one white-space byte ends the header
        count = raster.size / dtype.itemsize
        if count == columns * rows:
            levels = raster.view(dtype)
    if count != columns * rows:
        raise BlurError(f"{what}: {count:g} grey levels for {columns} x {rows} cells")
    if levels.max() > maxval:
        raise BlurError(f"{what}: a grey level above the maximum grey value {maxval}")
    return levels.reshape(rows, columns), maxval


def read_kernel(path):
    """The kernel of a falloff image: levels less the zero level n // 2,
    normalised to sum 1."""
    levels, maxval = read_pgm(path)
    kernel = np.subtract(levels, maxval // 2, dtype=np.float64)  # one array: first touches are dear
    del levels
    total = kernel.sum()
    if total == 0:
        raise BlurError(f"{'standard input' if path == '-' else path}: the kernel reads back as "
                        f"zero (its levels sum to the zero level {maxval // 2} a cell): nothing "
                        "to blur with")
    kernel /= total
    return kernel


def origin(shape):
    """The kernel cell that lands on the output pixel: the middle one, and
    of two middle ones the upper or left, as ImageMagick puts it."""
    return (shape[0] - 1) // 2, (shape[1] - 1) // 2


def fast_length(n):
    """The least 2-3-5-smooth number from n on: an FFT size NumPy is quick at."""
    best = 1 << max(0, (n - 1).bit_length())
    five = 1
    while five < best:
        three = five
        while three < best:
            size = three << max(0, (-(-n // three) - 1).bit_length())
            best = min(best, size)
            three *= 3
        five *= 5
    return best


def convolve(picture, kernel, out=None):
    """Same-size convolution of a 2-D picture, edges extended, in the
    kernel's floating-point type: each
    output pixel is the sum of kernel[i, j] * picture[y + oy - i, x + ox - j],
    with (oy, ox) the kernel's origin. OpenCV's filter2D where it is
    installed (a correlation with the flipped kernel, by DFT from 11 x 11
    cells on), else an FFT of the edge-extended picture (SciPy's, or NumPy's
    at sizes it is quick at), of which the part that wraps round is cut off.
    Into out, where it is given, as OpenCV can."""
    cv2 = opencv()
    kh, kw = kernel.shape
    oy, ox = origin(kernel.shape)
    if cv2 is not None:  # samples of any depth in, the kernel's floats out
        depth = cv2.CV_32F if kernel.dtype == np.float32 else cv2.CV_64F
        return cv2.filter2D(picture, depth, np.ascontiguousarray(kernel[::-1, ::-1]), dst=out,
                            anchor=(kw - 1 - ox, kh - 1 - oy), borderType=cv2.BORDER_REPLICATE)
    picture = picture.astype(kernel.dtype, copy=False)
    padded = np.pad(picture, ((kh - 1 - oy, oy), (kw - 1 - ox, ox)), mode="edge")
    try:
        from scipy import fft as scipy_fft, signal as scipy_signal
    except ImportError:
        shape = (fast_length(padded.shape[0]), fast_length(padded.shape[1]))
        spectrum = np.fft.rfft2(padded, shape) * np.fft.rfft2(kernel, shape)
        full = np.fft.irfft2(spectrum, shape)
        return full[kh - 1:padded.shape[0], kw - 1:padded.shape[1]]
    with scipy_fft.set_workers(os.cpu_count() or 1):  # at sizes its FFT is quick at
        return scipy_signal.fftconvolve(padded, kernel.astype(picture.dtype), mode="valid")


def single_precision():
    """Whether convolve works in float32: OpenCV's and SciPy's do, NumPy's
    FFT has float64 only."""
    cv2 = opencv()
    if cv2 is not None:
        return True
    try:
        import scipy.fft  # noqa: F401
    except ImportError:
        return False
    return True


def blur_pixels(pixels, kernel, top, alpha, out_top=None):
    """An (H, W) or (H, W, C) array of samples in 0..top blurred, rounded
    and kept within 0..top, one channel at a time. With alpha, the last
    channel is alpha, and the others are weighted by it. out_top 255 for
    a top of 65535 scales the result to 8 bits, v * 255 / 65535 rounded."""
    cv2 = opencv()
    out_top = out_top or top
    planes = pixels[..., None] if pixels.ndim == 2 else pixels
    out = np.empty(planes.shape, dtype=np.uint8 if out_top == 255 else np.uint16)
    work = np.float32 if single_precision() else np.float64  # within a level either way
    kernel = kernel.astype(work)
    # Two planes, used again for every channel: a new array's first touch
    # of its pages costs about what the arithmetic does.
    plane, blurred = np.empty(planes.shape[:2], work), np.empty(planes.shape[:2], work)

    def put(channel, values):
        if out_top != top:
            values *= out_top / top
        np.clip(values, 0, out_top, out=values)
        out[..., channel] = np.rint(values, out=values)

    colours = planes.shape[-1] - 1 if alpha else planes.shape[-1]
    if alpha:
        weight = planes[..., -1] / np.array(top, dtype=work)
        coverage = convolve(weight, kernel)
        # Where no opaque sample reaches (the sum is 0 but for rounding),
        # ImageMagick gives transparent black.
        hidden = np.abs(coverage) <= 1e-6
        safe = np.where(hidden, 1, coverage)
        for c in range(colours):
            np.multiply(planes[..., c], weight, out=plane)
            result = convolve(plane, kernel, blurred)  # blurred itself where OpenCV convolves
            result /= safe
            result[hidden] = 0
            put(c, result)
        coverage[hidden] = 0
        coverage *= top
        put(colours, coverage)
    else:  # OpenCV takes the samples as they are, in a copy of a quarter of the floats' size
        samples = np.empty(planes.shape[:2], pixels.dtype if cv2 is not None else work)
        for c in range(colours):
            np.copyto(samples, planes[..., c])
            put(c, convolve(samples, kernel, blurred))
    return out[..., 0] if pixels.ndim == 2 else out


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_16(pixels):
    """A 16-bit PNG of an (H, W) or (H, W, C) array, C 1 to 4, for what
    Pillow cannot write (16-bit grey with alpha and colour) without OpenCV."""
    planes = pixels[..., None] if pixels.ndim == 2 else pixels
    rows, columns, channels = planes.shape
    raw = np.zeros((rows, 1 + columns * channels * 2), dtype=np.uint8)  # filter 0 a row
    raw[:, 1:] = np.ascontiguousarray(planes, dtype=">u2").view(np.uint8).reshape(rows, -1)
    kind = {1: 0, 2: 4, 3: 2, 4: 6}[channels]
    return (b"\x89PNG\r\n\x1a\n" +
            png_chunk(b"IHDR", struct.pack(">IIBBBBB", columns, rows, 16, kind, 0, 0, 0)) +
            png_chunk(b"IDAT", zlib.compress(raw.tobytes(), 6)) + png_chunk(b"IEND", b""))


def with_png_metadata(png, meta):
    """A PNG with the ICC profile (iCCP), EXIF data (eXIf) and resolution
    (pHYs) of meta put in after its header chunk, in place of any it had."""
    if not meta:
        return png
    chunks, at = [], 8
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        chunks.append((kind, png[at:at + 12 + length]))
        at += 12 + length
    extra = []
    if meta.get("icc_profile"):
        extra.append(png_chunk(b"iCCP", b"ICC profile\0\0" + zlib.compress(meta["icc_profile"])))
    if meta.get("exif"):
        exif = meta["exif"]
        extra.append(png_chunk(b"eXIf", exif[6:] if exif.startswith(b"Exif\0\0") else exif))
    if meta.get("dpi"):
        per_metre = [round(d / 0.0254) for d in meta["dpi"]]
        extra.append(png_chunk(b"pHYs", struct.pack(">IIB", per_metre[0], per_metre[1], 1)))
    kept = [c for k, c in chunks if k not in (b"iCCP", b"eXIf", b"pHYs", b"sRGB")]
    return png[:8] + kept[0] + b"".join(extra) + b"".join(kept[1:])


def netpbm(pixels, top, colour):
    """A binary PGM (P5) or PPM (P6) of the samples; grey as colour for a PPM."""
    if colour and pixels.ndim == 2:
        pixels = np.repeat(pixels[..., None], 3, axis=2)
    rows, columns = pixels.shape[:2]
    header = b"%s\n%d %d\n%d\n" % (b"P6" if pixels.ndim == 3 else b"P5", columns, rows, top)
    return header + pixels.astype(">u2" if top > 255 else "u1").tobytes()


def sixteen_bits(data, picture):
    """Whether the picture holds more than 8 bits a sample (PNG, TIFF, PGM,
    PPM), however Pillow opened it."""
    if picture.format == "PNG":
        return data[24] == 16
    if picture.format == "TIFF":
        bits = picture.tag_v2.get(258, (8,))
        return max(bits if isinstance(bits, tuple) else (bits,)) > 8
    if picture.format == "PPM":
        words, _ = header_words(data[:4096], 4, "picture")
        return words[0] in (b"P2", b"P3", b"P5", b"P6") and int(words[3]) > 255
    return False


def read_picture(path):
    """The picture at path ("-": standard input): (samples as an (H, W) or
    (H, W, C) array in grey, grey-alpha, RGB or RGBA order, their top 255
    or 65535, whether the last channel is alpha, the metadata to keep, and
    what a JPEG written from it keeps)."""
    cv2 = opencv()
    what = "standard input" if path == "-" else path
    data = read_input(path, what)
    try:
        picture = Image.open(io.BytesIO(data))
    except (OSError, ValueError, Image.DecompressionBombError) as e:
        raise BlurError(f"{what}: not a picture this program reads ({e})") from None
    meta = {key: picture.info[key] for key in ("icc_profile", "exif", "dpi") if picture.info.get(key)}
    source = {"format": picture.format}
    if picture.format == "JPEG":  # what a JPEG written from it keeps
        source["jpeg"] = {"qtables": picture.quantization,
                          "subsampling": JpegImagePlugin.get_sampling(picture)}
    mode = picture.mode
    if mode == "F" or mode.startswith("I;32") or mode == "I" and not sixteen_bits(data, picture):
        raise BlurError(f"{what}: its samples are 32-bit ({mode}); only 8- and 16-bit "
                        "pictures are blurred")
    if mode not in ("I;16", "I;16B", "I;16L", "I") and sixteen_bits(data, picture):
        if cv2 is None:
            raise BlurError(f"{what}: 16-bit colour and 16-bit grey with alpha need OpenCV "
                            "(Debian package python3-opencv); Pillow holds 8 bits a channel")
        pixels = cv2.imdecode(np.frombuffer(data, dtype=np.uint8), cv2.IMREAD_UNCHANGED)
        if pixels is None or pixels.dtype != np.uint16 or pixels.ndim != 3:
            raise BlurError(f"{what}: OpenCV cannot read it as 16-bit colour")
        grey_alpha = picture.format == "PNG" and data[25] == 4  # OpenCV gives it as BGRA
        pixels = pixels[..., [0, 3]] if grey_alpha else pixels[..., [2, 1, 0, 3][:pixels.shape[2]]]
        return pixels, 65535, pixels.shape[2] in (2, 4), meta, source
    if mode in ("I;16", "I;16B", "I;16L", "I"):
        return np.asarray(picture).astype(np.uint16), 65535, False, meta, source
    if mode == "1":
        mode = "L"
    elif mode in ("P", "PA"):
        mode = "RGBA" if mode == "PA" or "transparency" in picture.info else "RGB"
    elif mode in ("L", "RGB") and "transparency" in picture.info:
        mode += "A"  # a colour key
    elif mode not in ("L", "LA", "RGB", "RGBA"):
        raise BlurError(f"{what}: pictures of mode {mode} are not supported")
    if cv2 is not None and mode == picture.mode and mode != "LA" and picture.format in CV2_READS:
        # OpenCV decodes faster; as it is stored, not turned by the EXIF orientation
        pixels = cv2.imdecode(np.frombuffer(data, dtype=np.uint8), cv2.IMREAD_UNCHANGED)
        if pixels is not None and pixels.dtype == np.uint8 and pixels.ndim == (2 if mode == "L" else 3) \
                and (pixels.ndim == 2 or pixels.shape[2] == len(mode)):
            picture.close()
            if pixels.ndim == 3:  # BGR(A): a view where it can be
                pixels = pixels[..., ::-1] if mode == "RGB" else pixels[..., [2, 1, 0, 3]]
            return pixels, 255, mode == "RGBA", meta, source
    pixels = np.array(picture if mode == picture.mode else picture.convert(mode))
    picture.close()
    return pixels, 255, mode in ("LA", "RGBA"), meta, source


def output_format(target, named):
    """The format of the output: named (-format), or the target's extension."""
    if named:
        name = ALIASES.get(named.lower(), named.lower())
        if name not in FORMATS:
            raise BlurError(f"-format {named}: not one of {', '.join(FORMATS)}")
        return name
    if target == "-":
        return "png"
    extension = os.path.splitext(target)[1].lower()
    if extension not in EXTENSIONS:
        raise BlurError(f"{target}: cannot tell a format from its name; name one with -format "
                        f"({', '.join(FORMATS)})")
    return EXTENSIONS[extension]


def check_format(fmt, top, channels, alpha, target):
    """Refuses, in one line, a picture that format fmt cannot take."""
    cv2 = opencv()
    _, holds_alpha, holds_colour = FORMATS[fmt]
    colour = channels >= 3
    if fmt == "gif" and (colour or top == 65535):
        raise BlurError(f"{target}: GIF takes 8-bit grey pictures only (this one is "
                        f"{'colour' if colour else '16-bit'}); write PNG, TIFF or WebP")
    if colour and not holds_colour:
        raise BlurError(f"{target}: {fmt.upper()} holds grey only; this picture is colour")
    if alpha and not holds_alpha:
        raise BlurError(f"{target}: {fmt.upper()} holds no alpha; write PNG, TIFF or WebP")
    if top == 65535 and channels == 2 and fmt == "tiff":
        raise BlurError(f"{target}: 16-bit grey with alpha is written as PNG only")
    if top == 65535 and colour and fmt == "tiff" and cv2 is None:
        raise BlurError(f"{target}: 16-bit colour TIFF needs OpenCV (python3-opencv)")


def bgr(pixels):
    """Colour samples in OpenCV's order (BGR, BGRA); grey as it is."""
    if pixels.ndim == 2:
        return pixels
    return pixels[..., [2, 1, 0, 3][:pixels.shape[2]]]


def encode(pixels, top, alpha, fmt, meta, source):
    """The output file's bytes: pixels (top 255 or 65535) in format fmt,
    with as much of meta as the format and its writer keep; source is
    read_picture's account of the input."""
    cv2 = opencv()
    if alpha and fmt == "jpeg":  # as ImageMagick does: the colour as it is, alpha left out
        pixels, alpha = pixels[..., :-1], False
        if pixels.shape[2] == 1:
            pixels = pixels[..., 0]
    channels = 1 if pixels.ndim == 2 else pixels.shape[2]
    if fmt in ("pgm", "ppm", "pnm"):
        return netpbm(pixels, top, fmt == "ppm")
    if fmt == "png" and (top == 65535 or cv2 is not None) and channels != 2:
        if cv2 is not None:
            png = cv2.imencode(".png", bgr(pixels))[1].tobytes()
        elif channels == 1:
            png = pillow_bytes(Image.fromarray(pixels), "PNG", {})
        else:
            png = png_16(pixels)
        return with_png_metadata(png, meta)
    if fmt == "png" and top == 65535:  # grey with alpha
        return with_png_metadata(png_16(pixels), meta)
    if fmt == "tiff" and top == 65535 and channels > 1:
        return cv2.imencode(".tiff", bgr(pixels))[1].tobytes()  # OpenCV writes no metadata
    if fmt == "webp" and channels <= 2:  # WebP has no grey
        pixels = np.repeat(pixels, [3, 1][:channels], axis=-1) if channels == 2 else \
            np.repeat(pixels[..., None], 3, axis=2)
        channels += 2
    mode = {1: "I;16" if top == 65535 else "L", 2: "LA", 3: "RGB", 4: "RGBA"}[channels]
    image = Image.fromarray(pixels, None if mode == "I;16" else mode)
    options = dict(meta)
    if fmt == "jpeg":
        options.update(source.get("jpeg", {"quality": 92, "subsampling": 0}))  # else ImageMagick's
    elif fmt == "webp":
        options.pop("dpi", None)
        options["lossless"] = True
    elif fmt == "gif":
        options = {}
    return pillow_bytes(image, fmt.upper(), options)


def pillow_bytes(image, fmt, options):
    out = io.BytesIO()
    image.save(out, format=fmt, **options)
    return out.getvalue()


def deliver(target, data):
    """Writes data to target whole or not at all: a regular file (or a new
    one) through a temporary file beside it, made with the mode a plain
    create gives (or the target's own) and renamed into place when complete;
    standard output ("-"), a device or a FIFO in place."""
    if target == "-":
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()
        return
    try:
        existing = os.stat(target)
    except FileNotFoundError:
        existing = None
    if existing is not None and not os.path.isfile(target):
        with open(target, "wb") as f:
            f.write(data)
        return
    global partial
    folder, name = os.path.split(os.path.abspath(target))
    for attempt in range(100):
        temporary = os.path.join(folder, f".{name}.{os.getpid()}.{attempt}.part")
        try:
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
            partial = temporary
            break
        except FileExistsError:
            continue
    else:
        raise BlurError(f"{target}: no temporary file could be made beside it")
    try:
        with os.fdopen(fd, "wb") as f:
            if existing is not None:
                os.fchmod(f.fileno(), existing.st_mode & 0o7777)
            f.write(data)
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
    finally:
        partial = None


def blur_file(kernel, source, target, named_format=None):
    """Blurs the picture source into target, keeping its kind."""
    fmt = output_format(target, named_format)
    pixels, top, alpha, meta, account = read_picture(source)
    check_format(fmt, top, 1 if pixels.ndim == 2 else pixels.shape[2], alpha, target)
    out_top = top if FORMATS[fmt][0] else 255
    blurred = blur_pixels(pixels, kernel, top, alpha, out_top)
    del pixels
    deliver(target, encode(blurred, out_top, alpha, fmt, meta, account))


def main(argv):
    named = None
    if argv[:1] == ["-format"] and len(argv) >= 2:
        named, argv = argv[1], argv[2:]
    if len(argv) != 3 or (argv[0] == "-" and argv[1] == "-") or \
            any(a.startswith("-") and a != "-" for a in argv):
        print(USAGE, file=sys.stderr)
        return 2
    try:
        blur_file(read_kernel(argv[0]), argv[1], argv[2], named)
    except MemoryError:
        print(f"{PROGRAM}: {argv[1]}: not enough memory to blur it", file=sys.stderr)
        return 1
    except (BlurError, OSError, ValueError) as e:
        if isinstance(e, OSError) and e.filename is None and e.strerror:
            e = f"{'standard output' if argv[2] == '-' else argv[2]}: {e.strerror}"
        elif isinstance(e, OSError) and e.strerror:
            e = f"{e.filename}: {e.strerror}"
        print(f"{PROGRAM}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
