// EXIF without its thumbnail: IFD0's link to IFD1 cut and the thumbnail's
// bytes cleared, so that libvips, which rebuilds the EXIF data on saving,
// finds no thumbnail to carry over.
#include "exif.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Offsets stored in EXIF count from the TIFF header, so tiff points past any "Exif" prefix and
// size leaves that prefix out. big_endian holds only once the signature has been checked.
struct exif_bytes {
    unsigned char *tiff; // the TIFF header inside the blob
    size_t size;
    bool big_endian;
};

// Puts the value together from its least significant byte up. Big-endian bytes 01 12 give 0x12
// first, then 0x01 shifted by 8: 0x112. It checks no bounds: the caller must know that at + bytes
// lies within size.
uint32_t number(const exif_bytes &e, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++)
        v |= uint32_t(e.tiff[at + (e.big_endian ? bytes - 1 - i : i)]) << (8 * i);
    return v;
}

// Only gathers the names: removing a field while vips_image_map walks them would change the table
// under the walk. Returning null keeps the walk going.
void *collect_ifd1(VipsImage *, const char *name, GValue *, void *list) {
    if (std::strncmp(name, "exif-ifd1-", 10) == 0)
        *static_cast<GSList **>(list) =
            g_slist_prepend(*static_cast<GSList **>(list), g_strdup(name));
    return nullptr;
}

} // namespace

// The fields libvips made of IFD1 go first, so they are gone even where the raw EXIF data is
// missing or is left alone by one of the early returns below.
void drop_exif_thumbnail(VipsImage *image) {
    GSList *fields = nullptr;
    vips_image_map(image, collect_ifd1, &fields);
    for (GSList *f = fields; f; f = f->next)
        vips_image_remove(image, static_cast<const char *>(f->data));
    g_slist_free_full(fields, g_free);
    vips_image_remove(image, "jpeg-thumbnail-data");
    const void *blob = nullptr;
    size_t length = 0;
    if (!vips_image_get_typeof(image, VIPS_META_EXIF_NAME) ||
        vips_image_get_blob(image, VIPS_META_EXIF_NAME, &blob, &length) != 0)
        return;
    // The blob belongs to the image, so the edits are made on a copy. Asking for at least one byte
    // lets null mean only a failed allocation.
    unsigned char *copy = static_cast<unsigned char *>(std::malloc(length ? length : 1));
    if (!copy) return; // kept whole rather than lost
    std::memcpy(copy, blob, length);
    const size_t skip = length >= 6 && std::memcmp(copy, "Exif\0\0", 6) == 0 ? 6 : 0;
    exif_bytes e = {copy + skip, length - skip, false};
    if (e.size < 8 ||
        (std::memcmp(e.tiff, "II*\0", 4) != 0 && std::memcmp(e.tiff, "MM\0*", 4) != 0)) {
        std::free(copy);
        return;
    }
    e.big_endian = e.tiff[0] == 'M';
    const uint32_t ifd0 = number(e, 4, 4);
    if (uint64_t(ifd0) + 2 > e.size) {
        std::free(copy);
        return;
    }
    // A directory is a 2-byte count, 12 bytes an entry, then the 4-byte offset of the next one.
    // With IFD0 at 8 and 3 entries, the link is at 8 + 2 + 36 = 46. A zero link means there is no
    // IFD1.
    const size_t link = ifd0 + 2 + 12 * size_t(number(e, ifd0, 2));
    if (link + 4 > e.size || number(e, link, 4) == 0) {
        std::free(copy);
        return;
    }
    const uint32_t ifd1 = number(e, link, 4);
    if (uint64_t(ifd1) + 2 <= e.size) {
        const uint32_t entries = number(e, ifd1, 2);
        uint32_t at = 0, size = 0;
        for (uint32_t i = 0; i < entries && ifd1 + 2 + 12 * uint64_t(i + 1) <= e.size; i++) {
            const size_t entry = ifd1 + 2 + 12 * size_t(i);
            const uint32_t tag = number(e, entry, 2);
            // Tags 0x201 and 0x202 give the thumbnail's offset and length; an entry's value starts
            // at its byte 8.
            if (tag == 0x201) at = number(e, entry + 8, 4);
            if (tag == 0x202) size = number(e, entry + 8, 4);
        }
        if (size && uint64_t(at) + size <= e.size) std::memset(e.tiff + at, 0, size);
        // IFD1's count, entries and own link, cut to the end of the data where the count claims
        // more than is there.
        const size_t end = ifd1 + 2 + 12 * size_t(entries) + 4;
        std::memset(e.tiff + ifd1, 0, end <= e.size ? end - ifd1 : e.size - ifd1);
    }
    // A zero link ends the chain at IFD0. The length stays as it was, so the offsets in the
    // remaining entries still hold.
    std::memset(e.tiff + link, 0, 4);
    vips_image_set_blob_copy(image, VIPS_META_EXIF_NAME, copy, length);
    std::free(copy);
}

void keep_orientation(VipsImage *image) {
    const int orientation = vips_image_get_orientation(image);
    if (orientation <= 1 || vips_image_get_typeof(image, VIPS_META_EXIF_NAME)) return;
    // EXIF of one entry, the orientation, which libvips completes on saving.
    static const unsigned char head[] = {'E', 'x', 'i', 'f', 0,    0,    'I', 'I', 42, 0, 8, 0,
                                         0,   0,   1,   0,   0x12, 0x01, 3,   0,   1,  0, 0, 0};
    // The 24 bytes of head stop just before the entry's value. The tail adds that value, low byte
    // first as "II" demands, and a zero link to any next directory.
    unsigned char exif[sizeof head + 8];
    std::memcpy(exif, head, sizeof head);
    const unsigned char tail[8] = {(unsigned char)orientation, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(exif + sizeof head, tail, sizeof tail);
    vips_image_set_blob_copy(image, VIPS_META_EXIF_NAME, exif, sizeof exif);
}
