"""Every output valid to the letter of its format, as the format's own
validator judges it, and holding what the source's format said of it:
one eXIf chunk in a PNG, a WebP's EXIF begun with its TIFF header, a
TIFF's camera tags, no resolution where the source gave none, an XMP
packet too large for one JPEG segment, progressive and interlaced
pictures as they came."""
import io
import json
import struct
import subprocess

import numpy as np
from PIL import Image, ImageCms

from common import Case, blur, fx, jpeg_with_segment, read_back, smooth, tool

# The validator of each output format that Debian has one for: (the
# command and its options, its Debian package).
VALIDATORS = {
    "png": (["pngcheck", "-q"], "pngcheck"),
    "jpg": (["jpeginfo", "-c"], "jpeginfo"),
    "webp": (["webpinfo", "-quiet"], "webp"),
    "tiff": (["tiffinfo"], "libtiff-tools"),
    "heic": (["heif-info"], "libheif-examples"),
    "avif": (["heif-info"], "libheif-examples"),
    "jxl": (["jxlinfo"], "libjxl-tools"),
}

CAMERA_TAGS = {271: "Make", 272: "Model", 305: "Software", 306: "ModifyDate", 315: "Artist",
               33432: "Copyright"}


def xmp_packet(description):
    """An XMP packet of a dc:description (its size as the text makes it)."""
    return ('<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">'
            '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:description><rdf:Alt><rdf:li xml:lang="x-default">'
            + description + '</rdf:li></rdf:Alt></dc:description></rdf:Description></rdf:RDF></x:xmpmeta>'
            '<?xpacket end="w"?>').encode()


def jpeg_segments(data):
    """The markers of a JPEG's segments up to its first scan: [(marker, payload)]."""
    found, at = [], 2
    while at + 4 <= len(data) and data[at] == 0xff:
        marker, length = data[at + 1], struct.unpack(">H", data[at + 2:at + 4])[0]
        found.append((marker, data[at + 4:at + 2 + length]))
        if marker == 0xda:
            break
        at += 2 + length
    return found


def webp_chunks(data):
    """The chunks of a WebP: [(kind, data)]."""
    found, at = [], 12
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        found.append((kind, data[at + 8:at + 8 + size]))
        at += 8 + size + (size & 1)
    return found


class Validity(Case):
    """Every output valid to the letter of its format."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.rng = np.random.default_rng(38)
        cls.icc = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()

    def setUp(self):
        self.k = self.kernel("-maxval", 65535, "-weight", 0.3, 5)

    def exiftool(self, *args):
        r = subprocess.run([tool(self, "exiftool", "libimage-exiftool-perl")] + [str(a) for a in args],
                           capture_output=True)
        return r.stdout.decode(errors="replace")

    def assert_valid(self, path, what):
        """path passes its format's validator and exiftool -validate."""
        extension = path.rsplit(".", 1)[1]
        command, package = VALIDATORS[extension]
        r = subprocess.run([tool(self, command[0], package)] + command[1:] + [path], capture_output=True)
        self.assertEqual((r.returncode, r.stderr.decode(errors="replace")), (0, ""),
                         f"{what}: {command[0]}: {r.stdout.decode(errors='replace')}")
        verdict = self.exiftool("-validate", "-warning", "-error", "-a", "-s", "-s", "-s", path).splitlines()
        if extension == "tiff" and fx.tiff_tags(fx.read_file(path))[259][0] == 8:
            # exiftool holds a TIFF to Baseline TIFF 6.0, whose compressions
            # are none, LZW, JPEG and PackBits; deflate, the default where the
            # source was no TIFF, is Adobe's TIFF supplement's (and libtiff's).
            self.assertEqual(verdict, ["1 Warning", "Invalid value for IFD0 tag 0x0103 Compression"],
                             f"{what}: exiftool -validate")
        else:
            self.assertEqual(verdict, ["OK"], f"{what}: exiftool -validate")

    def camera_jpeg(self, name="camera.jpg", **options):
        """A JPEG as a camera writes one: EXIF with its camera tags, GPS, the
        tags EXIF asks of JPEG data, orientation 6; a colour profile; XMP."""
        exif = Image.Exif()
        exif.update({271: "Canon", 272: "EOS R5", 274: 6, 305: "Firmware 1.8", 306: "2024:05:06 07:08:09",
                     282: 300.0, 283: 300.0, 296: 2, 0x0213: 1})
        exif.get_ifd(0x8769).update({0x9000: b"0232", 0x9101: b"\1\2\3\0", 0xa001: 1})
        exif.get_ifd(0x8825).update({0: b"\2\3\0\0", 1: "N", 2: (51.0, 30.0, 0.0)})
        photo = Image.fromarray(smooth(self.rng, 48, 64))
        buffer = io.BytesIO()
        photo.save(buffer, "JPEG", quality=90, exif=exif.tobytes(), icc_profile=self.icc, dpi=(300, 300),
                   **options)
        xmp = b"http://ns.adobe.com/xap/1.0/\0" + xmp_packet("a harbour at dusk")
        return self.write(name, jpeg_with_segment(buffer.getvalue(), 0xe1, xmp))

    def camera_tiff(self, name="camera.tiff", values=None):
        """A 16-bit TIFF as a raw developer writes one: its camera tags,
        orientation 6, a resolution of 300 dots an inch, a colour profile."""
        values = values or {271: "Nikon", 272: "Z 8", 305: "darktable 4.6", 306: "2024:05:06 07:08:09",
                            315: "A. Photographer", 33432: "(c) 2024 A. Photographer"}
        tags = [(tag, fx.ASCII, value.encode() + b"\0") for tag, value in values.items()]
        tags += [(274, fx.SHORT, [6]), (282, fx.RATIONAL, [(300, 1)]), (283, fx.RATIONAL, [(300, 1)]),
                 (296, fx.SHORT, [2]), (34675, fx.UNDEFINED, self.icc)]
        pixels = self.rng.integers(0, 65536, (40, 56, 3), dtype=np.uint16)
        return self.write(name, fx.tiff(pixels, tags=sorted(tags)))

    def test_every_output_passes_its_formats_validator(self):
        rgba = np.dstack([smooth(self.rng, 40, 56), self.rng.choice([0, 128, 255], (40, 56)).astype(np.uint8)])
        sources = [("a camera JPEG", self.camera_jpeg()), ("a 16-bit camera TIFF", self.camera_tiff()),
                   ("a PNG with alpha", self.picture("alpha.png", rgba))]
        for source_name, source in sources:
            if not source.endswith(".png"):  # the fixture as valid as its output must be
                self.assert_valid(source, f"{source_name} itself")
            for extension in VALIDATORS:
                what = f"{source_name} into {extension}"
                with self.subTest(what):
                    target = self.path(f"valid.{extension}")
                    self.assert_written(blur(self.k, source, target), what)
                    self.assert_valid(target, what)

    def test_a_png_holds_one_exif_chunk_before_its_data(self):
        for name, source in [("a camera JPEG", self.camera_jpeg()), ("a camera TIFF", self.camera_tiff())]:
            with self.subTest(name):
                self.assert_written(blur(self.k, source, self.path("one.png")), name)
                kinds = [kind for kind, _ in fx.png_chunks(fx.read_file(self.path("one.png")))]
                self.assertEqual(kinds.count(b"eXIf"), 1, f"{name}: {kinds}")
                self.assertLess(kinds.index(b"eXIf"), kinds.index(b"IDAT"), f"{name}: {kinds}")

    def test_a_webps_exif_starts_with_its_tiff_header(self):
        for name, source in [("a camera JPEG", self.camera_jpeg()), ("a camera TIFF", self.camera_tiff())]:
            with self.subTest(name):
                self.assert_written(blur(self.k, source, self.path("header.webp")), name)
                data = fx.read_file(self.path("header.webp"))
                exif = [d for kind, d in webp_chunks(data) if kind == b"EXIF"]
                self.assertEqual(len(exif), 1, name)
                self.assertIn(exif[0][:4], (b"II*\0", b"MM\0*"), f"{name}: {exif[0][:8]!r}")
                self.assertEqual(struct.unpack("<I", data[4:8])[0], len(data) - 8, f"{name}: the RIFF size")
                with Image.open(self.path("header.webp")) as out:
                    self.assertEqual(out.getexif().get(271), "Canon" if "JPEG" in name else "Nikon",
                                     f"{name}: its EXIF read back")

    def test_camera_tags_reach_every_output_that_holds_them(self):
        short = {271: "Sny", 272: "A1", 305: "x", 306: "2024:05:06 07:08:09", 315: "Jo", 33432: "(c)"}
        sources = [("a camera TIFF", self.camera_tiff()),
                   ("values of four bytes or fewer", self.camera_tiff("short.tiff", short))]
        for source_name, source in sources:
            data = fx.read_file(source)
            want = {name: bytes(fx.tiff_tags(data)[tag]).rstrip(b"\0").decode() for tag, name in
                    CAMERA_TAGS.items()}
            for target, args in [("tags.tiff", []), ("-", ["-format", "tiff"]), ("tags.jpg", []),
                                 ("tags.png", []), ("tags.webp", []), ("tags.heic", [])]:
                what = f"{source_name} into {target} {' '.join(args)}"
                with self.subTest(what):
                    r = blur(*args, self.k, source, target if target == "-" else self.path(target))
                    self.assertEqual((r.returncode, r.stderr), (0, b""), what)
                    out = self.path("piped.tiff")
                    if target == "-":
                        fx.write_file(out, r.stdout)
                    else:
                        out = self.path(target)
                    found = json.loads(self.exiftool("-j", "-IFD0:all", "-n", out))[0]
                    got = {name: str(found.get(name)) for name in want}
                    self.assertEqual(got, want, what)
                    self.assert_valid(out, what)

    def test_a_resolution_without_a_unit_is_dropped(self):
        exif = Image.Exif()
        exif.update({282: 1.0, 283: 1.0, 296: 1, 271: "Canon"})
        ratio = io.BytesIO()
        Image.fromarray(smooth(self.rng, 32, 32)).save(ratio, "JPEG", exif=exif.tobytes())
        pixels = smooth(self.rng, 24, 32)
        unitless = [(282, fx.RATIONAL, [(3, 1)]), (283, fx.RATIONAL, [(3, 1)]), (296, fx.SHORT, [1])]
        sources = [("EXIF of 1/1, unit none", self.write("ratio.jpg", ratio.getvalue())),
                   ("a TIFF of 3/3, unit none", self.write("ratio.tiff", fx.tiff(pixels, tags=unitless))),
                   ("a TIFF of no resolution", self.write("none.tiff", fx.tiff(pixels)))]
        for source_name, source in sources:
            for target in ("dpi.jpg", "dpi.png", "dpi.tiff"):
                what = f"{source_name} into {target}"
                with self.subTest(what):
                    self.assert_written(blur(self.k, source, self.path(target)), what)
                    with Image.open(self.path(target)) as out:
                        dpi = out.info.get("dpi")
                    self.assertIsNotNone(dpi, what)
                    # libvips' own default: as for a picture of no resolution
                    self.assertAlmostEqual(float(dpi[0]), 72, delta=0.01, msg=what)
                    self.assertAlmostEqual(float(dpi[1]), 72, delta=0.01, msg=what)

    def test_an_xmp_packet_too_large_for_one_jpeg_segment(self):
        # libvips' JPEG writer drops a packet over 60000 bytes: one of 62 KB
        # fits a segment; one of 100 KB goes as Extended XMP.
        cases = []
        for size, source_format in [(61500, "JPEG"), (100000, "PNG")]:
            packet = xmp_packet("x" * size)
            buffer = io.BytesIO()
            Image.fromarray(smooth(self.rng, 24, 32)).save(buffer, source_format)
            if source_format == "JPEG":
                payload = b"http://ns.adobe.com/xap/1.0/\0" + packet
                source = self.write("xmp62.jpg", jpeg_with_segment(buffer.getvalue(), 0xe1, payload))
            else:
                chunk = b"XML:com.adobe.xmp\0\0\0\0\0" + packet
                png = buffer.getvalue()
                source = self.write("xmp100.png", png[:33] + fx.chunk(b"iTXt", chunk) + png[33:])
            cases.append((f"a packet of {len(packet)} bytes from a {source_format}", source, size))
        for what, source, size in cases:
            with self.subTest(what):
                target = self.path("xmp.jpg")
                self.assert_written(blur(self.k, source, target), what)
                self.assert_valid(target, what)
                described = self.exiftool("-b", "-XMP-dc:Description", target)
                self.assertEqual(described, "x" * size, f"{what}: the packet read back whole")
                segments = [p for m, p in jpeg_segments(fx.read_file(target)) if m == 0xe1 and b"xmp" in p[:40]]
                extended = [p for p in segments if p.startswith(b"http://ns.adobe.com/xmp/extension/\0")]
                self.assertEqual(len(extended), 0 if size < 65000 else 2, f"{what}: its Extended XMP")

    def test_progressive_and_interlaced_pictures_stay_so(self):
        photo = Image.fromarray(smooth(self.rng, 40, 56))
        progressive, baseline = io.BytesIO(), io.BytesIO()
        photo.save(progressive, "JPEG", quality=90, progressive=True)
        photo.save(baseline, "JPEG", quality=90)
        sources = {"progressive.jpg": progressive.getvalue(), "baseline.jpg": baseline.getvalue(),
                   "adam7.png": fx.interlaced_png(smooth(self.rng, 40, 56)),
                   "plain.png": fx.png(smooth(self.rng, 40, 56))}
        for name, data in sources.items():
            self.write(name, data)
        # (source, target, what the target's frame says: a JPEG's SOF marker, a PNG's interlace method)
        cases = [("progressive.jpg", "out.jpg", 0xc2), ("baseline.jpg", "out.jpg", 0xc0),
                 ("adam7.png", "out.png", 1), ("plain.png", "out.png", 0),
                 ("progressive.jpg", "out.png", 0), ("adam7.png", "out.jpg", 0xc0)]
        for source, target, want in cases:
            what = f"{source} into {target}"
            with self.subTest(what):
                out = self.path(target)
                self.assert_written(blur(self.k, self.path(source), out), what)
                data = fx.read_file(out)
                if target.endswith(".jpg"):
                    got = [m for m, _ in jpeg_segments(data) if 0xc0 <= m <= 0xcf and m not in (0xc4, 0xcc)][0]
                else:
                    got = dict(fx.png_chunks(data))[b"IHDR"][12]
                self.assertEqual(got, want, what)
                self.assert_valid(out, what)
                self.assertEqual(read_back(out).shape[:2], (40, 56), what)
