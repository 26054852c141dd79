#!/usr/bin/env python3
"""falloff's image as a convolution kernel: read the PGM, turn grey levels
back into kernel values, normalise them to sum 1, and blur a picture with a
true convolution, as ImageMagick's -morphology Convolve does.

usage: blur.py KERNEL.pgm INPUT OUTPUT

The kernel is read here, not by Pillow's PGM decoder (Pillow 9.4 misreads
large plain PGMs: its issue 6963): plain (P2) or binary (P5), any maximum
grey value. A cell of value v prints as g = int(n * (v / (2 * max) + 0.5))
at maximum grey value n, so zero sits at n // 2, and g reads back as
g - n // 2 (127 at 255, 32767 at 65535). At an odd n that is v rounded to
the nearest level of 2 * max / n, and a cell below max / n reads back as 0:
the kernel is truncated, never negated. A kernel that reads back as all zero
(every cell at the zero level, as with -weight 1e999) is refused.

The picture keeps its kind: 8- and 16-bit grey stay so, grey with alpha and
RGB(A) stay so (alpha blurred like a channel), a palette picture becomes
RGB(A). 16-bit colour, which Pillow cannot hold, goes through OpenCV
(python3-opencv) and stays 16-bit colour; without OpenCV it is refused.
Edges are extended; the convolution is done by FFT with NumPy, so a large
kernel takes seconds, not minutes.
"""
import sys

import numpy as np
from PIL import Image


class BlurError(Exception):
    """A reason to stop, said in one line."""


def read_pgm(path):
    """The grey levels of a PGM file (P2 or P5, any maximum grey value) as
    float64 rows, and its maximum grey value."""
    with open(path, "rb") as f:
        data = f.read()
    words, at = [], 0
    while len(words) < 4:  # magic, width, height, maxval; comments skipped
        while at < len(data) and data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.find(b"\n", at) + 1 or len(data)
            continue
        start = at
        while at < len(data) and not data[at:at + 1].isspace():
            at += 1
        if start == at:
            raise BlurError(f"{path}: not a PGM image (its header ends early)")
        words.append(data[start:at])
    magic = words[0]
    try:
        columns, rows, maxval = (int(w) for w in words[1:])
    except ValueError:
        raise BlurError(f"{path}: not a PGM image (its header is not three numbers)") from None
    if magic not in (b"P2", b"P5") or columns < 1 or rows < 1 or not 1 <= maxval <= 65535:
        raise BlurError(f"{path}: not a PGM image (magic {magic!r}, {columns} x {rows}, "
                        f"maxval {maxval})")
    if magic == b"P2":
        levels = np.array(data[at:].split(), dtype=np.float64)
    else:
        dtype = ">u2" if maxval > 255 else "u1"
        raster = data[at + 1:]  # one white-space byte ends the header
        levels = np.frombuffer(raster, dtype=dtype, count=min(columns * rows,
                               len(raster) // np.dtype(dtype).itemsize)).astype(np.float64)
    if levels.size != columns * rows:
        raise BlurError(f"{path}: {levels.size} grey levels for {columns} x {rows} cells")
    return levels.reshape(rows, columns), maxval


def read_kernel(path):
    """The kernel of a falloff image: levels less the zero level n // 2,
    normalised to sum 1."""
    levels, maxval = read_pgm(path)
    kernel = levels - maxval // 2
    total = kernel.sum()
    if total == 0:
        raise BlurError(f"{path}: the kernel reads back as zero (its levels sum to the zero "
                        f"level {maxval // 2} a cell): nothing to blur with")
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


def png_is_16_bit_colour(path):
    """Whether path is a PNG with 16 bits a sample and more than grey."""
    with open(path, "rb") as f:
        head = f.read(26)
    return head[:8] == b"\x89PNG\r\n\x1a\n" and head[24] == 16 and head[25] in (2, 4, 6)


def blur_channels(pixels, kernel, top):
    """Each channel of an (H, W) or (H, W, C) array blurred, rounded and
    kept within 0..top."""
    planes = pixels[..., None] if pixels.ndim == 2 else pixels
    out = np.stack([convolve(planes[..., c].astype(np.float64), kernel)
                    for c in range(planes.shape[-1])], axis=-1)
    out = np.clip(np.rint(out), 0, top)
    return out[..., 0] if pixels.ndim == 2 else out


def blur_16_bit_colour(kernel, source, target):
    try:
        import cv2
    except ImportError:
        raise BlurError(f"{source}: 16-bit colour needs OpenCV (Debian package python3-opencv); "
                        "Pillow holds 8 bits a channel") from None
    pixels = cv2.imread(source, cv2.IMREAD_UNCHANGED)
    if pixels is None or pixels.dtype != np.uint16:
        raise BlurError(f"{source}: OpenCV cannot read it as 16-bit colour")
    if not cv2.imwrite(target, blur_channels(pixels, kernel, 65535).astype(np.uint16)):
        raise BlurError(f"{target}: OpenCV cannot write 16-bit colour there")


def blur_file(kernel, source, target):
    """Blurs the picture source into target, keeping its kind."""
    if png_is_16_bit_colour(source):
        return blur_16_bit_colour(kernel, source, target)
    picture = Image.open(source)
    mode = picture.mode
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
        out = Image.fromarray(blur_channels(pixels, kernel, 65535).astype(np.uint16))
    else:
        pixels = np.asarray(picture.convert(mode), dtype=np.float64)
        out = Image.fromarray(blur_channels(pixels, kernel, 255).astype(np.uint8), mode)
    out.save(target)


def main(argv):
    if len(argv) != 3:
        print("usage: blur.py KERNEL.pgm INPUT OUTPUT", file=sys.stderr)
        return 2
    try:
        blur_file(read_kernel(argv[0]), argv[1], argv[2])
    except (BlurError, OSError, ValueError) as e:
        print(f"blur.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
