#!/usr/bin/env python3
"""falloff's image as a convolution kernel: read the PGM, turn grey levels
back into kernel values, normalise them to sum 1, and blur a picture with a
true convolution, as ImageMagick's -morphology Convolve does.

usage: blur.py KERNEL.pgm INPUT OUTPUT     (KERNEL.pgm "-": standard input)
       falloff -maxval 65535 31 | blur.py - in.png out.png

The kernel is read here, not by Pillow's PGM decoder (Pillow 9.4 misreads
large plain PGMs: its issue 6963): plain (P2) or binary (P5, falloff -raw),
any maximum grey value. A cell of value v prints as g = int(n * (v / (2 *
max) + 0.5)) at maximum grey value n, so zero sits at n // 2, and g reads
back as g - n // 2 (127 at 255, 32767 at 65535). At an odd n that is v
rounded to the nearest level of 2 * max / n, and a cell below max / n reads
back as 0: the kernel is truncated, never negated. A kernel that reads back
as all zero (every cell at the zero level, as with -weight 1e999) is refused.

The picture keeps its kind: 8- and 16-bit grey, grey with alpha, RGB and
RGBA stay so, a bilevel picture becomes 8-bit grey and a palette picture
RGB, or RGBA where it has transparency. 16-bit colour and 16-bit grey with
alpha, which Pillow holds in 8 bits, go through OpenCV (python3-opencv) and
stay 16-bit (grey with alpha written as a PNG); without OpenCV they are
refused. As in ImageMagick, colour is weighted by alpha: each colour sample
is sum(k * a * c) / sum(k * a), alpha is sum(k * a), and where sum(k * a)
is 0 the pixel is transparent black. Edges are extended, samples rounded and
kept within range; the convolution is done by FFT with NumPy, so a large
kernel takes seconds, not minutes.
"""
import os
import struct
import sys
import warnings
import zlib

try:
    import numpy as np
    from PIL import Image
except ImportError:
    sys.exit("blur.py: needs NumPy and Pillow (Debian packages python3-numpy and python3-pil)")


class BlurError(Exception):
    """A reason to stop, said in one line."""


def header_words(data, count, what):
    """The first count words of a Netpbm-style header in data (comments
    skipped), and the offset just after the last one."""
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


def read_pgm(path):
    """The grey levels of a PGM file ("-": standard input; P2 or P5, any
    maximum grey value) as float64 rows, and its maximum grey value."""
    if path == "-":
        data, what = np.frombuffer(sys.stdin.buffer.read(), dtype=np.uint8), "standard input"
    else:
        data, what = np.fromfile(path, dtype=np.uint8), path
    words, at = header_words(data[:1 << 16].tobytes(), 4, what)
    magic = words[0]
    try:
        columns, rows, maxval = (int(w) for w in words[1:])
    except ValueError:
        raise BlurError(f"{what}: not a PGM image (its header is not three numbers)") from None
    if magic not in (b"P2", b"P5") or columns < 1 or rows < 1 or not 1 <= maxval <= 65535:
        raise BlurError(f"{what}: not a PGM image (magic {magic!r}, {columns} x {rows}, "
                        f"maxval {maxval})")
    if magic == b"P2":
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # a word that is no number ends the levels early
            levels = np.fromstring(data[at:], dtype=np.uint32, sep=" ")
        count = levels.size
    else:
        dtype = np.dtype(">u2" if maxval > 255 else "u1")
        raster = data[at + 1:]  # one white-space byte ends the header
        count = raster.size / dtype.itemsize
        if count == columns * rows:
            levels = raster.view(dtype)
    if count != columns * rows:
        raise BlurError(f"{what}: {count:g} grey levels for {columns} x {rows} cells")
    return levels.astype(np.float64).reshape(rows, columns), maxval


def read_kernel(path):
    """The kernel of a falloff image: levels less the zero level n // 2,
    normalised to sum 1."""
    levels, maxval = read_pgm(path)
    kernel = levels - maxval // 2
    total = kernel.sum()
    if total == 0:
        raise BlurError(f"{'standard input' if path == '-' else path}: the kernel reads back as "
                        f"zero (its levels sum to the zero level {maxval // 2} a cell): nothing "
                        "to blur with")
    return kernel / total


def origin(shape):
    """The kernel cell that lands on the output pixel: the middle one, and
    of two middle ones the upper or left, as ImageMagick puts it."""
    return (shape[0] - 1) // 2, (shape[1] - 1) // 2


def convolve(picture, kernel):
    """Same-size convolution of a 2-D picture, edges extended: each output
    pixel is the sum of kernel[i, j] * picture[y + oy - i, x + ox - j], with
    (oy, ox) the kernel's origin. By FFT: the padded picture's circular
    convolution, of which the part that wraps round is cut off."""
    kh, kw = kernel.shape
    oy, ox = origin(kernel.shape)
    padded = np.pad(picture, ((kh - 1 - oy, oy), (kw - 1 - ox, ox)), mode="edge")
    spectrum = np.fft.rfft2(padded) * np.fft.rfft2(kernel, s=padded.shape)
    return np.fft.irfft2(spectrum, s=padded.shape)[kh - 1:, kw - 1:]


def blur_pixels(pixels, kernel, top, alpha):
    """An (H, W) or (H, W, C) array of samples in 0..top blurred, rounded
    and kept within 0..top. With alpha, the last channel is alpha, and the
    others are weighted by it."""
    planes = pixels[..., None] if pixels.ndim == 2 else pixels
    planes = planes.astype(np.float64)
    out = np.empty_like(planes)
    colours = planes.shape[-1] - 1 if alpha else planes.shape[-1]
    if alpha:
        weight = planes[..., -1] / top
        coverage = convolve(weight, kernel)
        # Where no opaque sample reaches (the sum is 0 but for the FFT's
        # rounding), ImageMagick gives transparent black.
        covered = np.abs(coverage) > 1e-9
        safe = np.where(covered, coverage, 1.0)
        for c in range(colours):
            out[..., c] = np.where(covered, convolve(planes[..., c] * weight, kernel) / safe, 0.0)
        out[..., -1] = np.where(covered, coverage * top, 0.0)
    else:
        for c in range(colours):
            out[..., c] = convolve(planes[..., c], kernel)
    out = np.clip(np.rint(out), 0, top)
    return out[..., 0] if pixels.ndim == 2 else out


def write_png_16(path, pixels):
    """A 16-bit PNG of an (H, W, C) array, C = 2 (grey, alpha), which
    neither Pillow nor OpenCV writes."""
    rows, columns, channels = pixels.shape
    raw = np.zeros((rows, 1 + columns * channels * 2), dtype=np.uint8)  # filter 0 a row
    raw[:, 1:] = np.ascontiguousarray(pixels, dtype=">u2").view(np.uint8).reshape(rows, -1)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))
    kind = {1: 0, 2: 4, 3: 2, 4: 6}[channels]
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", columns, rows, 16, kind, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw.tobytes(), 6)) + chunk(b"IEND", b""))


def png_kind(path):
    """The bit depth and colour type of a PNG file (4: grey with alpha)."""
    with open(path, "rb") as f:
        head = f.read(26)
    return head[24], head[25]


def sixteen_bits(path, picture):
    """Whether the picture holds more than 8 bits a sample (PNG, TIFF, PGM,
    PPM), however Pillow opened it."""
    if picture.format == "PNG":
        return png_kind(path)[0] == 16
    if picture.format == "TIFF":
        bits = picture.tag_v2.get(258, (8,))
        return max(bits if isinstance(bits, tuple) else (bits,)) > 8
    if picture.format == "PPM":
        with open(path, "rb") as f:
            words, _ = header_words(f.read(4096), 4, path)
        return words[0] in (b"P2", b"P3", b"P5", b"P6") and int(words[3]) > 255
    return False


def blur_16_bit_colour(kernel, source, target, grey_alpha):
    try:
        import cv2
    except ImportError:
        raise BlurError(f"{source}: 16-bit colour and 16-bit grey with alpha need OpenCV "
                        "(Debian package python3-opencv); Pillow holds 8 bits a channel") from None
    pixels = cv2.imread(source, cv2.IMREAD_UNCHANGED)
    if pixels is None or pixels.dtype != np.uint16 or pixels.ndim != 3:
        raise BlurError(f"{source}: OpenCV cannot read it as 16-bit colour")
    if grey_alpha:  # OpenCV gives grey with alpha as BGRA
        if os.path.splitext(target)[1].lower() != ".png":
            raise BlurError(f"{target}: 16-bit grey with alpha is written as PNG only")
        pixels = pixels[..., [0, 3]]
        write_png_16(target, blur_pixels(pixels, kernel, 65535, True).astype(np.uint16))
        return
    out = blur_pixels(pixels, kernel, 65535, pixels.shape[2] == 4).astype(np.uint16)
    if not cv2.imwrite(target, out):
        raise BlurError(f"{target}: OpenCV cannot write 16-bit colour there")


def blur_file(kernel, source, target):
    """Blurs the picture source into target, keeping its kind."""
    picture = Image.open(source)
    mode = picture.mode
    if mode not in ("I;16", "I;16B", "I") and sixteen_bits(source, picture):
        grey_alpha = picture.format == "PNG" and png_kind(source)[1] == 4
        return blur_16_bit_colour(kernel, source, target, grey_alpha)
    if mode == "1":
        mode = "L"
    elif mode in ("P", "PA"):
        mode = "RGBA" if mode == "PA" or "transparency" in picture.info else "RGB"
    elif mode.startswith("I;16") or mode == "I":
        mode = "I;16"
    elif mode not in ("L", "LA", "RGB", "RGBA"):
        raise BlurError(f"{source}: pictures of mode {mode} are not supported")
    if mode == "I;16":
        pixels = np.asarray(picture, dtype=np.float64)
        blurred = blur_pixels(pixels, kernel, 65535, False)
        if os.path.splitext(target)[1].lower() in (".pgm", ".pnm"):  # Pillow writes 8 bits there
            with open(target, "wb") as f:
                f.write(b"P5\n%d %d\n65535\n" % (blurred.shape[1], blurred.shape[0]) +
                        blurred.astype(">u2").tobytes())
            return
        out = Image.fromarray(blurred.astype(np.uint16))
    else:
        pixels = np.asarray(picture.convert(mode), dtype=np.float64)
        blurred = blur_pixels(pixels, kernel, 255, mode in ("LA", "RGBA"))
        out = Image.fromarray(blurred.astype(np.uint8), mode)
    out.save(target)


def main(argv):
    if len(argv) != 3:
        print("usage: blur.py KERNEL.pgm INPUT OUTPUT     (KERNEL.pgm \"-\": standard input)",
              file=sys.stderr)
        return 2
    try:
        blur_file(read_kernel(argv[0]), argv[1], argv[2])
    except (BlurError, OSError, ValueError) as e:
        print(f"blur.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
