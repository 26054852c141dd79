// A TIFF's directories: each within the file with the offset of the next
// one, every value of every tag within the file, and every strip or tile;
// and its compression as libvips would write it. libvips' loader decodes a
// TIFF cut inside its last strip, or its next-directory offset, without a
// word (the cases "an uncompressed TIFF cut by one byte" and "a TIFF cut
// inside its next-directory offset"). Every count is bounded by what the
// file's length allows before it is read, and nothing is allocated by it.
#include "read/check.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <vips/vips.h>

namespace {

struct tiff_file {
    const byte_source *source;
    bool big_endian;
};

uint32_t number(const tiff_file &f, const unsigned char *b, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++)
        v |= uint32_t(b[f.big_endian ? bytes - 1 - i : i]) << (8 * i);
    return v;
}

// The byte sizes of the field types of TIFF 6.0; 0 for a type it does not
// know, whose values a reader passes over.
int type_size(uint32_t type) {
    static const int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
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

// A strip or tile table: where its values are and how they are stored.
struct piece_table {
    const unsigned char *entry; // its directory entry
    uint32_t count;
    int size; // 2 (SHORT) or 4 (LONG)
};

// The bytes a table takes outside its directory entry.
uint64_t outside_bytes(const piece_table &t) {
    const uint64_t bytes = uint64_t(t.count) * uint64_t(t.size);
    return bytes > 4 ? bytes : 0;
}

// Value i of a table, read in blocks: false at a read error.
struct table_reader {
    uint32_t block[1024];
    uint32_t first, filled; // the values held: first .. first + filled - 1
};

bool value_at(const tiff_file &f, const piece_table &t, uint32_t i, table_reader *r,
              uint32_t *value) {
    if (uint64_t(t.count) * uint64_t(t.size) <= 4) {
        *value = number(f, t.entry + 8 + i * uint32_t(t.size), t.size);
        return true;
    }
    if (i < r->first || i >= r->first + r->filled) {
        unsigned char bytes[sizeof r->block];
        const uint32_t many = t.count - i < 1024 ? t.count - i : 1024;
        const uint64_t at = uint64_t(number(f, t.entry + 8, 4)) + uint64_t(i) * uint32_t(t.size);
        const size_t length = size_t(many) * size_t(t.size);
        if (read_at(*f.source, at, bytes, length) != long(length)) return false;
        for (uint32_t k = 0; k < many; k++)
            r->block[k] = number(f, bytes + k * uint32_t(t.size), t.size);
        r->first = i;
        r->filled = many;
    }
    *value = r->block[i - r->first];
    return true;
}

bool check_entries(const tiff_file &f, const unsigned char *table, uint32_t entries, int page,
                   source_facts *facts, uint64_t *spent, check_reason *why);

// One directory at offset at: its entries, its pieces; *next the next
// directory's offset (0: none). Adds the bytes it and its strip or tile
// tables take to *spent.
bool check_directory(const tiff_file &f, uint32_t at, int page, source_facts *facts, uint32_t *next,
                     uint64_t *spent, check_reason *why) {
    const byte_source &source = *f.source;
    unsigned char count_bytes[2];
    if (read_at(source, at, count_bytes, 2) != 2)
        return reason(why, "cut short: its directory lies beyond the end of the file");
    const uint32_t entries = number(f, count_bytes, 2);
    // The entries and the next directory's offset after them: within the
    // file before anything is allocated for them.
    const size_t length = 12 * size_t(entries) + 4;
    if (uint64_t(at) + 2 + length > source.size)
        return reason(why, "cut short: it ends in its directory");
    *spent += 2 + length;
    unsigned char *table = static_cast<unsigned char *>(std::malloc(length));
    if (!table) return reason(why, "not enough memory to check it");
    const bool whole = read_at(source, uint64_t(at) + 2, table, length) == long(length);
    const bool ok = whole ? check_entries(f, table, entries, page, facts, spent, why)
                          : reason(why, "cut short: it ends in its directory");
    *next = whole ? number(f, table + 12 * entries, 4) : 0;
    std::free(table);
    return ok;
}

// The entries of a directory, and the strips or tiles they give.
bool check_entries(const tiff_file &f, const unsigned char *table, uint32_t entries, int page,
                   source_facts *facts, uint64_t *spent, check_reason *why) {
    const byte_source &source = *f.source;
    piece_table offsets = {}, counts = {};
    bool resolution = false, unit_none = false;
    for (uint32_t i = 0; i < entries; i++) {
        const unsigned char *e = table + 12 * i;
        const uint32_t tag = number(f, e, 2), type = number(f, e + 2, 2);
        const uint32_t count = number(f, e + 4, 4);
        const bool pieces = tag == 273 || tag == 324 || tag == 279 || tag == 325;
        if (pieces && type != 3 && type != 4)
            return reason(why,
                          "damaged: its tag %u (strips or tiles) is of type %u, not SHORT or LONG",
                          tag, type);
        const uint64_t bytes = uint64_t(count) * uint64_t(type_size(type));
        if (bytes > 4 && uint64_t(number(f, e + 8, 4)) + bytes > source.size)
            return reason(why, "cut short: the value of its tag %u lies beyond the end of the file",
                          tag);
        if (tag == 259 && page == 1)
            facts->compression = vips_compression(number(f, e + 8, type == 3 ? 2 : 4));
        if (tag == 282 && page == 1) resolution = true;
        if (tag == 296 && page == 1 && type == 3) unit_none = number(f, e + 8, 2) == 1;
        for (int k = 0; k < camera_tag_count && page == 1 && type == 2; k++)
            if (tag == camera_tags[k] && count > 0) { // ASCII, within the file: checked above
                char *value = facts->camera[k];
                const size_t length = count < 256 ? count : 255;
                if (count <= 4) {
                    std::memcpy(value, e + 8, length);
                } else if (read_at(source, number(f, e + 8, 4), value, length) != long(length)) {
                    continue;
                }
                value[length] = '\0';
            }
        const piece_table t = {e, count, type == 3 ? 2 : 4};
        if (tag == 273 || tag == 324) offsets = t;
        if (tag == 279 || tag == 325) counts = t;
    }
    if (page == 1) facts->unitless = !resolution || unit_none;
    if (!offsets.entry || !counts.entry)
        return reason(why, "damaged: its directory gives no strips or tiles");
    if (offsets.count != counts.count || offsets.count == 0)
        return reason(why, "damaged: %u strip offsets for %u strip sizes", offsets.count,
                      counts.count);
    *spent += outside_bytes(offsets) + outside_bytes(counts);
    table_reader where, sizes;
    where.first = where.filled = sizes.first = sizes.filled = 0;
    for (uint32_t i = 0; i < offsets.count; i++) {
        uint32_t start = 0, size = 0;
        if (!value_at(f, offsets, i, &where, &start) || !value_at(f, counts, i, &sizes, &size))
            return reason(why, "cut short: its strip table lies beyond the end of the file");
        if (uint64_t(start) + size > source.size)
            return reason(why,
                          "cut short: its strip or tile %u of %u ends beyond the end of the file",
                          i + 1, offsets.count);
    }
    return true;
}

// Walks the directories from the first, as long as those walked fit in the
// file, or just the first.
bool walk_directories(const byte_source &source, source_facts *facts, bool every,
                      check_reason *why) {
    unsigned char head[8];
    if (read_at(source, 0, head, 8) != 8) return reason(why, "cut short: it ends in its header");
    const tiff_file f = {&source, head[0] == 'M'};
    uint32_t at = number(f, head + 4, 4);
    // Directories lie apart, and so do their strip or tile tables: once
    // those walked take more bytes than the file has, the walk is going
    // round a loop. (A bound on the pages alone would let a loop through a
    // directory of many entries walk it as many times as the file has
    // bytes to spare: minutes for a TIFF of a megabyte.)
    uint64_t spent = 0;
    for (uint64_t page = 1; at != 0; page++) {
        if (spent > source.size) return reason(why, "damaged: its directories run in a loop");
        uint32_t next = 0;
        if (!check_directory(f, at, int(page), facts, &next, &spent, why)) return false;
        if (!every) return true;
        at = next;
    }
    return true;
}

} // namespace

bool tiff_facts(const byte_source &source, source_facts *facts, check_reason *why) {
    return walk_directories(source, facts, false, why);
}

bool check_tiff(const byte_source &source, source_facts *facts, check_reason *why) {
    return walk_directories(source, facts, true, why);
}
