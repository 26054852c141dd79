// The metadata a blurred picture keeps: all of it that its format holds,
// but the EXIF thumbnail, which would show the picture unblurred; and its
// orientation wherever the format can hold one.
#include "write/write.hpp"

#include <cstring>

namespace {

void *collect_ifd1(VipsImage *, const char *name, GValue *, void *list) {
    if (std::strncmp(name, "exif-ifd1-", 10) == 0)
        *static_cast<GSList **>(list) =
            g_slist_prepend(*static_cast<GSList **>(list), g_strdup(name));
    return nullptr;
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
    GSList *fields = nullptr;
    vips_image_map(image, collect_ifd1, &fields);
    for (GSList *f = fields; f; f = f->next)
        vips_image_remove(image, static_cast<const char *>(f->data));
    g_slist_free_full(fields, g_free);
    vips_image_remove(image, "jpeg-thumbnail-data");
    // libvips 8.14 writes a TIFF's IPTC cut short (11 bytes of a JPEG's
    // Photoshop resource): none is better than a broken one.
    if (!(plan.format->holds & holds_iptc)) vips_image_remove(image, VIPS_META_IPTC_NAME);
    if (plan.format->holds & holds_orientation) give_orientation(image);
}
