// A WebP's RIFF chunks, each within the file's RIFF size and the file
// (libvips' loader decodes a WebP whose last chunk is cut short: the case
// "a WebP cut by one byte"), and whether its frames are lossy.
#include "read/check.hpp"

#include <cstring>

namespace {

// Walks the chunks; facts->lossy where a VP8 (lossy) frame is among them.
bool walk_chunks(const byte_source &source, source_facts *facts, check_reason *why) {
    unsigned char head[12];
    if (read_at(source, 0, head, 12) != 12) return reason(why, "cut short: it ends in its header");
    const uint64_t end = 8 + uint64_t(little_endian(head + 4));
    if (end > source.size)
        return reason(why, "cut short: its RIFF header says %llu bytes, and it has %llu",
                      (unsigned long long)end, (unsigned long long)source.size);
    for (uint64_t at = 12; at < end;) {
        unsigned char chunk[8];
        if (end - at < 8 || read_at(source, at, chunk, 8) != 8)
            return reason(why, "damaged: a chunk's header crosses the end of its RIFF size");
        const uint64_t size = little_endian(chunk + 4);
        if (size > end - at - 8)
            return reason(why, "damaged: a chunk runs past the end of its RIFF size");
        if (std::memcmp(chunk, "VP8 ", 4) == 0) facts->lossy = true;
        at += 8 + size + (size & 1);
    }
    return true;
}

} // namespace

bool webp_facts(const byte_source &source, source_facts *facts, check_reason *why) {
    return walk_chunks(source, facts, why);
}

bool check_webp(const byte_source &source, source_facts *facts, check_reason *why) {
    return walk_chunks(source, facts, why);
}
