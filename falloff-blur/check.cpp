// The structure checks of PNG, GIF and WebP, and what they share.
#include "check.hpp"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <zlib.h>

// Walks an image file's chunks or blocks in order and stops at the first thing wrong, leaving a
// sentence about it in a check_reason and returning false. PNG and GIF are read through a buffered
// byte stream, WebP by reads at offsets, and JPEG and TIFF go to checkers of their own. Two
// entries at the end choose by format: one also gathers facts about the source, the other gives
// only the verdict. The PNG check goes deepest, since it inflates the image data and compares its
// size with what the header implies. PNG and GIF keep their streams in static storage, so calls to
// the same check must not overlap.
bool reason(check_reason *why, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(why->text, sizeof why->text, format, args);
    va_end(args);
    // Being false every time lets a caller fail in one step, as return reason(...) or ok =
    // reason(...).
    return false;
}

namespace {

// Takes count bytes into out; false at the end of the file.
bool take(byte_stream *s, void *out, size_t count) {
    unsigned char *to = static_cast<unsigned char *>(out);
    for (size_t i = 0; i < count; i++) {
        const int c = next_byte(s);
        if (c < 0) return false;
        to[i] = (unsigned char)c;
    }
    return true;
}

// Each byte is widened before its shift, so a top byte of 0x80 or more does not shift into an
// int's sign bit. The bytes 00 00 00 0d give 13.
uint32_t big_endian(const unsigned char *b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

uint32_t little_endian(const unsigned char *b) {
    return uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}

// A read error takes precedence: a stream that stopped on one has not shown that the file itself
// is short.
bool cut_short(const byte_stream *s, check_reason *why, const char *before) {
    if (s->error) return reason(why, "%s", std::strerror(s->error));
    return reason(why, "cut short: it ends before %s", before);
}

// The bytes an image's filtered rows take, as its IDAT chunks inflate to.
uint64_t png_raw_size(uint32_t width, uint32_t height, int depth, int colour, int interlace) {
    static const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    // A colour type above 6 lies outside the table and counts as no bits a pixel.
    const uint64_t bits = uint64_t(depth) * uint64_t(colour <= 6 ? channels[colour] : 0);
    const auto rows = [&](uint64_t columns, uint64_t count) {
        // Each row has one filter byte before its pixels, packed and rounded up to whole bytes: 10
        // pixels of 1 bit take 1 + 2 = 3 bytes. An empty pass has no rows, so no filter bytes
        // either.
        return columns && count ? count * (1 + (columns * bits + 7) / 8) : 0;
    };
    if (!interlace) return rows(width, height);
    static const int pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}; // x, y, dx, dy
    uint64_t all = 0;
    for (const auto &p : pass) {
        // Columns are counted from the pass's first, rounding up. A 5 x 5 picture gives the second
        // pass (5 - 4 + 7) / 8 = 1 column, and a width of 4 gives it none.
        const uint64_t w = width > uint32_t(p[0]) ? (width - p[0] + p[2] - 1) / p[2] : 0;
        const uint64_t h = height > uint32_t(p[1]) ? (height - p[1] + p[3] - 1) / p[3] : 0;
        all += rows(w, h);
    }
    return all;
}

// The image data of a PNG: every IDAT chunk's bytes inflated to the end of
// the deflate stream, whose Adler-32 zlib checks there.
struct png_inflate {
    z_stream z;
    bool started, ended, broken;
    uint64_t inflated;
    unsigned char out[1 << 16];
};

// May be called with any split of the stream, as z carries the state between calls. The output is
// only counted, each round overwriting the last, so memory stays fixed whatever the picture's
// size.
void inflate_some(png_inflate *d, const unsigned char *bytes, size_t count) {
    if (d->broken) return;
    d->z.next_in = const_cast<unsigned char *>(bytes);
    d->z.avail_in = unsigned(count);
    while (d->z.avail_in > 0 && !d->ended) {
        d->z.next_out = d->out;
        d->z.avail_out = sizeof d->out;
        const int status = inflate(&d->z, Z_NO_FLUSH);
        d->inflated += sizeof d->out - d->z.avail_out;
        if (status == Z_STREAM_END) {
            d->ended = true;
        } else if (status != Z_OK) {
            d->broken = true;
            return;
        }
    }
    if (d->ended && d->z.avail_in > 0) d->broken = true; // bytes after the stream's end
}

} // namespace

bool check_png(const byte_source &source, check_reason *why) {
    static byte_stream stream;
    byte_stream *s = &stream;
    start_stream(s, &source, 8);
    static png_inflate data;
    // Zeroed allocator fields make zlib use its own allocator, and inflateInit reads them, so this
    // comes first.
    std::memset(&data.z, 0, sizeof data.z);
    data.started = data.ended = data.broken = false;
    data.inflated = 0;
    // From here on each failure breaks out of the loop instead of returning, so that inflateEnd is
    // reached.
    if (inflateInit(&data.z) != Z_OK) return reason(why, "not enough memory to check it");
    uint32_t width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    bool ok = true;
    for (bool first = true;; first = false) {
        unsigned char head[8];
        if (!take(s, head, 8)) {
            ok = cut_short(s, why, "its IEND chunk");
            break;
        }
        const uint32_t length = big_endian(head);
        char type[5] = {char(head[4]), char(head[5]), char(head[6]), char(head[7]), 0};
        if (length > 0x7fffffffu) {
            ok = reason(why, "damaged: a chunk of %u bytes, beyond the format's limit", length);
            break;
        }
        // Refuses both a first chunk that is not IHDR and a later one that is. The length of 13
        // also keeps the copy into ihdr within its bounds.
        if (first != (std::strcmp(type, "IHDR") == 0) || (first && length != 13)) {
            ok = reason(why, "damaged: it does not start with its header chunk (IHDR)");
            break;
        }
        if (std::strcmp(type, "acTL") == 0 && !data.started) {
            ok = reason(why, "an animated PNG: one picture goes in and one comes out");
            break;
        }
        const bool idat = std::strcmp(type, "IDAT") == 0;
        const bool text = std::strcmp(type, "tEXt") == 0 || std::strcmp(type, "zTXt") == 0 ||
                          std::strcmp(type, "iTXt") == 0;
        // The CRC covers the chunk's type and data but not its length, hence the start at head +
        // 4.
        uLong crc = crc32(0L, head + 4, 4);
        unsigned char ihdr[13];
        unsigned char keyword[80]; // a text chunk's, up to its NUL: 1 to 79 bytes
        uint32_t keyword_length = 0;
        // A chunk may span several buffers, so it is taken in pieces. An empty one, such as IEND,
        // skips the loop.
        for (uint32_t left = length; left > 0;) {
            if (s->at == s->length && !refill(s)) break;
            const size_t n = left < s->length - s->at ? left : s->length - s->at;
            const unsigned char *bytes = s->buffer + s->at;
            crc = crc32(crc, bytes, unsigned(n));
            // 13 - left is how much has already arrived: if 5 bytes came first, left is 8 and the
            // rest goes in at offset 5.
            if (first) std::memcpy(ihdr + (13 - left), bytes, n);
            // length - left + i is the byte's place in the chunk, so only its first 80 bytes are
            // kept, however they are split.
            for (size_t i = 0; text && i < n && length - left + i < sizeof keyword; i++)
                keyword[keyword_length++] = bytes[i];
            if (idat) {
                data.started = true;
                inflate_some(&data, bytes, n);
            }
            s->at += n;
            left -= uint32_t(n);
            if (left == 0) break;
        }
        unsigned char stored[4];
        if (!take(s, stored, 4)) {
            ok = cut_short(s, why, "its IEND chunk");
            break;
        }
        if (big_endian(stored) != uint32_t(crc)) {
            ok = reason(why, "damaged: the CRC of its %s chunk is wrong", type);
            break;
        }
        if (text) {
            const void *end = std::memchr(keyword, 0, keyword_length);
            // With no NUL among the bytes kept, 80 stands for too long and fails the test below. A
            // 79-byte keyword still passes, its NUL being the 80th byte.
            const size_t size =
                end ? size_t(static_cast<const unsigned char *>(end) - keyword) : 80;
            if (size < 1 || size > 79) {
                ok = reason(why, "damaged: a %s chunk whose keyword is not 1 to 79 bytes", type);
                break;
            }
        }
        if (first) {
            width = big_endian(ihdr);
            height = big_endian(ihdr + 4);
            depth = ihdr[8];
            colour = ihdr[9];
            interlace = ihdr[12];
        }
        if (std::strcmp(type, "IEND") == 0) break;
    }
    const uint64_t want = png_raw_size(width, height, depth, colour, interlace);
    // Testing ok first keeps an earlier, more exact reason from being overwritten.
    if (ok && (data.broken || !data.ended))
        ok = reason(why, "damaged: its image data does not inflate whole (deflate and Adler-32)");
    if (ok && data.inflated != want)
        ok = reason(why, "damaged: its image data holds %llu bytes, not the %llu of its rows",
                    (unsigned long long)data.inflated, (unsigned long long)want);
    inflateEnd(&data.z);
    return ok;
}

namespace {

// Skips a GIF's data sub-blocks, up to the empty one.
bool skip_sub_blocks(byte_stream *s) {
    for (;;) {
        const int size = next_byte(s);
        if (size < 0) return false;
        if (size == 0) return true;
        for (int i = 0; i < size; i++)
            if (next_byte(s) < 0) return false;
    }
}

} // namespace

bool check_gif(const byte_source &source, check_reason *why) {
    static byte_stream stream;
    byte_stream *s = &stream;
    start_stream(s, &source, 6);
    unsigned char screen[7];
    if (!take(s, screen, 7)) return cut_short(s, why, "its trailer");
    // The low three bits give the colour table's size, at 3 bytes a colour: 0 means 3 << 1 = 6
    // bytes, 7 means 3 << 8 = 768.
    uint64_t table = screen[4] & 0x80 ? 3u << ((screen[4] & 7) + 1) : 0;
    for (uint64_t i = 0; i < table; i++)
        if (next_byte(s) < 0) return cut_short(s, why, "its trailer");
    for (;;) {
        const int block = next_byte(s);
        if (block < 0) return cut_short(s, why, "its trailer");
        if (block == 0x3b) return true;
        if (block == 0x21) {
            // The byte before the sub-blocks is the extension's label.
            if (next_byte(s) < 0 || !skip_sub_blocks(s)) return cut_short(s, why, "its trailer");
        } else if (block == 0x2c) {
            unsigned char image[9];
            if (!take(s, image, 9)) return cut_short(s, why, "its trailer");
            table = image[8] & 0x80 ? 3u << ((image[8] & 7) + 1) : 0;
            for (uint64_t i = 0; i < table; i++)
                if (next_byte(s) < 0) return cut_short(s, why, "its trailer");
            // The byte before the sub-blocks is the LZW minimum code size. The compressed data is
            // stepped over, not decoded.
            if (next_byte(s) < 0 || !skip_sub_blocks(s)) return cut_short(s, why, "its trailer");
        } else {
            return reason(why, "damaged: a block of an unknown kind (0x%02x) at byte %llu", block,
                          (unsigned long long)(stream_offset(s) - 1));
        }
    }
}

bool check_webp(const byte_source &source, source_facts *facts, check_reason *why) {
    unsigned char head[12];
    if (read_at(source, 0, head, 12) != 12) return reason(why, "cut short: it ends in its header");
    // The header's size leaves out the first 8 bytes. The sum is made in 64 bits so that a size
    // near 4 GiB cannot wrap.
    const uint64_t end = 8 + uint64_t(little_endian(head + 4));
    if (end > source.size)
        return reason(why, "cut short: its header says %llu bytes, and it has %llu",
                      (unsigned long long)end, (unsigned long long)source.size);
    for (uint64_t at = 12; at < end;) {
        unsigned char chunk[8];
        if (end - at < 8 || read_at(source, at, chunk, 8) != 8)
            return reason(why, "damaged: a chunk's header crosses the end of the file");
        const uint64_t size = little_endian(chunk + 4);
        // The test above ensures end - at is at least 8, so this subtraction cannot wrap.
        if (size > end - at - 8)
            return reason(why, "damaged: a chunk runs past the end of the file");
        if (std::memcmp(chunk, "VP8 ", 4) == 0) facts->lossy = true;
        // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14. If the last
        // chunk's padding is absent, at passes end by one and the loop still stops.
        at += 8 + size + (size & 1);
    }
    return true;
}

// The facts are reset before anything is read, so none are left from an earlier source. Formats
// without a case here succeed with those defaults.
bool read_source_facts(const byte_source &source, image_format format, source_facts *facts,
                       check_reason *why) {
    *facts = {0, false, false, -1};
    switch (format) {
    case format_jpeg:
        facts->lossy = true;
        return check_jpeg(source, facts, true, why);
    case format_tiff:
        return check_tiff(source, facts, why);
    case format_webp:
        return check_webp(source, facts, why);
    default:
        return true;
    }
}

bool check_structure(const byte_source &source, image_format format, check_reason *why) {
    // Only there because the checkers want somewhere to put facts; they are dropped on return.
    source_facts facts;
    switch (format) {
    case format_png:
        return check_png(source, why);
    case format_jpeg:
        return check_jpeg(source, &facts, false, why);
    case format_gif:
        return check_gif(source, why);
    case format_tiff:
        return check_tiff(source, &facts, why);
    case format_webp:
        return check_webp(source, &facts, why);
    default:
        return true;
    }
}
