// The metadata a blurred picture keeps: all of it that its format holds,
// but the EXIF thumbnail, which would show the picture unblurred; and its
// orientation wherever the format can hold one.
#include "read/check.hpp"
#include "write/write.hpp"

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// The names of image's fields that start with prefix, in a list of their own.
struct collecting {
    const char *prefix;
    GSList *names;
};

void *collect(VipsImage *, const char *name, GValue *, void *into) {
    collecting *c = static_cast<collecting *>(into);
    if (std::strncmp(name, c->prefix, std::strlen(c->prefix)) == 0)
        c->names = g_slist_prepend(c->names, g_strdup(name));
    return nullptr;
}

// Removes every field of image whose name starts with prefix.
void remove_fields(VipsImage *image, const char *prefix) {
    collecting c = {prefix, nullptr};
    vips_image_map(image, collect, &c);
    for (GSList *f = c.names; f; f = f->next)
        vips_image_remove(image, static_cast<const char *>(f->data));
    g_slist_free_full(c.names, g_free);
}

// An EXIF entry as give_exif writes it: a SHORT or LONG number, or bytes.
struct exif_entry {
    unsigned tag, type;
    uint32_t number;   // SHORT (3), LONG (4)
    const void *bytes; // ASCII (2), UNDEFINED (7): size bytes
    uint32_t size;
};

// Appends a directory of the n entries, sorted here by tag; those of more
// than four bytes point at *values on, which moves past them.
void put_directory(GByteArray *exif, exif_entry *e, int n, uint32_t *values) {
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && e[j - 1].tag > e[j].tag; j--)
            std::swap(e[j - 1], e[j]);
    auto put = [exif](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++) {
            const guint8 b = guint8(v >> (8 * i));
            g_byte_array_append(exif, &b, 1);
        }
    };
    put(uint32_t(n), 2);
    for (int i = 0; i < n; i++) {
        put(e[i].tag, 2);
        put(e[i].type, 2);
        if (!e[i].bytes) {
            put(1, 4);
            put(e[i].number, 4);
        } else if (e[i].size <= 4) {
            put(e[i].size, 4);
            guint8 inline_value[4] = {};
            std::memcpy(inline_value, e[i].bytes, e[i].size);
            g_byte_array_append(exif, inline_value, 4);
        } else {
            put(e[i].size, 4);
            put(*values, 4);
            *values += e[i].size + (e[i].size & 1);
        }
    }
    put(0, 4); // no next directory
}

// Appends the bytes of the entries of more than four, in order.
void put_values(GByteArray *exif, const exif_entry *e, int n) {
    for (int i = 0; i < n; i++)
        if (e[i].bytes && e[i].size > 4) {
            g_byte_array_append(exif, static_cast<const guint8 *>(e[i].bytes), e[i].size);
            if (e[i].size & 1) g_byte_array_append(exif, reinterpret_cast<const guint8 *>(""), 1);
        }
}

// EXIF of the picture's orientation and camera tags (see camera_tags),
// where it brought none: libvips 8.14 makes no EXIF of a TIFF's tags, so
// they would be lost in a JPEG, a PNG or a WebP. Little endian, one
// directory; libvips completes it on saving (resolution, size, version).
void give_exif(VipsImage *image, const output_plan &plan) {
    if (vips_image_get_typeof(image, VIPS_META_EXIF_NAME)) return;
    exif_entry first[camera_tag_count + 1];
    int n = 0;
    const int orientation = vips_image_get_orientation(image);
    if (orientation > 1) first[n++] = {274, 3, uint32_t(orientation), nullptr, 0};
    for (int k = 0; k < camera_tag_count; k++)
        if (plan.camera && plan.camera[k][0])
            first[n++] = {camera_tags[k], 2, 0, plan.camera[k],
                          uint32_t(std::strlen(plan.camera[k]) + 1)};
    if (n == 0) return;
    GByteArray *exif = g_byte_array_new();
    g_byte_array_append(exif, reinterpret_cast<const guint8 *>("Exif\0\0II*\0\x08\0\0\0"), 14);
    uint32_t values = 8 + 2 + 12 * uint32_t(n) + 4;
    put_directory(exif, first, n, &values);
    put_values(exif, first, n);
    vips_image_set_blob_copy(image, VIPS_META_EXIF_NAME, exif->data, exif->len);
    g_byte_array_free(exif, TRUE);
}

// The tags EXIF asks of JPEG data that libvips leaves out of the EXIF it
// makes or completes: YCbCrPositioning (centred), and ComponentsConfiguration
// (Y, Cb, Cr), whose value libexif gives a new entry.
void complete_jpeg_exif(VipsImage *image) {
    if (!vips_image_get_typeof(image, VIPS_META_EXIF_NAME)) return;
    if (!vips_image_get_typeof(image, "exif-ifd0-YCbCrPositioning"))
        vips_image_set_string(image, "exif-ifd0-YCbCrPositioning",
                              "1 (Centered, Short, 1 components, 2 bytes)");
    if (!vips_image_get_typeof(image, "exif-ifd2-ComponentsConfiguration"))
        vips_image_set_string(image, "exif-ifd2-ComponentsConfiguration",
                              "Y Cb Cr - (Y Cb Cr -, Undefined, 4 components, 4 bytes)");
}

// A resolution of no unit (EXIF's or a TIFF's ResolutionUnit 1) is a ratio
// of width to height, which libvips 8.14 takes for pixels a millimetre (25.4
// dots an inch), as it does a TIFF of no resolution at all: both are
// dropped, and the output has libvips' own default of 72 dots an inch, as
// a PNG or JPEG of none does. (A JFIF density of no unit libvips drops.)
void drop_unitless_resolution(VipsImage *image, const output_plan &plan) {
    const char *unit = nullptr;
    const bool exif = vips_image_get_typeof(image, "exif-ifd0-ResolutionUnit") &&
                      vips_image_get_string(image, "exif-ifd0-ResolutionUnit", &unit) == 0 &&
                      std::strncmp(unit, "1 ", 2) == 0;
    if (!exif && !plan.unitless) return;
    image->Xres = image->Yres = 72 / 25.4;
    vips_image_remove(image, "exif-ifd0-XResolution");
    vips_image_remove(image, "exif-ifd0-YResolution");
    vips_image_remove(image, "exif-ifd0-ResolutionUnit");
    vips_image_remove(image, "resolution-unit");
}

// A number of an EXIF field as libvips gives it ("300/1 (300, Rational,
// ...)"), or 0 where there is none.
double exif_number(VipsImage *image, const char *field) {
    const char *text = nullptr;
    double over = 0, under = 1;
    if (!vips_image_get_typeof(image, field) || vips_image_get_string(image, field, &text) != 0)
        return 0;
    const int read = std::sscanf(text, "%lf/%lf", &over, &under);
    return read >= 1 && under > 0 ? over / (read == 2 ? under : 1) : 0;
}

// The resolution of a picture whose format holds none of its own (WebP,
// HEIF, GIF, PNM, ...): its EXIF's, in dots an inch or a centimetre, which
// libvips 8.14 reads into the fields but not into the picture (so that it
// wrote 25.4 back into the EXIF of a 300 dpi WebP); else none at all, and
// the output has libvips' default of 72 dots an inch, not 25.4.
void resolution_of_exif(VipsImage *image) {
    const double x = exif_number(image, "exif-ifd0-XResolution");
    const double y = exif_number(image, "exif-ifd0-YResolution");
    const double unit = exif_number(image, "exif-ifd0-ResolutionUnit");
    const double per_mm = unit == 2 ? 25.4 : unit == 3 ? 10 : 0;
    if (x > 0 && y > 0 && per_mm > 0) {
        image->Xres = x / per_mm;
        image->Yres = y / per_mm;
        vips_image_set_string(image, "resolution-unit", unit == 2 ? "in" : "cm");
    } else if (unit != 1) { // of no unit: dropped below
        image->Xres = image->Yres = 72 / 25.4;
    }
}

} // namespace

void keep_metadata(VipsImage *image, const output_plan &plan) {
    // libvips rebuilds the EXIF data from these fields as it saves: without
    // the thumbnail's, IFD1 and the thumbnail go with them.
    remove_fields(image, "exif-ifd1-");
    if (plan.resolution_of_exif) resolution_of_exif(image);
    drop_unitless_resolution(image, plan);
    vips_image_remove(image, "jpeg-thumbnail-data");
    // -strip: EXIF (GPS among it), XMP and IPTC go; the colour profile,
    // which the colours need, and the resolution stay; the pixels were
    // turned upright, since no orientation is left to show them by.
    if (plan.strip) {
        remove_fields(image, "exif-");
        vips_image_remove(image, VIPS_META_XMP_NAME);
        vips_image_remove(image, VIPS_META_IPTC_NAME);
        vips_image_remove(image, VIPS_META_PHOTOSHOP_NAME);
        vips_image_remove(image, VIPS_META_ORIENTATION);
    }
    // libvips 8.14 writes a TIFF's IPTC cut short (11 bytes of a JPEG's
    // Photoshop resource): none is better than a broken one.
    if (!(plan.format->holds & holds_iptc)) vips_image_remove(image, VIPS_META_IPTC_NAME);
    if ((plan.format->holds & holds_exif) && !plan.strip) give_exif(image, plan);
    if (plan.format->takes & gives_jpeg_exif) complete_jpeg_exif(image);
}
