"""HEIF (HEVC), AVIF (AV1) and JPEG XL in and out: the blur read back with
libheif's and libjxl's own tools, their metadata, their quality, and every
file read strictly: its boxes each within the file, HEIF's ftyp first, a
meta box and every item's data within the file; the pixel limit from the
header."""
import io
import os
import struct

import numpy as np
from PIL import Image, ImageCms

from common import (Case, address_limit, blur, falloff, fx, identify, jpeg_with_segment, opened,
                    read_back, rounded_from, run_tool, smooth)

HEIF_TOOLS, JXL_TOOLS, EXIFTOOL = "libheif-examples", "libjxl-tools", "libimage-exiftool-perl"
OUTPUTS = [("HEIF", "heic"), ("AVIF", "avif"), ("JPEG XL", "jxl")]


def boxes(data, start=0, end=None):
    """The ISO boxes of data[start:end]: [(type, offset, header bytes, size)]."""
    end = len(data) if end is None else end
    found, at = [], start
    while at < end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        header = 8
        if size == 1:
            size, header = struct.unpack(">Q", data[at + 8:at + 16])[0], 16
        elif size == 0:
            size = end - at
        found.append((kind, at, header, size))
        at += size
    return found


def box(data, *path):
    """(offset, header bytes, size) of the box at path (types from the top,
    into meta's boxes past its version and flags), or None."""
    start, end, found = 0, len(data), None
    for kind in path:
        for k, at, header, size in boxes(data, start, end):
            if k == kind:
                found = (at, header, size)
                start, end = at + header + (4 if k == b"meta" else 0), at + size
                break
        else:
            return None
    return found


def iloc_offsets(data):
    """Where each extent's offset lies in a HEIF's iloc box, for the items
    whose data lie in the file (construction method 0): [(at, bytes)]."""
    at, header, _ = box(data, b"meta", b"iloc")
    p = at + header
    version = data[p]
    offset_size, length_size, base_size = data[p + 4] >> 4, data[p + 4] & 15, data[p + 5] >> 4
    index_size = data[p + 5] & 15 if version >= 1 else 0
    p += 6
    count = struct.unpack(">H", data[p:p + 2])[0] if version < 2 else struct.unpack(">I", data[p:p + 4])[0]
    p += 2 if version < 2 else 4
    fields = []
    for _ in range(count):
        p += 2 if version < 2 else 4
        method = struct.unpack(">H", data[p:p + 2])[0] & 15 if version >= 1 else 0
        p += (2 if version >= 1 else 0) + 2 + base_size
        extents = struct.unpack(">H", data[p:p + 2])[0]
        p += 2
        for _ in range(extents):
            if method == 0:
                fields.append((p + index_size, offset_size))
            p += index_size + offset_size + length_size
    return fields


def with_ispe(data, width, height):
    """A HEIF whose every image spatial extent (ispe) says width x height."""
    out = bytearray(data)
    at, header, size = box(data, b"meta", b"iprp", b"ipco")
    for kind, where, _, _ in boxes(data, at + header, at + size):
        if kind == b"ispe":
            struct.pack_into(">II", out, where + 12, width, height)
    return bytes(out)


def table_profile(icc):
    """An RGB profile like icc whose tone curves are tables (with a kink no
    formula gives): one JPEG XL must carry whole, as it cannot name it."""
    count, = struct.unpack(">I", icc[128:132])
    tags = [struct.unpack(">4sII", icc[132 + 12 * i:144 + 12 * i]) for i in range(count)]
    curve = np.round(65535 * np.linspace(0, 1, 256) ** 1.9).astype(">u2")
    curve[128] += 300
    curv = b"curv\0\0\0\0" + struct.pack(">I", 256) + curve.tobytes()
    body = bytearray(icc) + bytes((-len(icc)) % 4)
    at = len(body)
    body += curv
    body[132:132 + 12 * count] = b"".join(
        struct.pack(">4sII", sig, at, len(curv)) if sig in (b"rTRC", b"gTRC", b"bTRC") else struct.pack(">4sII", sig, o, n)
        for sig, o, n in tags)
    struct.pack_into(">I", body, 0, len(body))
    body[84:100] = bytes(16)  # no profile ID
    return bytes(body)


class Heif(Case):
    """HEIF, AVIF and JPEG XL out of the blur and into it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.rng = np.random.default_rng(1160)
        # Colours away from the gamut's edges, where JPEG XL's lossy coding
        # strays most.
        cls.photo = (32 + smooth(cls.rng, 48, 64) * 0.75).astype(np.uint8)
        cls.icc = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
        cls.table_icc = table_profile(cls.icc)
        ImageCms.ImageCmsProfile(io.BytesIO(cls.table_icc))  # a profile LittleCMS takes

    def setUp(self):
        self.k = self.kernel("-maxval", 65535, "-weight", 0.3, 7)
        self.cells = fx.kernel_of(fx.read_file(self.k))

    def decoded(self, path):
        """The pixels of a HEIF, AVIF or JPEG XL file, decoded by libheif's or
        libjxl's own tool into a PNG."""
        png = path + ".png"
        if fx.read_file(path)[:2] == b"\xff\x0a" or b"JXL " in fx.read_file(path)[:12]:
            run_tool(self, "djxl", JXL_TOOLS, path, png)
        else:
            run_tool(self, "heif-convert", HEIF_TOOLS, path, png)
        return read_back(png)

    def exif_tags(self, path, *tags):
        """Tags of a file as exiftool reads them (numbers as numbers)."""
        r = run_tool(self, "exiftool", EXIFTOOL, "-n", "-s3", "-f", *["-" + t for t in tags], path)
        return r.stdout.decode().splitlines()

    def camera(self, name="camera.jpg", quality=95, exif_orientation=6):
        """A camera's JPEG: an ICC profile, EXIF with an orientation, a make
        and a GPS position, and XMP."""
        exif = Image.Exif()
        exif[0x0112] = exif_orientation
        exif[0x010f] = "ACME"
        exif[0x8825] = {1: "N", 2: (52.0, 30.0, 15.5), 3: "E", 4: (13.0, 24.0, 1.0)}
        out = io.BytesIO()
        Image.fromarray(self.photo).save(out, "JPEG", quality=quality, subsampling=0, icc_profile=self.icc,
                                         exif=exif.tobytes())
        xmp = (b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-'
               b'syntax-ns#"><rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/" dc:format="a blur"/>'
               b'</rdf:RDF></x:xmpmeta>')
        return self.write(name, jpeg_with_segment(out.getvalue(), 0xe1, b"http://ns.adobe.com/xap/1.0/\0" + xmp))

    def assert_near(self, got, want, what, jpeg_xl=False):
        """A lossy output near the exact blur: on average within JPEG XL's or
        HEVC's and AV1's loss at quality 92, far nearer than to the picture
        unblurred."""
        off = np.abs(got.astype(np.float64) - want)
        self.assertEqual(got.shape, want.shape, what)
        self.assertLess(off.mean(), 3.5 if jpeg_xl else 1.5, f"{what}: off the exact blur by {off.mean():.2f}")
        if not jpeg_xl:
            self.assertLessEqual(off.max(), 12, f"{what}: off the exact blur by up to {off.max()}")

    def test_each_format_out_and_read_back(self):
        source = self.write("photo.png", fx.png(self.photo))
        want = fx.exact_blur(self.photo, self.cells, 255, False)
        self.assertGreater(np.abs(want - self.photo).mean(), 10, "the blur shows")
        starts = {"heic": b"ftypheic", "avif": b"ftypavif", "jxl": b"\xff\x0a"}
        for title, extension in OUTPUTS:
            with self.subTest(title):
                target = self.path("out." + extension)
                self.assert_written(blur(self.k, source, target), title)
                data = fx.read_file(target)
                self.assertIn(starts[extension], data[:12], f"{title}: not written as {title}")
                self.assert_near(self.decoded(target), want, title, jpeg_xl=extension == "jxl")
                for name, options in (("named." + ("heif" if extension == "heic" else extension), []),
                                      ("named", ["-format", extension])):
                    self.assert_written(blur(*options, self.k, source, self.path(name)), f"{title}: {name}")
                    self.assertEqual(fx.read_file(self.path(name)), data, f"{title}: {name} {options}")

    def test_quality(self):
        """92 by default, or a source JPEG's own; -quality N sets it."""
        png = self.write("q.png", fx.png(self.photo))
        jpeg70 = self.camera("q70.jpg", quality=70)
        self.assertEqual(identify(jpeg70, "%Q"), "70")
        for title, extension in OUTPUTS:
            with self.subTest(title):
                sizes = {}
                for name, source, options in (("default", png, []), ("92", png, ["-quality", 92]),
                                              ("30", png, ["-quality", 30]), ("100", png, ["-quality", 100]),
                                              ("from a JPEG of 70", jpeg70, []),
                                              ("70", jpeg70, ["-quality", 70])):
                    target = self.path(f"q-{name}.{extension}")
                    self.assert_written(blur(*options, self.k, source, target), f"{title}, {name}")
                    sizes[name] = fx.read_file(target)
                self.assertEqual(sizes["default"], sizes["92"], f"{title}: not at 92 by default")
                self.assertEqual(sizes["from a JPEG of 70"], sizes["70"], f"{title}: not at its JPEG's quality")
                self.assertLess(len(sizes["30"]), len(sizes["92"]), f"{title}: -quality 30")
                self.assertLess(len(sizes["92"]), len(sizes["100"]), f"{title}: -quality 100")

    def test_each_format_in(self):
        """Made by libheif's and libjxl's own encoders, blurred into PNG
        within rounding of the exact blur of what their decoders give."""
        rgba = np.dstack([self.photo, self.rng.choice([0, 128, 255], (48, 64)).astype(np.uint8)])
        photo16 = (self.photo.astype(np.uint16) * 257) ^ self.rng.integers(0, 256, self.photo.shape, dtype=np.uint16)
        png, png_rgba, png16 = (self.write("in.png", fx.png(self.photo)), self.write("in-rgba.png", fx.png(rgba)),
                                self.write("in16.png", fx.png(photo16)))
        made = [("HEIF by heif-enc", "heif-enc", HEIF_TOOLS, ["-q", 90, png, "-o"], "enc.heic", False),
                ("AVIF by heif-enc", "heif-enc", HEIF_TOOLS, ["-A", "-q", 90, png, "-o"], "enc.avif", False),
                ("HEIF with alpha", "heif-enc", HEIF_TOOLS, ["-q", 90, png_rgba, "-o"], "alpha.heic", True),
                ("JPEG XL, lossless", "cjxl", JXL_TOOLS, [png, "-d", 0], "enc.jxl", False),
                ("JPEG XL in its container", "cjxl", JXL_TOOLS, [png, "-d", 0, "--container=1"], "box.jxl", False),
                ("16-bit JPEG XL, lossless", "cjxl", JXL_TOOLS, [png16, "-d", 0], "enc16.jxl", False)]
        for name, command, package, args, file, alpha in made:
            with self.subTest(name):
                run_tool(self, command, package, *args, self.path(file))
                samples = self.decoded(self.path(file))
                top = 65535 if samples.dtype == np.uint16 or "16-bit" in name else 255
                if "lossless" in name or "container" in name:
                    self.assertTrue(np.array_equal(samples, photo16 if top == 65535 else self.photo),
                                    f"{name}: not lossless")
                target = self.path(file + "-out.png")
                self.assert_written(blur(self.k, self.path(file), target), name)
                ok, how = rounded_from(read_back(target), fx.exact_blur(samples, self.cells, top, alpha, rounded=False),
                                       top, alpha)
                self.assertTrue(ok, f"{name}: {how}")

    def test_metadata_kept_and_the_pixels_turned(self):
        """ICC, EXIF (GPS among it) and XMP into HEIF and AVIF, ICC into JPEG
        XL; the pixels turned as the orientation said, orientation 1."""
        camera = self.camera()
        self.assert_written(blur(self.k, camera, self.path("stored.png")), "the JPEG into PNG, tagged")
        upright = np.rot90(read_back(self.path("stored.png")), k=-1)  # orientation 6: a quarter clockwise
        for title, extension in OUTPUTS:
            with self.subTest(title):
                target = self.path("camera." + extension)
                self.assert_written(blur(self.k, camera, target), title)
                self.assert_near(self.decoded(target), upright, f"{title}: turned upright", jpeg_xl=extension == "jxl")
                if extension == "jxl":
                    continue
                self.assertEqual(run_tool(self, "exiftool", EXIFTOOL, "-b", "-ICC_Profile", target).stdout, self.icc,
                                 f"{title}: the ICC profile")
                orientation, make, latitude, longitude, xmp = self.exif_tags(
                    target, "Orientation", "Make", "GPSLatitude", "GPSLongitude", "XMP-dc:Format")
                self.assertIn(orientation, ("1", "-"), f"{title}: an orientation beside turned pixels")
                self.assertEqual(make, "ACME", f"{title}: its EXIF")
                self.assertAlmostEqual(float(latitude), 52 + 30 / 60 + 15.5 / 3600, places=5, msg=f"{title}: GPS")
                self.assertAlmostEqual(float(longitude), 13 + 24 / 60 + 1 / 3600, places=5, msg=f"{title}: GPS")
                self.assertEqual(xmp, "a blur", f"{title}: its XMP")
        tabled = self.path("table.png")
        Image.fromarray(self.photo).save(tabled, icc_profile=self.table_icc)
        for title, extension in OUTPUTS:
            with self.subTest(f"{title}, a profile of tables"):
                target = self.path("table." + extension)
                self.assert_written(blur(self.k, tabled, target), title)
                if extension == "jxl":
                    profile = self.path("table-out.icc")
                    run_tool(self, "djxl", JXL_TOOLS, target, self.path("table-out.png"), f"--orig_icc_out={profile}")
                    held = fx.read_file(profile)
                else:
                    held = run_tool(self, "exiftool", EXIFTOOL, "-b", "-ICC_Profile", target).stdout
                self.assertEqual(held, self.table_icc, f"{title}: the ICC profile of tables")

    def test_heif_metadata_carried_into_other_formats(self):
        heic = self.path("carried.heic")
        self.assert_written(blur(self.k, self.camera("carried.jpg"), heic), "into HEIF")
        for target in ("carried.jpg", "carried.png", "carried.webp"):
            with self.subTest(target):
                self.assert_written(blur(self.k, heic, self.path(target)), target)
                out = opened(self.path(target))
                self.assertEqual(out.info.get("icc_profile"), self.icc, f"{target}: the ICC profile")
                latitude, = self.exif_tags(self.path(target), "GPSLatitude")
                self.assertAlmostEqual(float(latitude), 52.504305, places=5, msg=f"{target}: GPS")
                self.assertEqual(out.size, (48, 64), f"{target}: upright as the HEIF was")

    def test_kinds_out(self):
        """Grey goes out as colour to HEIF and AVIF, as grey to JPEG XL;
        alpha is kept by all three; 16 bits by JPEG XL alone."""
        grey = self.write("grey.png", fx.png(self.photo[..., 1]))
        rgba = self.write("rgba.png", fx.png(np.dstack([self.photo, np.full((48, 64), 128, dtype=np.uint8)])))
        sixteen = self.write("c16.png", fx.png(self.photo.astype(np.uint16) * 257))
        for title, extension in OUTPUTS:
            for name, source, bands in (("grey", grey, 1 if extension == "jxl" else 3), ("RGBA", rgba, 4),
                                        ("16-bit colour", sixteen, 3)):
                what = f"{name} into {title}"
                with self.subTest(what):
                    target = self.path(f"kind-{name}.{extension}")
                    self.assert_written(blur(self.k, source, target), what)
                    if extension == "jxl":
                        info = run_tool(self, "jxlinfo", JXL_TOOLS, target).stdout.decode()
                        self.assertIn({1: "Grayscale", 3: "RGB", 4: "RGBA"}[bands], info, what)
                        self.assertIn("16-bit" if name.startswith("16") else "8-bit", info, what)
                    else:
                        info = run_tool(self, "heif-info", HEIF_TOOLS, target).stdout.decode()
                        self.assertRegex(info, r"alpha channel: yes" if bands == 4 else r"alpha channel: no", what)
                    got = self.decoded(target)
                    self.assertEqual(1 if got.ndim == 2 else got.shape[2], bands if extension == "jxl" or bands == 4
                                     else 3, f"{what}: its bands")
                    if name == "grey" and extension != "jxl":
                        spread = np.ptp(got.astype(np.int64), axis=2).max()
                        self.assertLessEqual(spread, 3, f"{what}: not grey in colour")

    def test_heif_into_jpeg_and_jpeg_into_avif(self):
        heic = self.path("made.heic")
        run_tool(self, "heif-enc", HEIF_TOOLS, "-q", 90, self.write("made.png", fx.png(self.photo)), "-o", heic)
        want = fx.exact_blur(self.decoded(heic), self.cells, 255, False)
        self.assert_written(blur(self.k, heic, self.path("from-heif.jpg")), "HEIF into JPEG")
        self.assertEqual(identify(self.path("from-heif.jpg"), "%Q"), "92", "HEIF into JPEG: quality 92")
        got = np.asarray(opened(self.path("from-heif.jpg")), dtype=np.float64)
        self.assertLess(np.abs(got - want).mean(), 1.5, "HEIF into JPEG, within JPEG's own loss")
        jpeg = self.camera("to-avif.jpg", quality=90, exif_orientation=1)
        self.assert_written(blur(self.k, jpeg, self.path("from-jpeg.avif")), "JPEG into AVIF")
        self.assert_written(blur("-quality", 90, self.k, jpeg, self.path("at-90.avif")), "JPEG into AVIF at 90")
        self.assertEqual(fx.read_file(self.path("from-jpeg.avif")), fx.read_file(self.path("at-90.avif")),
                         "JPEG into AVIF: not at the JPEG's quality")
        self.assert_near(self.decoded(self.path("from-jpeg.avif")),
                         fx.exact_blur(np.asarray(opened(jpeg)), self.cells, 255, False), "JPEG into AVIF")

    def test_pictures_of_extreme_sides(self):
        """17000 x 16 is within falloff-blur's limit on pixels and beyond the
        16384 a side that libvips holds libheif to by default; 4500 x 30 and
        17000 x 16 are sides x265 cannot code. Each is written and read back
        whole (by libheif's own tool and by falloff-blur), or refused in one
        line: never a file that cannot be read."""
        for columns, rows in ((17000, 16), (4500, 30)):
            wide = self.rng.integers(0, 256, (rows, columns, 3), dtype=np.uint8)
            source = self.write("wide.png", fx.png(wide))
            for title, extension in OUTPUTS[:2]:
                what = f"{columns} x {rows} into {title}"
                with self.subTest(what):
                    target = self.path("wide." + extension)
                    if os.path.exists(target):
                        os.remove(target)
                    r = blur(self.k, source, target)
                    if r.returncode:
                        self.assert_refused(r, what, target)
                        self.assertFalse(os.path.exists(target), f"{what}: refused, yet written")
                        continue
                    self.assert_written(r, what)
                    self.assert_near(self.decoded(target), fx.exact_blur(wide, self.cells, 255, False), what)
                    self.assert_written(blur(self.k, target, self.path("wide-back.png")), f"{what}, read back")


class StrictHeif(Case):
    """A HEIF, AVIF or JPEG XL file cut short or damaged is refused in one
    line naming it and what is wrong; nothing is written."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        rng = np.random.default_rng(1161)
        cls.k = fx.write_file(os.path.join(cls.folder, "k.pgm"), falloff("-maxval", 65535, "-weight", 0.3, 5))
        cls.png = fx.write_file(os.path.join(cls.folder, "photo.png"), fx.png(smooth(rng, 40, 56)))

    def made(self, extension, options=()):
        """A HEIF, AVIF or bare JPEG XL file of the blur's own making."""
        target = self.path("made." + extension)
        self.assert_written(blur(*options, self.k, self.png, target), extension)
        return fx.read_file(target)

    def assert_refused_whole(self, data, name, what, *words):
        source = self.write(name, data)
        target = self.path("refused.png")
        if os.path.exists(target):
            os.remove(target)
        self.assert_refused(blur(self.k, source, target), what, source + ": ", *words)
        self.assertFalse(os.path.exists(target), f"{what}: an output was written")
        self.assertEqual(self.leftovers(), [], f"{what}: a temporary file was left")

    def jxl_container(self):
        target = self.path("box.jxl")
        run_tool(self, "cjxl", JXL_TOOLS, self.png, target, "-d", 1, "--container=1")
        data = fx.read_file(target)
        self.assertEqual([b[0] for b in boxes(data)][:1], [b"JXL "], "cjxl wrote no container")
        return data

    def test_a_file_cut_by_one_byte(self):
        heif_enc = self.path("enc.heic")
        run_tool(self, "heif-enc", HEIF_TOOLS, "-q", 80, self.png, "-o", heif_enc)
        cases = [("HEIF", "cut.heic", self.made("heic")), ("AVIF", "cut.avif", self.made("avif")),
                 ("heif-enc's HEIF", "cut-enc.heic", fx.read_file(heif_enc)),
                 ("a bare JPEG XL codestream", "cut.jxl", self.made("jxl")),
                 ("JPEG XL in its container", "cut-box.jxl", self.jxl_container())]
        for name, file, data in cases:
            self.assert_written(blur(self.k, self.write("whole-" + file, data), self.path("whole.png")), name)
            for where, length in (("by one byte", len(data) - 1), ("at half its length", len(data) // 2)):
                with self.subTest(f"{name} cut {where}"):
                    words = ("cut short or damaged: libjxl cannot decode it",) if "bare" in name else ("cut short",)
                    self.assert_refused_whole(data[:length], file, f"{name} cut {where}", *words)

    def test_damaged_boxes(self):
        for title, extension in (("HEIF", "heic"), ("AVIF", "avif")):
            data = self.made(extension)
            mdat_at, _, mdat_size = box(data, b"mdat")
            past = bytearray(data)
            struct.pack_into(">I", past, mdat_at, mdat_size + 1000)
            beyond = bytearray(data)
            for at, size in iloc_offsets(data):
                beyond[at:at + size] = (len(data) + 100).to_bytes(size, "big")
            meta_at = box(data, b"meta")[0]
            no_meta = data[:meta_at + 4] + b"free" + data[meta_at + 8:]
            iloc_at = box(data, b"meta", b"iloc")[0]
            no_iloc = data[:iloc_at + 4] + b"free" + data[iloc_at + 8:]
            pitm_at = box(data, b"meta", b"pitm")[0]
            no_pitm = data[:pitm_at + 4] + b"free" + data[pitm_at + 8:]
            unlocated = bytearray(data)  # the primary item an ID no item location has
            unlocated[pitm_at + 12:pitm_at + 14] = (0x7777).to_bytes(2, "big")
            cases = [("its mdat box running past the end", bytes(past), ["cut short", "mdat", "beyond the end"]),
                     ("an item's data beyond the file", bytes(beyond), ["cut short", "its item", "beyond the end"]),
                     ("no meta box", no_meta, ["damaged", "no meta box"]),
                     ("no item locations", no_iloc, ["damaged", "iloc"]),
                     ("no primary item", no_pitm, ["damaged", "no primary item (pitm)"]),
                     ("a primary item of no location", bytes(unlocated),
                      ["damaged", "primary item 30583 has no location"]),
                     ("a box before its ftyp", struct.pack(">I4s", 8, b"free") + data, ["not a picture"])]
            for name, damaged, words in cases:
                with self.subTest(f"{title}: {name}"):
                    self.assert_refused_whole(damaged, "damaged." + extension, f"{title}: {name}", *words)
        data = self.jxl_container()
        codestream_at, _, size = box(data, b"jxlc")
        past = bytearray(data)
        struct.pack_into(">I", past, codestream_at, size + 10)
        renamed = data[:codestream_at + 4] + b"free" + data[codestream_at + 8:]
        for name, damaged, words in (("its jxlc box running past the end", bytes(past), ["cut short", "jxlc"]),
                                     ("no codestream in its container", renamed, ["damaged", "no codestream"])):
            with self.subTest(f"JPEG XL: {name}"):
                self.assert_refused_whole(damaged, "damaged.jxl", f"JPEG XL: {name}", *words)

    def test_over_the_pixel_limit_from_its_header(self):
        """An ispe of 40000 x 30000 (1.2 gigapixels, over 2^30) in a file of
        a kilobyte: refused from the header, in an address space far too
        small to decode it."""
        for title, extension in (("HEIF", "heic"), ("AVIF", "avif")):
            with self.subTest(title):
                data = with_ispe(self.made(extension), 40000, 30000)
                source = self.write("huge." + extension, data)
                r = blur(self.k, source, self.path("huge.png"), preexec=address_limit(1 << 30))
                self.assert_refused(r, f"{title} of 40000 x 30000", source, "40000 x 30000",
                                    "more than the 1073741824 pixels")
                self.assertFalse(os.path.exists(self.path("huge.png")), title)
