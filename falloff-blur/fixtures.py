"""What the blur test and the recipes' test make and read without the
library under test:
PNG, TIFF and PNM files written and read here byte by byte (any kind, at 8
and 16 bits, with the chunks and tags a case needs, whole or damaged), and
the exact blur the output is held to: float64, cell by cell, over the
edge-extended picture, colour weighted by alpha as ImageMagick does."""
import os
import shutil
import struct
import tempfile
import unittest
import zlib

import numpy as np

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


class FolderCase(unittest.TestCase):
    """Cases with a folder of their class's own (mkdtemp), removed after."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="falloff-blur-test-")
        os.chmod(cls.folder, 0o755)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.folder, name)
PNG_KINDS = {1: 0, 2: 4, 3: 2, 4: 6}  # channels: PNG colour type


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(pixels, chunks=(), palette=None, deflate=None):
    """A PNG of pixels ((H, W) or (H, W, C), uint8 or uint16), filter 0 on
    every row; with palette (N x 3 uint8) pixels are its indexes. chunks go
    after IHDR; deflate, where given, is the IDAT data itself."""
    planes = pixels[..., None] if pixels.ndim == 2 else pixels
    rows, columns, channels = planes.shape
    bits = 16 if planes.dtype == np.uint16 else 8
    kind = 3 if palette is not None else PNG_KINDS[channels]
    samples = np.ascontiguousarray(planes, dtype=">u2" if bits == 16 else np.uint8)
    raw = np.zeros((rows, 1 + columns * channels * bits // 8), dtype=np.uint8)
    raw[:, 1:] = samples.view(np.uint8).reshape(rows, -1)
    head = struct.pack(">IIBBBBB", columns, rows, bits, kind, 0, 0, 0)
    extra = b"".join(chunk(k, d) for k, d in chunks)
    if palette is not None:
        extra = chunk(b"PLTE", np.asarray(palette, dtype=np.uint8).tobytes()) + extra
    data = zlib.compress(raw.tobytes(), 6) if deflate is None else deflate
    return PNG_SIGNATURE + chunk(b"IHDR", head) + extra + chunk(b"IDAT", data) + chunk(b"IEND", b"")


def png_chunks(data):
    """The chunks of a PNG: [(kind, data)]."""
    assert data[:8] == PNG_SIGNATURE, "not a PNG"
    chunks, at = [], 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunks.append((kind, data[at + 8:at + 8 + length]))
        at += 12 + length
    return chunks


def unfiltered_png_rows(raw, columns, rows, bits, channels):
    """(samples as (rows, columns, channels), the bytes they took) of the
    filtered rows at the start of raw: a whole picture, or one Adam7 pass."""
    size = max(1, bits * channels // 8)
    stride = (columns * channels * bits + 7) // 8
    lines = raw[:rows * (1 + stride)].reshape(rows, 1 + stride)
    out = np.zeros((rows, stride), dtype=np.int32)
    for y in range(rows):
        f, line = lines[y, 0], lines[y, 1:].astype(np.int32)
        above = out[y - 1] if y else np.zeros(stride, np.int32)
        if f == 0:
            out[y] = line
        elif f == 2:
            out[y] = (line + above) & 255
        else:  # 1, 3, 4: left-dependent, byte by byte
            row = np.zeros(stride, np.int32)
            for x in range(stride):
                left = row[x - size] if x >= size else 0
                up_left = above[x - size] if x >= size else 0
                if f == 1:
                    predictor = left
                elif f == 3:
                    predictor = (left + above[x]) // 2
                else:
                    p = left + above[x] - up_left
                    pa, pb, pc = abs(p - left), abs(p - above[x]), abs(p - up_left)
                    predictor = left if pa <= pb and pa <= pc else above[x] if pb <= pc else up_left
                row[x] = (line[x] + predictor) & 255
            out[y] = row
    data8 = out.astype(np.uint8)
    if bits == 16:
        samples = data8.view(">u2").astype(np.uint16).reshape(rows, columns, channels)
    elif bits == 8:
        samples = data8.reshape(rows, columns, channels)
    else:
        unpacked = np.unpackbits(data8, axis=1).reshape(rows, -1, bits)
        values = (unpacked * (1 << np.arange(bits - 1, -1, -1))).sum(axis=2)
        samples = values[:, :columns * channels].astype(np.uint8).reshape(rows, columns, channels)
    return samples, rows * (1 + stride)


def read_png(data):
    """(samples as (H, W) or (H, W, C), bits, {chunk kind: data}) of a PNG
    of colour type 0, 2, 3 (as RGB), 4 or 6, interlaced (Adam7) or not."""
    chunks = png_chunks(data)
    found = dict(chunks)
    columns, rows, bits, kind = struct.unpack(">IIBB", found[b"IHDR"][:10])
    interlaced = found[b"IHDR"][12] == 1
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[kind]
    raw = np.frombuffer(zlib.decompress(b"".join(d for k, d in chunks if k == b"IDAT")), np.uint8)
    if not interlaced:
        samples = unfiltered_png_rows(raw, columns, rows, bits, channels)[0]
    else:
        samples = np.zeros((rows, columns, channels), np.uint16 if bits == 16 else np.uint8)
        at = 0
        for x, y, dx, dy in ADAM7:
            width, height = (columns - x + dx - 1) // dx, (rows - y + dy - 1) // dy
            if width > 0 and height > 0:
                samples[y::dy, x::dx], used = unfiltered_png_rows(raw[at:], width, height, bits, channels)
                at += used
    if kind == 3:
        palette = np.frombuffer(found[b"PLTE"], np.uint8).reshape(-1, 3)
        samples = palette[samples[..., 0]]
    return (samples[..., 0] if samples.shape[2] == 1 else samples), bits, found


def pnm(pixels, maxval=None, plain=False):
    """A PGM or PPM (P2/P3 plain, else P5/P6) of pixels at maxval (default:
    the full range of their type)."""
    planes = pixels[..., None] if pixels.ndim == 2 else pixels
    rows, columns, channels = planes.shape
    if maxval is None:
        maxval = 65535 if planes.dtype == np.uint16 else 255
    magic = {(1, True): b"P2", (3, True): b"P3", (1, False): b"P5", (3, False): b"P6"}[channels, plain]
    head = b"%s\n%d %d\n%d\n" % (magic, columns, rows, maxval)
    if plain:
        return head + b"\n".join(b" ".join(b"%d" % v for v in row) for row in planes.reshape(rows, -1)) + b"\n"
    return head + planes.astype(">u2" if maxval > 255 else np.uint8).tobytes()


def read_pnm(data):
    """(samples, maxval) of a binary PGM or PPM with a header of three lines."""
    magic, size, maxval, body = data.split(b"\n", 3)
    columns, rows = (int(v) for v in size.split())
    maxval = int(maxval)
    channels = 3 if magic == b"P6" else 1
    samples = np.frombuffer(body, dtype=">u2" if maxval > 255 else np.uint8)
    assert samples.size == rows * columns * channels, "a PNM of the wrong length"
    samples = samples.reshape(rows, columns, channels).astype(np.uint16 if maxval > 255 else np.uint8)
    return (samples[..., 0] if channels == 1 else samples), maxval


# TIFF field types: SHORT, LONG, RATIONAL, UNDEFINED.
SHORT, LONG, RATIONAL, UNDEFINED = 3, 4, 5, 7
# And ASCII (its bytes as given, the NUL among them) and DOUBLE.
ASCII, DOUBLE = 2, 12


def tiff(pages, tags=(), sample_format=1, rows_per_strip=None, compression=1, strip_type=LONG):
    """A little-endian TIFF of one or more pages (each (H, W) or (H, W, C)
    of any integer or float type), uncompressed or deflated (compression 8,
    no predictor), with extra tags [(tag, type, values or bytes)] on the
    first page; its strip tables of strip_type (SHORT or LONG)."""
    pages = pages if isinstance(pages, list) else [pages]
    out = bytearray(b"II*\0\0\0\0\0")
    link = 4  # where the offset of the next directory goes
    for n, pixels in enumerate(pages):
        planes = pixels[..., None] if pixels.ndim == 2 else pixels
        rows, columns, channels = planes.shape
        bits = planes.dtype.itemsize * 8
        per_strip = rows_per_strip or rows
        strips = []
        for y in range(0, rows, per_strip):
            data = np.ascontiguousarray(planes[y:y + per_strip]).astype(planes.dtype.newbyteorder("<")).tobytes()
            strips.append(zlib.compress(data) if compression == 8 else data)
        offsets = []
        for data in strips:
            offsets.append(len(out))
            out += data
            if len(out) % 2:
                out += b"\0"
        photometric = 2 if channels >= 3 else 1
        entries = [(256, LONG, [columns]), (257, LONG, [rows]), (258, SHORT, [bits] * channels),
                   (259, SHORT, [compression]), (262, SHORT, [photometric]),
                   (273, strip_type, offsets), (277, SHORT, [channels]), (278, LONG, [per_strip]),
                   (279, strip_type, [len(s) for s in strips]), (284, SHORT, [1]),
                   (339, SHORT, [sample_format] * channels)]
        extra = channels - (3 if channels >= 3 else 1)
        if extra > 0:
            entries.append((338, SHORT, [2] + [0] * (extra - 1)))  # unassociated alpha, then others
        if n == 0:
            entries += list(tags)
        entries.sort(key=lambda e: e[0])
        values = bytearray()
        directory = len(out) + (len(out) % 2)
        if len(out) % 2:
            out += b"\0"
        after = directory + 2 + 12 * len(entries) + 4
        table = struct.pack("<H", len(entries))
        for tag, kind, value in entries:
            if kind in (UNDEFINED, ASCII):
                payload, count = bytes(value), len(value)
            elif kind == DOUBLE:
                payload, count = b"".join(struct.pack("<d", v) for v in value), len(value)
            elif kind == RATIONAL:
                payload = b"".join(struct.pack("<II", a, b) for a, b in value)
                count = len(value)
            else:
                payload = b"".join(struct.pack("<H" if kind == SHORT else "<I", v) for v in value)
                count = len(value)
            if len(payload) <= 4:
                table += struct.pack("<HHI", tag, kind, count) + payload.ljust(4, b"\0")
            else:
                table += struct.pack("<HHII", tag, kind, count, after + len(values))
                values += payload + (b"\0" if len(payload) % 2 else b"")
        struct.pack_into("<I", out, link, directory)
        out += table
        link = len(out)
        out += b"\0\0\0\0" + values
    return bytes(out)


def tiff_tags(data):
    """The first directory of a little- or big-endian TIFF: {tag: values}."""
    order = "<" if data[:2] == b"II" else ">"
    directory, = struct.unpack(order + "I", data[4:8])
    count, = struct.unpack(order + "H", data[directory:directory + 2])
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1, 11: 4, 12: 8}
    tags = {}
    for i in range(count):
        entry = data[directory + 2 + 12 * i:directory + 14 + 12 * i]
        tag, kind, n = struct.unpack(order + "HHI", entry[:8])
        size = sizes.get(kind, 1) * n
        at = struct.unpack(order + "I", entry[8:12])[0] if size > 4 else directory + 10 + 12 * i
        raw = data[at:at + size]
        if kind == 3:
            tags[tag] = list(struct.unpack(order + "%dH" % n, raw))
        elif kind == 4:
            tags[tag] = list(struct.unpack(order + "%dI" % n, raw))
        elif kind == 5:
            pairs = struct.unpack(order + "%dI" % (2 * n), raw)
            tags[tag] = [pairs[2 * k] / pairs[2 * k + 1] for k in range(n)]
        else:
            tags[tag] = raw
    return tags


def read_tiff(data):
    """The samples of a TIFF's first page, uncompressed or deflated, with or
    without horizontal prediction, in strips, chunky."""
    tags = tiff_tags(data)
    order = "<" if data[:2] == b"II" else ">"
    columns, rows = tags[256][0], tags[257][0]
    channels = tags.get(277, [1])[0]
    bits = tags[258][0]
    per_strip = tags.get(278, [rows])[0]
    out = bytearray()
    for at, size in zip(tags[273], tags[279]):
        strip = data[at:at + size]
        out += zlib.decompress(strip) if tags[259][0] in (8, 32946) else strip
    kind = np.dtype(order + ("u2" if bits == 16 else "u1"))
    samples = np.frombuffer(bytes(out), kind)[:rows * columns * channels].reshape(rows, columns, channels)
    samples = samples.astype(np.uint16 if bits == 16 else np.uint8)
    if tags.get(317, [1])[0] == 2:  # horizontal differences, summed back a strip row at a time
        samples = np.cumsum(samples.astype(np.int64), axis=1).astype(samples.dtype)
    del per_strip
    return samples[..., 0] if channels == 1 else samples


def kernel_of(data):
    """The kernel a PGM file holds, as falloff-blur is to read it: levels
    less maxval // 2, normalised to sum 1 (plain or binary)."""
    words, at = [], 0
    while len(words) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        words.append(data[start:at])
    columns, rows, maxval = (int(w) for w in words[1:])
    if words[0] == b"P2":
        levels = np.array(data[at:].split(), dtype=np.int64)
    else:
        levels = np.frombuffer(data[at + 1:], dtype=">u2" if maxval > 255 else np.uint8).astype(np.int64)
    kernel = (levels.reshape(rows, columns) - maxval // 2).astype(np.float64)
    return kernel / kernel.sum()


def smooth_length(n):
    """The least length of at least n whose only factors are 2, 3 and 5, which
    numpy's FFT transforms quickest: zeros beyond n change none of the sums."""
    best = 2 * n
    two = 1
    while two < best:
        three = two
        while three < best:
            five = three
            while five < n:
                five *= 5
            best = min(best, five)
            three *= 3
        two *= 2
    return best


def exact_blur(pixels, kernel, top, alpha, out_top=None, mode="edge", rounded=True):
    """The blur the long way, in float64: each output sample the sum, cell
    by cell (by FFT for more than 2500 cells), of
    kernel[i, j] * picture[y + oy - i, x + ox - j] over the
    edge-extended picture, (oy, ox) the kernel's middle cell (the upper or
    left of two); colour weighted by alpha, transparent black where no
    alpha reaches; scaled to out_top, rounded and clamped. mode is what lies
    beyond the edges, as numpy.pad names it: "edge" (the edge pixel),
    "symmetric" (reflected, the edge pixel repeated: ...cba|abc...) or
    "wrap" (the picture again); rounded=False leaves the samples as they
    come (floats: neither rounded nor clamped)."""
    out_top = out_top or top
    planes = (pixels[..., None] if pixels.ndim == 2 else pixels).astype(np.float64)
    kh, kw = kernel.shape
    oy, ox = (kh - 1) // 2, (kw - 1) // 2
    padded = np.pad(planes, ((kh - 1 - oy, oy), (kw - 1 - ox, ox), (0, 0)), mode=mode)
    rows, columns = planes.shape[:2]

    transforms = {}  # the kernel's, by shape

    def conv(plane):
        if kh * kw > 2500:  # the same sums by a float64 FFT, for time's sake
            shape = (smooth_length(plane.shape[0] + kh - 1), smooth_length(plane.shape[1] + kw - 1))
            if shape not in transforms:
                transforms[shape] = np.fft.rfft2(kernel, shape)
            full = np.fft.irfft2(np.fft.rfft2(plane, shape) * transforms[shape], shape)
            return full[kh - 1:kh - 1 + rows, kw - 1:kw - 1 + columns]
        out = np.zeros((rows, columns))
        for i in range(kh):
            for j in range(kw):
                out += kernel[i, j] * plane[kh - 1 - i:kh - 1 - i + rows, kw - 1 - j:kw - 1 - j + columns]
        return out
    out = np.empty_like(planes)
    if alpha:
        weight = padded[..., -1] / top
        coverage = conv(weight)
        hidden = np.abs(coverage) <= 1e-6
        for c in range(planes.shape[-1] - 1):
            out[..., c] = np.where(hidden, 0, conv(padded[..., c] * weight) / np.where(hidden, 1, coverage))
        out[..., -1] = np.where(hidden, 0, coverage * top)
    else:
        for c in range(planes.shape[-1]):
            out[..., c] = conv(padded[..., c])
    out = out * (out_top / top)
    if rounded:
        out = np.clip(np.rint(out), 0, out_top)
    return out[..., 0] if pixels.ndim == 2 else out


def within_a_level(got, want):
    """(ok, account): within one level everywhere, and equal but for the
    odd sample on a half level."""
    got, want = np.asarray(got, dtype=np.float64), np.asarray(want, dtype=np.float64)
    if got.shape != want.shape:
        return False, f"shape {got.shape}, not {want.shape}"
    diff = np.abs(got - want)
    return bool(diff.max() <= 1 and (diff > 0).mean() < 0.01), \
        f"off by up to {diff.max():.0f}, {100 * (diff > 0).mean():.1f} % of samples"


# Adam7's passes: (first column, first row, column step, row step).
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def interlaced_png(pixels, chunks=()):
    """An Adam7-interlaced PNG of pixels ((H, W) or (H, W, C), uint8 or
    uint16), filter 0 on every row of every pass; a pass without a row or
    a column takes no bytes."""
    planes = pixels[..., None] if pixels.ndim == 2 else pixels
    rows, columns, channels = planes.shape
    bits = 16 if planes.dtype == np.uint16 else 8
    raw = bytearray()
    for x, y, dx, dy in ADAM7:
        part = np.ascontiguousarray(planes[y::dy, x::dx], dtype=">u2" if bits == 16 else np.uint8)
        if part.size == 0:
            continue
        for line in part:
            raw += b"\0" + line.tobytes()
    head = struct.pack(">IIBBBBB", columns, rows, bits, PNG_KINDS[channels], 0, 0, 1)
    return PNG_SIGNATURE + chunk(b"IHDR", head) + b"".join(chunk(k, d) for k, d in chunks) + \
        chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b"")


def lzw_literals(indexes, minimum, pixels=None):
    """A GIF frame's LZW data (its code size, its sub-blocks, the empty one)
    coding indexes one literal code each, a clear code before the table
    fills; with pixels, only the first that many of them, then the end."""
    clear, codes = 1 << minimum, []
    size, following = minimum + 1, clear + 2
    out, held, count = bytearray(), 0, 0

    def put(code):
        nonlocal held, count
        held |= code << count
        count += size
        while count >= 8:
            out.append(held & 255)
            held >>= 8
            count -= 8
    put(clear)
    first = True
    for value in list(indexes)[:pixels]:
        if following >= 4094:
            put(clear)
            size, following, first = minimum + 1, clear + 2, True
        put(int(value))
        if not first:  # the decoder takes an entry for every code after the first
            following += 1
            if following == 1 << size and size < 12:
                size += 1
        first = False
        codes.append(value)
    put(clear + 1)
    if count:
        out.append(held & 255)
    blocks = b"".join(bytes([len(out[i:i + 255])]) + bytes(out[i:i + 255]) for i in range(0, len(out), 255))
    return bytes([minimum]) + blocks + b"\0"


def gif(indexes, palette, local=False, extensions=(), frame=None, pixels=None):
    """A GIF89a of one frame: indexes (H, W) into palette (N x 3 uint8, N a
    power of two from 2 to 256), its table global or, with local, the
    frame's own; extensions [(label, data)] before the frame; frame
    (width, height) for a frame whose size its descriptor gives apart from
    the indexes; pixels, where given, how many of them its codes make."""
    rows, columns = indexes.shape
    width, height = frame or (columns, rows)
    palette = np.asarray(palette, dtype=np.uint8)
    bits = max(1, int(len(palette) - 1).bit_length())
    table = palette.tobytes()
    flags = 0x80 | (bits - 1)
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", width, height, 0 if local else flags, 0, 0))
    if not local:
        out += table
    for label, data in extensions:
        out += bytes([0x21, label]) + b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255]
                                              for i in range(0, len(data), 255)) + b"\0"
    out += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, flags if local else 0)
    if local:
        out += table
    out += lzw_literals(indexes.ravel(), max(2, bits), pixels)
    return bytes(out + b"\x3b")


def tiff_directories(data):
    """Every directory of a little- or big-endian TIFF, in order: [{tag: values}]."""
    order = "<" if data[:2] == b"II" else ">"
    found, at = [], struct.unpack(order + "I", data[4:8])[0]
    while at and len(found) < 1000:
        count, = struct.unpack(order + "H", data[at:at + 2])
        following, = struct.unpack(order + "I", data[at + 2 + 12 * count:at + 6 + 12 * count])
        # tiff_tags reads the first directory: this one, made first.
        found.append(tiff_tags(data[:4] + struct.pack(order + "I", at) + data[8:]))
        at = following
    return found


def read_tiff_pages(data):
    """The samples of every page of a TIFF: [(H, W) or (H, W, C)], chunky,
    in strips, uncompressed or deflated, without a predictor or with
    horizontal differences (2) or, for floats, the floating-point
    predictor (3); 8-, 16- or 32-bit unsigned integers or 32-bit floats."""
    order = "<" if data[:2] == b"II" else ">"
    pages = []
    for tags in tiff_directories(data):
        columns, rows = tags[256][0], tags[257][0]
        channels = tags.get(277, [1])[0]
        bits = tags[258][0]
        floats = tags.get(339, [1])[0] == 3
        predictor = tags.get(317, [1])[0]
        per_strip = min(tags.get(278, [rows])[0], rows)
        size = bits // 8
        out = []
        for at, length in zip(tags[273], tags[279]):
            strip = data[at:at + length]
            raw = zlib.decompress(strip) if tags[259][0] in (8, 32946) else strip
            lines = min(per_strip, rows - len(out))
            raw = np.frombuffer(raw, np.uint8)[:lines * columns * channels * size].reshape(lines, -1)
            for line in raw:
                if predictor == 3:  # bytes split by significance, then differenced
                    line = np.cumsum(line.astype(np.int64)).astype(np.uint8)
                    planes = line.reshape(size, columns * channels)
                    if order == "<":
                        planes = planes[::-1]
                    line = np.ascontiguousarray(planes.T).reshape(-1)
                    out.append(np.frombuffer(line.tobytes(), ">f%d" % size))
                    continue
                kind = np.dtype(order + ("f%d" if floats else "u%d") % size)
                values = np.frombuffer(line.tobytes(), kind)
                if predictor == 2:  # horizontal differences of the samples as integers
                    whole = np.frombuffer(line.tobytes(), np.dtype(order + "u%d" % size))
                    summed = np.cumsum(whole.reshape(columns, channels).astype(np.uint64), axis=0)
                    values = (summed & ((1 << bits) - 1)).astype(order + "u%d" % size).view(kind).ravel()
                out.append(values)
        samples = np.stack(out).reshape(rows, columns, channels)
        samples = samples.astype(np.float32 if floats else {1: np.uint8, 2: np.uint16, 4: np.uint32}[size])
        pages.append(samples[..., 0] if channels == 1 else samples)
    return pages


def exr(pixels):
    """An OpenEXR file of pixels ((H, W, 3) as RGB or (H, W, 4) as RGBA,
    any float type), its channels half floats, uncompressed, a scan line a
    block."""
    rows, columns, channels = pixels.shape
    names = ["R", "G", "B", "A"][:channels]
    order = sorted(names)  # the channel list and each line's samples: by name

    def attribute(name, kind, value):
        return name.encode() + b"\0" + kind.encode() + b"\0" + struct.pack("<i", len(value)) + value
    chlist = b"".join(n.encode() + b"\0" + struct.pack("<iB3xii", 1, 0, 1, 1) for n in order) + b"\0"
    window = struct.pack("<iiii", 0, 0, columns - 1, rows - 1)
    head = b"\x76\x2f\x31\x01" + struct.pack("<i", 2) + \
        attribute("channels", "chlist", chlist) + attribute("compression", "compression", b"\0") + \
        attribute("dataWindow", "box2i", window) + attribute("displayWindow", "box2i", window) + \
        attribute("lineOrder", "lineOrder", b"\0") + attribute("pixelAspectRatio", "float", struct.pack("<f", 1)) + \
        attribute("screenWindowCenter", "v2f", struct.pack("<ff", 0, 0)) + \
        attribute("screenWindowWidth", "float", struct.pack("<f", 1)) + b"\0"
    halves = pixels.astype("<f2")
    blocks = []
    for y in range(rows):
        line = b"".join(halves[y, :, names.index(n)].tobytes() for n in order)
        blocks.append(struct.pack("<ii", y, len(line)) + line)
    table, at = b"", len(head) + 8 * rows
    for block in blocks:
        table += struct.pack("<Q", at)
        at += len(block)
    return head + table + b"".join(blocks)
