// Formats by their magic numbers: those read, and those refused by name.
#include "sniff.hpp"

#include <cstring>

namespace {

// Tells what a file is from its leading bytes. Both public functions ask looks_like_pnm first and
// only then let find walk the table of signatures, where a row gives the bytes, their place, the
// format and a name. sniffed_format answers with the format, sniffed_format_name with the name,
// which a refused format has too. Nothing is kept between calls.
struct magic {
    const char *bytes; // at offset 0, or at `at`
    size_t length;
    size_t at;
    image_format format; // format_none: refused
    const char *name;
};

// Lengths are written out because some signatures hold NUL bytes: strlen would count only 3 of the
// 4 bytes of the first TIFF row.
const magic magics[] = {
    {"\xff\xd8\xff", 3, 0, format_jpeg, "a JPEG picture"},
    {"\x89PNG\r\n\x1a\n", 8, 0, format_png, "a PNG picture"},
    {"II*\0", 4, 0, format_tiff, "a TIFF picture"},
    {"MM\0*", 4, 0, format_tiff, "a TIFF picture"},
    {"WEBP", 4, 8, format_webp, "a WebP picture"},
    {"GIF87a", 6, 0, format_gif, "a GIF picture"},
    {"GIF89a", 6, 0, format_gif, "a GIF picture"},
    {"II+\0", 4, 0, format_none, "a BigTIFF picture"},
    {"MM\0+", 4, 0, format_none, "a BigTIFF picture"},
    {"BM", 2, 0, format_none, "a BMP picture"},
    {"ftypavif", 8, 4, format_none, "an AVIF picture"},
    {"ftypheic", 8, 4, format_none, "a HEIF picture"},
    {"ftypheix", 8, 4, format_none, "a HEIF picture"},
    {"ftypmif1", 8, 4, format_none, "a HEIF picture"},
    {"ftypmsf1", 8, 4, format_none, "a HEIF picture"},
    {"\xff\x0a", 2, 0, format_none, "a JPEG XL picture"},
    {"\0\0\0\x0cJXL ", 8, 0, format_none, "a JPEG XL picture"},
    {"\0\0\0\x0cjP  ", 8, 0, format_none, "a JPEG 2000 picture"},
    {"\xff\x4f\xff\x51", 4, 0, format_none, "a JPEG 2000 picture"},
    {"%PDF", 4, 0, format_none, "a PDF document"},
    {"<svg", 4, 0, format_none, "an SVG drawing"},
    {"<?xml", 5, 0, format_none, "an XML file (SVG?)"},
    {"8BPS", 4, 0, format_none, "a Photoshop document"},
    {"\x76\x2f\x31\x01", 4, 0, format_none, "an OpenEXR picture"},
    {"SIMPLE  =", 9, 0, format_none, "a FITS file"},
    {"#?RADIANCE", 10, 0, format_none, "a Radiance HDR picture"},
    {"#?RGBE", 6, 0, format_none, "a Radiance HDR picture"},
    {"\x08\xf2\xa6\xb6", 4, 0, format_none, "a VIPS image"},
    {"\xb6\xa6\xf2\x08", 4, 0, format_none, "a VIPS image"},
    {"MATLAB", 6, 0, format_none, "a MATLAB file"},
    {"\0\0\1\0", 4, 0, format_none, "a Windows icon"},
    {"qoif", 4, 0, format_none, "a QOI picture"},
    {"P7", 2, 0, format_none, "a PAM image"},
    {"PF", 2, 0, format_none, "a PFM image"},
    {"Pf", 2, 0, format_none, "a PFM image"},
};

// Returns the first row that matches. The length test comes before memcmp and keeps it inside the
// buffer: the WebP row, 4 bytes at offset 8, needs a count of at least 12.
const magic *find(const unsigned char *bytes, size_t count) {
    for (const magic &m : magics)
        if (count >= m.at + m.length && std::memcmp(bytes + m.at, m.bytes, m.length) == 0)
            return &m;
    return nullptr;
}

} // namespace

image_format sniffed_format(const unsigned char *bytes, size_t count) {
    if (looks_like_pnm(bytes, count)) return format_pnm;
    const magic *m = find(bytes, count);
    // The WebP row looks only at offset 8, so the RIFF at offset 0 is tested here. A match means
    // at least 12 bytes, enough for these 4.
    if (m && m->format == format_webp && std::memcmp(bytes, "RIFF", 4) != 0) return format_none;
    // A refused format and an unknown one both come out as format_none.
    return m ? m->format : format_none;
}

const char *sniffed_format_name(const unsigned char *bytes, size_t count) {
    if (looks_like_pnm(bytes, count)) {
        const char kind = char(bytes[1]);
        return kind == '1' || kind == '4'   ? "a PBM image"
               : kind == '2' || kind == '5' ? "a PGM image"
                                            : "a PPM image";
    }
    const magic *m = find(bytes, count);
    return m ? m->name : nullptr;
}
