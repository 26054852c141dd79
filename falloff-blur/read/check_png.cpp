// A PNG's structure: its chunks and their CRCs, its image data inflated
// whole (libvips' loader lets a wrong Adler-32, bytes after the deflate
// stream's end and a missing IEND through: the cases "a PNG whose Adler-32
// fails", "bytes after the end of the deflate stream" and "a PNG without
// its IEND"), and no animation.
#include "read/check.hpp"
#include "run/quote.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

namespace {

// The bytes an image's filtered rows take, as its IDAT chunks inflate to.
uint64_t png_raw_size(uint32_t width, uint32_t height, int depth, int colour, int interlace) {
    static const int channels[] = {1, 0, 3, 1, 2, 0, 4};
    // A colour type that PNG does not define (1, 5 or above 6) gets no channels, so its rows come
    // to one byte each.
    const uint64_t bits = uint64_t(depth) * uint64_t(colour <= 6 ? channels[colour] : 0);
    const auto rows = [&](uint64_t columns, uint64_t count) {
        // Each row is a filter byte and then its pixels packed into whole bytes: 10 columns of 1
        // bit take 1 + (10 + 7) / 8 = 3 bytes. A pass without columns or rows takes nothing, not
        // even filter bytes.
        return columns && count ? count * (1 + (columns * bits + 7) / 8) : 0;
    };
    if (!interlace) return rows(width, height);
    static const int pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}; // x, y, dx, dy
    uint64_t all = 0;
    for (const auto &p : pass) {
        // The columns this pass takes, rounded up; the test against p[0] keeps the unsigned
        // subtraction from wrapping. For a 5 by 5 image the second pass (x 4, dx 8) has (5 - 4 +
        // 7) / 8 = 1 column, and at width 4 it has none. At 8-bit greyscale the seven passes of
        // that image add up to 36 bytes, where the same image without interlacing takes 30.
        const uint64_t w = width > uint32_t(p[0]) ? (width - p[0] + p[2] - 1) / p[2] : 0;
        const uint64_t h = height > uint32_t(p[1]) ? (height - p[1] + p[3] - 1) / p[3] : 0;
        all += rows(w, h);
    }
    return all;
}

// The image data of a PNG: every IDAT chunk's bytes inflated to the end of
// the deflate stream, whose Adler-32 zlib checks there.
struct png_inflate {
    // Has to be zeroed before inflateInit, which reads its allocator fields; calloc does that, and
    // clears the flags too.
    z_stream z;
    bool started, ended, broken, trailing;
    uint64_t inflated;
    // Scratch room that each inflate call overwrites: only the number of bytes made is kept, never
    // the pixels.
    unsigned char out[1 << 16];
};

// Takes the image data in pieces of whatever size the stream's buffer holds. One deflate stream
// may run across many IDAT chunks, so z carries its state from call to call.
void inflate_some(png_inflate *d, const unsigned char *bytes, size_t count) {
    if (d->broken || d->trailing) return;
    if (d->ended) {
        d->trailing = count > 0;
        return;
    }
    d->z.next_in = const_cast<unsigned char *>(bytes);
    d->z.avail_in = unsigned(count);
    // One piece can inflate to far more than out holds, so this goes round until the input is used
    // up or the stream ends.
    while (d->z.avail_in > 0 && !d->ended) {
        d->z.next_out = d->out;
        d->z.avail_out = sizeof d->out;
        const int status = inflate(&d->z, Z_NO_FLUSH);
        d->inflated += sizeof d->out - d->z.avail_out;
        // zlib gives this status only once the Adler-32 has matched; a wrong one comes back as a
        // data error and sets broken.
        if (status == Z_STREAM_END) {
            d->ended = true;
        } else if (status != Z_OK) {
            d->broken = true;
            return;
        }
    }
    if (d->ended && d->z.avail_in > 0) d->trailing = true; // bytes after the stream's end
}

// A chunk's type is four ASCII letters.
bool letters(const char *type) {
    for (int i = 0; i < 4; i++)
        if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')))
            return false;
    return true;
}

} // namespace

// Walks the chunks up to IEND, checking each CRC and inflating IDAT data on the way, and judges
// the image data only after the walk. From the loop on, a failure sets ok and breaks rather than
// returning, so that the inflater and both allocations are released at the end.
bool check_png(const byte_source &source, source_facts *, check_reason *why) {
    byte_stream *s = new_stream(source, 8);
    png_inflate *inflating = static_cast<png_inflate *>(std::calloc(1, sizeof(png_inflate)));
    if (!s || !inflating || inflateInit(&inflating->z) != Z_OK) {
        std::free(s);
        std::free(inflating);
        return reason(why, "not enough memory to check it");
    }
    png_inflate &data = *inflating;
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
        // Comes before any message that prints type as it stands; a type that fails is quoted
        // instead.
        if (!letters(type)) {
            char quoted[64];
            ok = reason(why, "damaged: a chunk whose type is not four letters (%s)",
                        quote_name(quoted, sizeof quoted, type));
            break;
        }
        if (length > 0x7fffffffu) {
            ok = reason(why, "damaged: a chunk of %u bytes, beyond the format's limit", length);
            break;
        }
        // Refuses a later IHDR as well as a missing first one. The length of 13 is what lets the
        // copy into ihdr below fill it exactly.
        if (first != (std::strcmp(type, "IHDR") == 0) || (first && length != 13)) {
            ok = reason(why, "damaged: it does not start with its header chunk (IHDR)");
            break;
        }
        // Only an acTL ahead of the image data makes a PNG animated, hence the test of started.
        if (std::strcmp(type, "acTL") == 0 && !data.started) {
            ok = reason(why, "an animated PNG: one picture goes in and one comes out");
            break;
        }
        const bool idat = std::strcmp(type, "IDAT") == 0;
        const bool text = std::strcmp(type, "tEXt") == 0 || std::strcmp(type, "zTXt") == 0 ||
                          std::strcmp(type, "iTXt") == 0;
        // The CRC covers the type and the contents, but not the length.
        uLong crc = crc32(0L, head + 4, 4);
        unsigned char ihdr[13];
        unsigned char keyword[80]; // a text chunk's, up to its NUL: 1 to 79 bytes
        uint32_t keyword_length = 0;
        for (uint32_t left = length; left > 0;) {
            // Leaves the loop with bytes still owed; the read of the CRC below then reports the
            // cut.
            if (s->at == s->length && !refill(s)) break;
            const size_t n = left < s->length - s->at ? left : s->length - s->at;
            const unsigned char *bytes = s->buffer + s->at;
            crc = crc32(crc, bytes, unsigned(n));
            // 13 - left is how much of the header is already copied: if a refill splits it after 5
            // bytes, left is 8 and the rest goes to offset 5.
            if (first) std::memcpy(ihdr + (13 - left), bytes, n);
            // length - left + i is the byte's place in the chunk, so only the first 80 bytes are
            // kept, however the buffer splits them.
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
            // Without a NUL among the kept bytes the size counts as 80 and is refused, as is an
            // empty chunk. A keyword of 79 bytes has its NUL at index 79, the last one kept.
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
    // Broken is asked first because a broken stream has not ended either, and the byte count last
    // because it means something only for a stream that ended. A file without IDAT data is
    // reported as a stream that does not end.
    if (ok && data.broken)
        ok = reason(why, "damaged: its image data does not inflate whole (deflate and Adler-32)");
    if (ok && data.trailing)
        ok = reason(why, "damaged: bytes after the end of its image data's deflate stream");
    if (ok && !data.ended)
        ok = reason(why, "damaged: its image data's deflate stream does not end");
    if (ok && data.inflated != want)
        ok = reason(why, "damaged: its image data holds %llu bytes, not the %llu of its rows",
                    (unsigned long long)data.inflated, (unsigned long long)want);
    inflateEnd(&data.z);
    std::free(inflating);
    std::free(s);
    return ok;
}

// Reads the header at its fixed place, with no walk and no CRC: 8 bytes of signature, 4 of length,
// the type at 12, and the interlace method as the last of the 13 bytes of contents, at 28.
bool png_facts(const byte_source &source, source_facts *facts, check_reason *why) {
    unsigned char head[8 + 8 + 13];
    if (read_at(source, 0, head, sizeof head) != long(sizeof head))
        return reason(why, "cut short: it ends in its header chunk (IHDR)");
    if (std::memcmp(head + 12, "IHDR", 4) != 0)
        return reason(why, "damaged: it does not start with its header chunk (IHDR)");
    facts->interlaced = head[8 + 8 + 12] != 0;
    return true;
}
