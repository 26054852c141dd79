// A TIFF's first directory, every value and strip or tile of it within the
// file, and its compression as libvips would write it.
#include "check.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <vips/vips.h>

namespace {

// Proves that what a TIFF's directory points at ends within the file, without decoding a pixel.
// check_tiff reads the header, then the directory's table, then the positions and lengths of the
// strips or tiles, and stops at the first failure with its reason. Multi-byte values go through
// number, so the byte order in the header's first byte has to be settled in tiff_file before any
// of them is taken. The compression is picked up on the way, translated to libvips' own values.
struct tiff_file {
    const byte_source *source;
    bool big_endian;
};

// Byte i, counted from the value's low end, lands at bit 8 * i, so the host's own order plays no
// part: the bytes 01 00 give 1 in a little-endian file and 256 in a big-endian one. At most 4
// bytes fit the result.
uint32_t number(const tiff_file &f, const unsigned char *b, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++)
        v |= uint32_t(b[f.big_endian ? bytes - 1 - i : i]) << (8 * i);
    return v;
}

// The byte sizes of the field types of TIFF 6.0.
int type_size(uint32_t type) {
    // Indexed by the type's number; type 0 and numbers past 13 give 0, so such an entry counts as
    // holding no bytes.
    static const int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < sizeof sizes / sizeof sizes[0] ? sizes[type] : 0;
}

// The compressions libvips writes, from the TIFF tag's values.
int vips_compression(uint32_t tag) {
    switch (tag) {
    case 1:
        return VIPS_FOREIGN_TIFF_COMPRESSION_NONE;
    case 5:
        return VIPS_FOREIGN_TIFF_COMPRESSION_LZW;
    case 7:
        return VIPS_FOREIGN_TIFF_COMPRESSION_JPEG;
    case 8:
    case 32946:
        return VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE;
    case 32773:
        return VIPS_FOREIGN_TIFF_COMPRESSION_PACKBITS;
    case 50000:
        return VIPS_FOREIGN_TIFF_COMPRESSION_ZSTD;
    case 50001:
        return VIPS_FOREIGN_TIFF_COMPRESSION_WEBP;
    default:
        return -1; // CCITT's bilevel codes among them: a blurred picture is grey
    }
}

// Reads the count values of an entry's offsets or byte counts.
bool values(const tiff_file &f, const unsigned char *entry, uint32_t *out, uint32_t count,
            check_reason *why) {
    const uint32_t type = number(f, entry + 2, 2);
    const int size = type == 3 ? 2 : 4;
    if (type != 3 && type != 4) return reason(why, "damaged: strip offsets of type %u", type);
    // An entry has four bytes for its value: two SHORTs fit and are read in place, two LONGs take
    // 8 bytes, so the field holds their position in the file instead.
    if (uint64_t(count) * size <= 4) {
        for (uint32_t i = 0; i < count; i++)
            out[i] = number(f, entry + 8 + i * size, size);
        return true;
    }
    const uint32_t at = number(f, entry + 8, 4);
    unsigned char *bytes = static_cast<unsigned char *>(std::malloc(size_t(count) * size));
    if (!bytes) return reason(why, "not enough memory for its %u strips", count);
    const bool whole = read_at(*f.source, at, bytes, size_t(count) * size) == long(count) * size;
    for (uint32_t i = 0; whole && i < count; i++)
        out[i] = number(f, bytes + i * size, size);
    std::free(bytes);
    return whole ? true : reason(why, "cut short: its strip table lies beyond the end of the file");
}

} // namespace

bool check_tiff(const byte_source &source, source_facts *facts, check_reason *why) {
    unsigned char head[8];
    if (read_at(source, 0, head, 8) != 8) return reason(why, "cut short: it ends in its header");
    const tiff_file f = {&source, head[0] == 'M'};
    const uint32_t directory = number(f, head + 4, 4);
    unsigned char count_bytes[2];
    if (read_at(source, directory, count_bytes, 2) != 2)
        return reason(why, "cut short: its directory lies beyond the end of the file");
    const uint32_t entries = number(f, count_bytes, 2);
    // Room for the 65535 entries a 16-bit count can claim. offsets and counts below point into
    // this static table, so two calls must not overlap.
    static unsigned char table[12 * 65536];
    if (read_at(source, directory + 2, table, 12 * size_t(entries)) != long(12 * entries))
        return reason(why, "cut short: it ends in its directory");
    const unsigned char *offsets = nullptr, *counts = nullptr;
    for (uint32_t i = 0; i < entries; i++) {
        const unsigned char *e = table + 12 * i;
        const uint32_t tag = number(f, e, 2), type = number(f, e + 2, 2);
        const uint64_t bytes = uint64_t(number(f, e + 4, 4)) * type_size(type);
        // Summed in 64 bits, since a position and a size near 2^32 would wrap in 32. A value that
        // ends exactly at the file's end passes.
        if (bytes > 4 && uint64_t(number(f, e + 8, 4)) + bytes > source.size)
            return reason(why, "cut short: the value of its tag %u lies beyond the end of the file",
                          tag);
        if (tag == 259) facts->compression = vips_compression(number(f, e + 8, type == 3 ? 2 : 4));
        // Strips and tiles have tags of their own but the same layout, so one pair of pointers
        // serves both.
        if (tag == 273 || tag == 324) offsets = e;
        if (tag == 279 || tag == 325) counts = e;
    }
    if (!offsets || !counts) return reason(why, "damaged: its directory gives no strips or tiles");
    const uint32_t pieces = number(f, offsets + 4, 4);
    if (pieces != number(f, counts + 4, 4) || pieces == 0)
        return reason(why, "damaged: %u strip offsets for %u strip sizes", pieces,
                      number(f, counts + 4, 4));
    // One block holds both arrays, positions in the first half and sizes in the second, so a
    // single free releases them.
    uint32_t *at = static_cast<uint32_t *>(std::malloc(2 * sizeof(uint32_t) * size_t(pieces)));
    if (!at) return reason(why, "not enough memory for its %u strips", pieces);
    uint32_t *size = at + pieces;
    bool ok = values(f, offsets, at, pieces, why) && values(f, counts, size, pieces, why);
    for (uint32_t i = 0; ok && i < pieces; i++)
        if (uint64_t(at[i]) + size[i] > source.size)
            ok =
                reason(why, "cut short: its strip or tile %u of %u ends beyond the end of the file",
                       i + 1, pieces);
    std::free(at);
    return ok;
}
