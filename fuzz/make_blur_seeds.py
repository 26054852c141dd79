#!/usr/bin/env python3
"""Writes the seed corpus of falloff-blur's fuzz targets, a folder each in
fuzz/seeds/: valid files of every kind and compression each format has,
small ones, so that the fuzzers start from every path a sound file takes.

usage: fuzz/make_blur_seeds.py FALLOFF [SEEDS]

FALLOFF is the built falloff (the kernels are its output); SEEDS is
fuzz/seeds by default. Needs Pillow and NumPy (python3-pil, python3-numpy),
cjpeg (libjpeg-turbo-progs), tiffcp (libtiff-tools), cwebp (webp) and vips
(libvips-tools: HEIF, AVIF and JPEG XL files).
The folders are emptied and written anew; the regression seeds (files
named regression-*, inputs that once found a fault) are kept.
"""
import io
import os
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np
from PIL import Image

TARGETS = ["png", "jpeg", "gif", "tiff", "webp", "heif", "jxl", "pnm", "kernel", "quote", "exif"]


def picture(width, height, bands, bits=8, seed=1):
    """A smooth picture with some noise: width x height x bands samples."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    top = (1 << bits) - 1
    planes = [((x * (b + 1) * 7 + y * (3 - b % 3) * 5) % 64) / 63.0 for b in range(bands)]
    data = np.stack(planes, axis=-1) * 0.8 + rng.random((height, width, bands)) * 0.2
    return np.round(data * top).astype(np.uint16 if bits > 8 else np.uint8)


def pil(samples, mode):
    return Image.fromarray(samples if samples.shape[2] > 1 else samples[:, :, 0], mode)


# PNG, written here: Pillow writes no interlaced PNG, and this way every
# colour type, depth and chunk is chosen.
def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_rows(samples, depth):
    """Filtered rows of samples (height x width x channels), filter type 0."""
    height, width, channels = samples.shape
    rows = b""
    for row in samples:
        if depth == 16:
            rows += b"\0" + row.astype(">u2").tobytes()
        elif depth == 8:
            rows += b"\0" + row.astype(np.uint8).tobytes()
        else:
            bits = np.unpackbits(row.astype(np.uint8).reshape(-1, 1), axis=1)[:, 8 - depth:]
            rows += b"\0" + np.packbits(bits.reshape(-1)).tobytes()
    return rows


def png(samples, colour, depth, interlace=False, extra=b"", palette=None, idat_pieces=1):
    height, width = samples.shape[:2]
    if interlace:
        raw = b""
        for x0, y0, dx, dy in [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4),
                               (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]:
            part = samples[y0::dy, x0::dx]
            if part.size:
                raw += png_rows(part, depth)
    else:
        raw = png_rows(samples, depth)
    data = zlib.compress(raw, 9)
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(
        b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, int(interlace)))
    out += extra
    if palette is not None:
        out += png_chunk(b"PLTE", palette)
    step = (len(data) + idat_pieces - 1) // idat_pieces
    for at in range(0, len(data), step):
        out += png_chunk(b"IDAT", data[at:at + step])
    return out + png_chunk(b"IEND", b"")


def png_seeds():
    grey, rgb, rgba = picture(13, 9, 1), picture(13, 9, 3), picture(13, 9, 4)
    grey_alpha = picture(11, 7, 2)
    sixteen = picture(9, 7, 3, 16)
    index = (picture(13, 9, 1) >> 4).astype(np.uint8)
    palette = bytes(int(v) for i in range(16) for v in (i * 16, 255 - i * 16, (i * 37) % 256))
    text = (png_chunk(b"tEXt", b"Comment\0a seed") +
            png_chunk(b"zTXt", b"Title\0\0" + zlib.compress(b"compressed text")) +
            png_chunk(b"iTXt", b"Author\0\0\0en\0Author\0falloff") +
            png_chunk(b"pHYs", struct.pack(">IIB", 2835, 2835, 1)) +
            png_chunk(b"gAMA", struct.pack(">I", 45455)))
    return {
        "grey8.png": png(grey, 0, 8),
        "grey16.png": png(picture(9, 7, 1, 16), 0, 16),
        "grey1.png": png(grey >> 7, 0, 1),
        "grey-alpha.png": png(grey_alpha, 4, 8),
        "rgb8.png": png(rgb, 2, 8, extra=text),
        "rgb16.png": png(sixteen, 2, 16),
        "rgba8.png": png(rgba, 6, 8),
        "rgba16.png": png(picture(7, 5, 4, 16), 6, 16),
        "palette4-transparent.png": png_palette(index, palette),
        "interlaced-grey.png": png(picture(17, 11, 1), 0, 8, interlace=True),
        "interlaced-rgb16.png": png(picture(10, 9, 3, 16), 2, 16, interlace=True),
        "interlaced-palette2.png": png((index >> 2).astype(np.uint8)[:9, :10], 3, 2,
                                       interlace=True, palette=palette[:12]),
        "idat-pieces.png": png(rgb, 2, 8, idat_pieces=4),
        "animated.png": png(grey, 0, 8, extra=png_chunk(b"acTL", struct.pack(">II", 1, 0))),
    }


def png_palette(index, palette):
    """A palette PNG with transparency (tRNS after PLTE)."""
    body = png(index, 3, 4, palette=palette)
    iend = body.rindex(b"IDAT") - 4
    trns = png_chunk(b"tRNS", bytes(range(0, 256, 16)))
    return body[:iend] + trns + body[iend:]


def jpeg_seeds(work):
    rgb = pil(picture(24, 16, 3), "RGB")
    grey = pil(picture(24, 16, 1), "L")
    cmyk = pil(picture(16, 16, 4), "CMYK")
    seeds = {}

    def save(name, image, **options):
        out = io.BytesIO()
        image.save(out, "JPEG", **options)
        seeds[name] = out.getvalue()

    save("baseline-grey.jpg", grey, quality=75)
    save("baseline-444.jpg", rgb, quality=90, subsampling=0)
    save("baseline-420.jpg", rgb, quality=50, subsampling=2)
    save("progressive-420.jpg", rgb, quality=80, progressive=True, subsampling=2)
    save("progressive-grey.jpg", grey, quality=60, progressive=True)
    save("optimised-422.jpg", rgb, quality=95, optimize=True, subsampling=1)
    save("cmyk.jpg", cmyk, quality=85)
    ppm = os.path.join(work, "in.ppm")
    rgb.save(ppm)
    for name, options in [("restart-1.jpg", ["-restart", "1"]),
                          ("restart-progressive.jpg", ["-restart", "1", "-progressive"]),
                          ("arithmetic.jpg", ["-arithmetic"]),
                          ("quality-10.jpg", ["-quality", "10", "-sample", "2x2"])]:
        seeds[name] = subprocess.run(["cjpeg"] + options + [ppm], check=True,
                                     capture_output=True).stdout
    return seeds


def gif_seeds():
    seeds = {}
    frames = []
    for k in range(3):
        frame = pil(picture(12, 10, 3, seed=k + 3), "RGB").quantize(colors=8 + 8 * k)
        frames.append(frame)
    out = io.BytesIO()
    frames[0].save(out, "GIF", save_all=True, append_images=frames[1:], duration=[50, 80, 120],
                   loop=0, comment=b"three frames", disposal=2, optimize=False)
    seeds["frames-local-tables.gif"] = out.getvalue()
    out = io.BytesIO()
    still = pil(picture(20, 14, 3), "RGB").quantize(colors=32)
    still.save(out, "GIF", interlace=False)
    seeds["still.gif"] = out.getvalue()
    out = io.BytesIO()
    still.save(out, "GIF", interlace=True, transparency=3)
    seeds["interlaced-transparent.gif"] = out.getvalue()
    out = io.BytesIO()
    pil(picture(9, 9, 1), "L").save(out, "GIF")
    seeds["grey.gif"] = out.getvalue()
    # One frame smaller than the screen and placed within it, with its own
    # table after a screen with a global one: written here.
    seeds["placed-frame.gif"] = gif_placed()
    return seeds


def lzw_codes(pixels, minimum):
    """The GIF LZW data of pixels: a clear code, each pixel its own code
    (the table reset before it fills), the end code."""
    clear, end = 1 << minimum, (1 << minimum) + 1
    codes, size, next_code = [clear], minimum + 1, clear + 2
    sizes = [size]
    first = True  # the first code after a clear adds no string to the table
    for p in pixels:
        codes.append(p)
        sizes.append(size)
        if not first:
            next_code += 1
            if next_code == (1 << size) and size < 12:
                size += 1
        first = False
        if next_code >= 4000:
            codes.append(clear)
            sizes.append(size)
            size, next_code, first = minimum + 1, clear + 2, True
    codes.append(end)
    sizes.append(size)
    bits, held, out = 0, 0, bytearray()
    for code, width in zip(codes, sizes):
        bits |= code << held
        held += width
        while held >= 8:
            out.append(bits & 0xff)
            bits >>= 8
            held -= 8
    if held:
        out.append(bits & 0xff)
    return bytes(out)


def gif_placed():
    screen = b"GIF89a" + struct.pack("<HHBBB", 16, 12, 0xf1, 0, 0) + bytes(range(12))
    comment = b"\x21\xfe\x05seeds\x00"
    control = b"\x21\xf9\x04\x05\x0a\x00\x01\x00"
    table = bytes((i * 40) % 256 for i in range(24))
    pixels = [(x + y) % 8 for y in range(6) for x in range(7)]
    data = lzw_codes(pixels, 3)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255]
                      for i in range(0, len(data), 255)) + b"\0"
    image = b"\x2c" + struct.pack("<HHHHB", 3, 2, 7, 6, 0x82) + table + b"\x03" + blocks
    return screen + comment + control + image + b"\x3b"


def tiff_short_strips():
    """An uncompressed grey TIFF whose strip tables are SHORT, three strips."""
    width, height, rows = 8, 6, 2
    pixels = picture(width, height, 1).tobytes()
    entries = []
    data_at = 8 + 2 + 12 * 10 + 4
    offsets = [data_at + i * width * rows for i in range(3)]

    def entry(tag, kind, count, value):
        return struct.pack("<HHI", tag, kind, count) + value

    def short(v):
        return struct.pack("<HH", v, 0)

    strip_table = data_at + len(pixels)
    entries = [entry(256, 3, 1, short(width)), entry(257, 3, 1, short(height)),
               entry(258, 3, 1, short(8)), entry(259, 3, 1, short(1)),
               entry(262, 3, 1, short(1)), entry(273, 3, 3, struct.pack("<I", strip_table)),
               entry(277, 3, 1, short(1)), entry(278, 3, 1, short(rows)),
               entry(279, 3, 3, struct.pack("<I", strip_table + 6)),
               entry(284, 3, 1, short(1))]
    head = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries)) + b"".join(entries)
    head += struct.pack("<I", 0)
    assert len(head) == data_at
    return (head + pixels + struct.pack("<3H", *offsets) +
            struct.pack("<3H", *([width * rows] * 3)))


def tiff_seeds(work):
    seeds = {}
    rgb = pil(picture(20, 12, 3), "RGB")
    grey16 = Image.fromarray(picture(10, 8, 1, 16)[:, :, 0].astype(np.uint16), "I;16")

    def save(name, image, **options):
        out = io.BytesIO()
        image.save(out, "TIFF", **options)
        seeds[name] = out.getvalue()

    save("raw-rgb.tif", rgb)
    save("lzw-rgb.tif", rgb, compression="tiff_lzw")
    save("deflate-rgba.tif", pil(picture(12, 10, 4), "RGBA"), compression="tiff_adobe_deflate")
    save("packbits-grey.tif", pil(picture(16, 8, 1), "L"), compression="packbits")
    save("jpeg-rgb.tif", rgb, compression="jpeg")
    save("grey16.tif", grey16)
    out = io.BytesIO()
    pil(picture(8, 6, 1), "L").save(out, "TIFF", save_all=True,
                                    append_images=[pil(picture(6, 4, 1, seed=2), "L")])
    seeds["two-pages.tif"] = out.getvalue()
    seeds["short-strips.tif"] = tiff_short_strips()
    source = os.path.join(work, "in.tif")
    with open(source, "wb") as f:
        f.write(seeds["raw-rgb.tif"])
    for name, options in [("tiled-lzw.tif", ["-t", "-w", "16", "-l", "16", "-c", "lzw"]),
                          ("big-endian-lzw.tif", ["-B", "-c", "lzw", "-r", "4"]),
                          ("big-endian-tiled.tif", ["-B", "-t", "-w", "16", "-l", "16"]),
                          ("strips-deflate.tif", ["-c", "zip", "-r", "3"])]:
        out = os.path.join(work, name)
        subprocess.run(["tiffcp"] + options + [source, out], check=True)
        with open(out, "rb") as f:
            seeds[name] = f.read()
    return seeds


def webp_seeds(work):
    seeds = {}
    rgb, rgba = os.path.join(work, "rgb.png"), os.path.join(work, "rgba.png")
    pil(picture(20, 14, 3), "RGB").save(rgb)
    pil(picture(16, 12, 4), "RGBA").save(rgba)
    for name, source, options in [("lossy.webp", rgb, ["-q", "60"]),
                                  ("lossless.webp", rgb, ["-lossless"]),
                                  ("lossy-alpha.webp", rgba, ["-q", "70"]),
                                  ("lossless-alpha.webp", rgba, ["-lossless", "-exact"])]:
        out = os.path.join(work, name)
        subprocess.run(["cwebp", "-quiet"] + options + [source, "-o", out], check=True)
        with open(out, "rb") as f:
            seeds[name] = f.read()
    return seeds


def vips_seeds(work, names):
    """Files libvips' own savers write (vips, Debian package libvips-tools),
    of small pictures of each kind: names maps a file name to its picture's
    mode and the saver's options."""
    seeds = {}
    for name, (mode, options) in names.items():
        source = os.path.join(work, "for-" + name + ".png")
        bands = {"L": 1, "RGB": 3, "RGBA": 4}[mode]
        pil(picture(12, 9, bands), mode).save(source)
        out = os.path.join(work, name)
        subprocess.run(["vips", "copy", source, out + options], check=True, capture_output=True)
        with open(out, "rb") as f:
            seeds[name] = f.read()
    return seeds


def heif_seeds(work):
    return vips_seeds(work, {"rgb.heic": ("RGB", "[Q=60]"), "rgba.heic": ("RGBA", "[Q=60]"),
                             "rgb.avif": ("RGB", "[Q=60,compression=av1]"),
                             "rgba.avif": ("RGBA", "[Q=60,compression=av1]"),
                             "lossless.avif": ("RGB", "[lossless,compression=av1]")})


def jxl_seeds(work):
    return vips_seeds(work, {"grey.jxl": ("L", ""), "rgb.jxl": ("RGB", "[Q=60]"),
                             "rgba.jxl": ("RGBA", "[Q=60]"), "lossless.jxl": ("RGB", "[lossless]")})


def pnm_seeds():
    seeds = {}
    grey, rgb = picture(7, 5, 1), picture(5, 4, 3)
    grey16, rgb16 = picture(6, 4, 1, 16), picture(4, 3, 3, 16)
    bits = (picture(11, 6, 1) > 127).astype(np.uint8)

    def plain(kind, samples, maxval, per_line=12, comment=b""):
        height, width = samples.shape[:2]
        head = b"P%d\n%s%d %d\n" % (kind, comment, width, height)
        if maxval:
            head += b"%d\n" % maxval
        values = [b"%d" % v for v in samples.reshape(-1)]
        lines = [b" ".join(values[i:i + per_line]) for i in range(0, len(values), per_line)]
        return head + b"\n".join(lines) + b"\n"

    seeds["plain.pbm"] = plain(1, bits, 0, comment=b"# a comment\n")
    seeds["plain-packed.pbm"] = (b"P1 11 6\n" + b"\n".join(
        b"".join(b"%d" % v for v in row) for row in bits[:, :, 0]) + b"\n")
    seeds["binary.pbm"] = b"P4\n11 6\n" + np.packbits(bits[:, :, 0], axis=1).tobytes()
    seeds["plain8.pgm"] = plain(2, grey, 255)
    seeds["plain16.pgm"] = plain(2, grey16, 65535)
    seeds["binary8.pgm"] = b"P5\n#comment\n7 5\n255\n" + grey.tobytes()
    seeds["binary16.pgm"] = b"P5 6 4 65535\n" + grey16.astype(">u2").tobytes()
    seeds["binary-maxval-1000.pgm"] = (b"P5\n6 4\n1000\n" +
                                       (grey16 // 66).astype(">u2").tobytes())
    seeds["plain8.ppm"] = plain(3, rgb, 255)
    seeds["plain16.ppm"] = plain(3, rgb16, 65535)
    seeds["binary8.ppm"] = b"P6\n5 4\n255\n" + rgb.tobytes()
    seeds["binary16.ppm"] = b"P6\n4 3\n65535\n" + rgb16.astype(">u2").tobytes()
    seeds["binary-maxval-15.ppm"] = b"P6 5 4 15\t" + (rgb >> 4).tobytes()
    return seeds


def kernel_seeds(falloff):
    seeds = {}
    for name, args in [("3.pgm", ["3"]), ("5x3.pgm", ["5", "3"]),
                       ("raw-7.pgm", ["-raw", "7"]),
                       ("maxval-65535-6x4.pgm", ["-maxval", "65535", "6", "4"]),
                       ("raw-maxval-65535-9x2.pgm", ["-raw", "-maxval", "65535", "9", "2"]),
                       ("weight-0.5-maxval-7-4.pgm", ["-weight", "0.5", "-maxval", "7", "4"]),
                       ("raw-weight-40-12x2.pgm", ["-raw", "-weight", "40", "12", "2"])]:
        seeds[name] = subprocess.run([falloff] + args, check=True, capture_output=True).stdout
    # falloff's kernels are symmetric, under which a row or column folded
    # onto the wrong edge blurs alike: one that is not.
    levels = [[(x * 37 + y * 11 + x * y * 5) % 256 for x in range(7)] for y in range(5)]
    seeds["lopsided-7x5.pgm"] = b"P2\n7 5\n255\n" + b"".join(
        b" ".join(b"%d" % v for v in row) + b"\n" for row in levels)
    return seeds


def quote_seeds():
    """A room (the first byte, one less than its size) and a text."""
    texts = {"plain": b"picture.png", "escape": b"in\x1b[31mRED.png",
             "utf8": "bild-\u00fc\u00df-\u6f22\u5b57-\U0001f600.jpg".encode(),
             "invalid-utf8": b"a\xc3(b\xe2\x82\xf0\x9f\x98c\xed\xa0\x80d\xc0\xaf",
             "c1-and-bidi": "x\u0085y\u202ez\u2066w\u2028v".encode(),
             "quotes": b"it's a 'quoted' name\tand a tab\n",
             "long": b"long-" + b"\x01'a\xff" * 60 + b".tif"}
    seeds = {}
    for name, text in texts.items():
        for room in (16, 63, 255):
            seeds["%s-%d" % (name, room + 1)] = bytes([room]) + text
    return seeds


def ifd(entries, next_offset, at, big):
    """A TIFF directory at offset at: its bytes and the values after it."""
    order = ">" if big else "<"
    values = b""
    table = struct.pack(order + "H", len(entries))
    after = at + 2 + 12 * len(entries) + 4
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1}
    for tag, kind, payload in sorted(entries):
        count = len(payload) // sizes[kind]
        if len(payload) <= 4:
            table += struct.pack(order + "HHI", tag, kind, count) + payload.ljust(4, b"\0")
        else:
            table += struct.pack(order + "HHII", tag, kind, count, after + len(values))
            values += payload + b"\0" * (len(payload) & 1)
    return table + struct.pack(order + "I", next_offset) + values


def exif_blob(big, thumbnail, orientation=6, gps=False):
    order = ">" if big else "<"

    def short(v):
        return struct.pack(order + "H", v)

    def long(v):
        return struct.pack(order + "I", v)

    def rational(a, b):
        return struct.pack(order + "II", a, b)

    head = (b"MM\0*" if big else b"II*\0") + long(8)
    # Offsets are fixed in a second pass, once each part's length is known.
    exif_ifd = [(0x9000, 7, b"0232"), (0x9003, 2, b"2026:01:02 03:04:05\0"),
                (0xa002, 4, long(8)), (0xa003, 4, long(8))]
    gps_ifd = [(0x0000, 1, b"\2\3\0\0"), (0x0001, 2, b"N\0"),
               (0x0002, 5, rational(51, 1) + rational(30, 1) + rational(0, 1))]
    small = subprocess.run(["cjpeg", "-quality", "50"], input=b"P5 8 8 255\n" + bytes(range(64)),
                           check=True, capture_output=True).stdout

    def build(exif_at, gps_at, ifd1_at, thumb_at):
        zeroth = [(0x010f, 2, b"falloff seeds\0"), (0x0112, 3, short(orientation)),
                  (0x011a, 5, rational(72, 1)), (0x011b, 5, rational(72, 1)),
                  (0x0128, 3, short(2)), (0x8769, 4, long(exif_at))]
        if gps:
            zeroth.append((0x8825, 4, long(gps_at)))
        zeroth_bytes = ifd(zeroth, ifd1_at if thumbnail else 0, 8, big)
        exif_bytes = ifd(exif_ifd, 0, exif_at, big)
        gps_bytes = ifd(gps_ifd, 0, gps_at, big) if gps else b""
        first = [(0x0103, 3, short(6)), (0x0201, 4, long(thumb_at)),
                 (0x0202, 4, long(len(small)))]
        first_bytes = ifd(first, 0, ifd1_at, big) if thumbnail else b""
        return zeroth_bytes, exif_bytes, gps_bytes, first_bytes

    parts = build(0, 0, 0, 0)
    exif_at = 8 + len(parts[0])
    gps_at = exif_at + len(parts[1])
    ifd1_at = gps_at + len(parts[2])
    thumb_at = ifd1_at + len(parts[3])
    parts = build(exif_at, gps_at, ifd1_at, thumb_at)
    return b"Exif\0\0" + head + b"".join(parts) + (small if thumbnail else b"")


def exif_seeds():
    return {
        "thumbnail-le.exif": exif_blob(False, True),
        "thumbnail-be-gps.exif": exif_blob(True, True, orientation=3, gps=True),
        "no-thumbnail.exif": exif_blob(False, False, orientation=8),
        "no-prefix-be.exif": exif_blob(True, False, orientation=1)[6:],
    }


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: fuzz/make_blur_seeds.py FALLOFF [SEEDS]")
    falloff = sys.argv[1]
    root = sys.argv[2] if len(sys.argv) == 3 else os.path.join(os.path.dirname(
        os.path.abspath(__file__)), "seeds")
    with tempfile.TemporaryDirectory() as work:
        made = {"png": png_seeds(), "jpeg": jpeg_seeds(work), "gif": gif_seeds(),
                "tiff": tiff_seeds(work), "webp": webp_seeds(work), "heif": heif_seeds(work),
                "jxl": jxl_seeds(work), "pnm": pnm_seeds(),
                "kernel": kernel_seeds(falloff), "quote": quote_seeds(), "exif": exif_seeds()}
    for target in TARGETS:
        folder = os.path.join(root, target)
        os.makedirs(folder, exist_ok=True)
        for old in os.listdir(folder):
            if not old.startswith("regression-"):
                os.remove(os.path.join(folder, old))
        for name, data in sorted(made[target].items()):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        print("%s: %d seeds, %d bytes" % (target, len(made[target]),
                                          sum(len(d) for d in made[target].values())))


if __name__ == "__main__":
    main()
