// The boxes of the ISO base media file format that HEIF, AVIF and JPEG
// XL's container are made of: each within the file, and, for HEIF and
// AVIF, the ftyp first, a meta box, a primary item (pitm) that has a
// location, and every extent its item locations (iloc) give within the
// file. libheif reads what an iloc points to only as
// it decodes; a box cut short, or an extent beyond the end, is found here
// from the walk alone.
#include "read/check.hpp"

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace {

uint64_t number(const unsigned char *b, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++)
        v = v << 8 | b[i];
    return v;
}

// A box: its type, and where its contents lie.
struct box {
    char type[5];
    uint64_t start, end; // its contents: [start, end)
};

// The box at `at`, inside [.., limit): false, with the reason, where its
// header or its contents cross limit.
bool read_box(const byte_source &source, uint64_t at, uint64_t limit, box *b, check_reason *why) {
    unsigned char head[16];
    if (limit - at < 8 || read_at(source, at, head, 8) != 8)
        return reason(why, "cut short: a box's header crosses the end at byte %llu",
                      (unsigned long long)at);
    std::memcpy(b->type, head + 4, 4);
    b->type[4] = '\0';
    for (int i = 0; i < 4; i++)
        if (head[4 + i] < 0x20 || head[4 + i] > 0x7e) b->type[i] = '?';
    uint64_t size = number(head, 4), header = 8;
    if (size == 1) { // a 64-bit size follows
        if (limit - at < 16 || read_at(source, at + 8, head + 8, 8) != 8)
            return reason(why, "cut short: the %s box's size crosses the end", b->type);
        size = number(head + 8, 8);
        header = 16;
    } else if (size == 0) { // to the end of the file
        size = limit - at;
    }
    if (size < header)
        return reason(why, "damaged: the %s box is %llu bytes, less than its header", b->type,
                      (unsigned long long)size);
    if (size > limit - at)
        return reason(why, "cut short: the %s box of %llu bytes ends beyond the end of the file",
                      b->type, (unsigned long long)size);
    b->start = at + header;
    b->end = at + size;
    return true;
}

// Reads count bytes of [at, end) into out; false where they cross end.
bool take_at(const byte_source &source, uint64_t at, uint64_t end, unsigned char *out,
             size_t count) {
    return at <= end && end - at >= count && read_at(source, at, out, count) == long(count);
}

// An iloc box: every extent of every item within the file (construction
// method 0) or within the idat box (method 1); *primary_found set where
// item primary is among them.
bool check_locations(const byte_source &source, const box &iloc, const box *idat, uint64_t primary,
                     bool *primary_found, check_reason *why) {
    uint64_t at = iloc.start;
    unsigned char b[8];
    if (!take_at(source, at, iloc.end, b, 6))
        return reason(why, "damaged: its item locations (iloc) are cut short");
    const int version = b[0];
    if (version > 2) return reason(why, "damaged: its item locations are of version %d", version);
    const int offset_size = b[4] >> 4, length_size = b[4] & 15, base_size = b[5] >> 4;
    const int index_size = version >= 1 ? b[5] & 15 : 0;
    for (int s : {offset_size, length_size, base_size, index_size})
        if (s != 0 && s != 4 && s != 8)
            return reason(why, "damaged: its item locations give a field of %d bytes", s);
    at += 6;
    const int count_size = version < 2 ? 2 : 4;
    if (!take_at(source, at, iloc.end, b, size_t(count_size)))
        return reason(why, "damaged: its item locations are cut short");
    const uint64_t items = number(b, count_size);
    at += uint64_t(count_size);
    const uint64_t file_end = source.size;
    for (uint64_t i = 0; i < items; i++) {
        const int id_size = version < 2 ? 2 : 4;
        unsigned char entry[32];
        const size_t fixed = size_t(id_size) + (version >= 1 ? 2 : 0) + 2 + size_t(base_size) + 2;
        if (!take_at(source, at, iloc.end, entry, fixed))
            return reason(why, "damaged: its item locations are cut short");
        *primary_found = *primary_found || number(entry, id_size) == primary;
        size_t k = size_t(id_size);
        const int method = version >= 1 ? int(number(entry + k, 2) & 15) : 0;
        k += version >= 1 ? 2 : 0;
        k += 2; // data_reference_index
        const uint64_t base = number(entry + k, base_size);
        k += size_t(base_size);
        const uint64_t extents = number(entry + k, 2);
        at += fixed;
        for (uint64_t e = 0; e < extents; e++) {
            const size_t size = size_t(index_size + offset_size + length_size);
            if (!take_at(source, at, iloc.end, entry, size))
                return reason(why, "damaged: its item locations are cut short");
            const uint64_t offset = number(entry + index_size, offset_size);
            const uint64_t length = number(entry + index_size + offset_size, length_size);
            at += size;
            if (method == 2) continue; // within another item: that item's extents are checked
            const uint64_t from = method == 1 ? (idat ? idat->start : 0) : 0;
            const uint64_t end = method == 1 ? (idat ? idat->end : 0) : file_end;
            if (method == 1 && !idat)
                return reason(why, "damaged: an item lies in an idat box it does not have");
            const uint64_t first = from + base + offset;
            if (first < base || first > end || length > end - first)
                return reason(why,
                              "cut short: the data of its item %llu lies beyond the end of the %s",
                              (unsigned long long)(i + 1), method == 1 ? "idat box" : "file");
        }
    }
    return true;
}

// A meta box (a full box: 4 bytes of version and flags, then boxes): its
// primary item, its iloc's extents, and an idat among them.
bool check_meta(const byte_source &source, const box &meta, check_reason *why) {
    box iloc = {}, idat = {}, inner;
    bool have_iloc = false, have_idat = false, have_primary = false;
    uint64_t primary = 0;
    for (uint64_t at = meta.start + 4; at < meta.end; at = inner.end) {
        if (!read_box(source, at, meta.end, &inner, why)) return false;
        if (std::strcmp(inner.type, "pitm") == 0) { // a full box, then a 16- or 32-bit ID
            unsigned char b[8];
            if (!take_at(source, inner.start, inner.end, b, 6) ||
                (b[0] != 0 && !take_at(source, inner.start, inner.end, b, 8)))
                return reason(why, "damaged: its primary item (pitm) is cut short");
            primary = number(b + 4, b[0] == 0 ? 2 : 4);
            have_primary = true;
        }
        if (std::strcmp(inner.type, "iloc") == 0) {
            iloc = inner;
            have_iloc = true;
        }
        if (std::strcmp(inner.type, "idat") == 0) {
            idat = inner;
            have_idat = true;
        }
    }
    if (!have_iloc) return reason(why, "damaged: its meta box gives no item locations (iloc)");
    if (!have_primary) return reason(why, "damaged: its meta box names no primary item (pitm)");
    bool primary_found = false;
    if (!check_locations(source, iloc, have_idat ? &idat : nullptr, primary, &primary_found, why))
        return false;
    if (!primary_found)
        return reason(why, "damaged: its primary item %llu has no location (iloc)",
                      (unsigned long long)primary);
    return true;
}

} // namespace

bool check_heif(const byte_source &source, source_facts *, check_reason *why) {
    bool meta_seen = false;
    box b;
    for (uint64_t at = 0, first = 1; at < source.size; at = b.end, first = 0) {
        if (!read_box(source, at, source.size, &b, why)) return false;
        if (first && std::strcmp(b.type, "ftyp") != 0)
            return reason(why, "damaged: it does not start with its ftyp box");
        if (std::strcmp(b.type, "meta") == 0) {
            if (meta_seen) return reason(why, "damaged: it holds two meta boxes");
            meta_seen = true;
            if (!check_meta(source, b, why)) return false;
        }
    }
    if (!meta_seen) return reason(why, "damaged: it holds no meta box");
    return true;
}

bool check_jxl(const byte_source &source, source_facts *, check_reason *why) {
    static const unsigned char container[12] = {0, 0, 0, 12, 'J', 'X', 'L', ' ', 13, 10, 0x87, 10};
    unsigned char head[12];
    if (read_at(source, 0, head, 12) != 12 || std::memcmp(head, container, 12) != 0)
        return true; // a bare codestream: its decoder finds where it ends
    bool codestream = false;
    box b;
    for (uint64_t at = 0; at < source.size; at = b.end) {
        if (!read_box(source, at, source.size, &b, why)) return false;
        codestream =
            codestream || std::strcmp(b.type, "jxlc") == 0 || std::strcmp(b.type, "jxlp") == 0;
    }
    if (!codestream)
        return reason(why, "damaged: its container holds no codestream (jxlc or jxlp)");
    return true;
}
