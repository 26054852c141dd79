// The metadata a blurred picture keeps: all of it that its format holds,
// but the EXIF thumbnail, which would show the picture unblurred; and its
// orientation wherever the format can hold one.
#include "write/write.hpp"

#include <cstring>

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

// EXIF of one entry, the orientation, which libvips completes on saving.
// libvips 8.14 makes no EXIF where the picture brought none, so a TIFF's
// orientation tag would be lost in a PNG or a WebP (the case "a TIFF keeps
// its profile, orientation and resolution").
void give_orientation(VipsImage *image) {
    const int orientation = vips_image_get_orientation(image);
    if (orientation <= 1 || vips_image_get_typeof(image, VIPS_META_EXIF_NAME)) return;
    static const unsigned char head[] = {'E', 'x', 'i', 'f', 0,    0,    'I', 'I', 42, 0, 8, 0,
                                         0,   0,   1,   0,   0x12, 0x01, 3,   0,   1,  0, 0, 0};
    unsigned char exif[sizeof head + 8];
    std::memcpy(exif, head, sizeof head);
    const unsigned char tail[8] = {(unsigned char)orientation, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(exif + sizeof head, tail, sizeof tail);
    vips_image_set_blob_copy(image, VIPS_META_EXIF_NAME, exif, sizeof exif);
}

} // namespace

void keep_metadata(VipsImage *image, const output_plan &plan) {
    // libvips rebuilds the EXIF data from these fields as it saves: without
    // the thumbnail's, IFD1 and the thumbnail go with them.
    remove_fields(image, "exif-ifd1-");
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
    if ((plan.format->holds & holds_orientation) && !plan.strip) give_orientation(image);
}
