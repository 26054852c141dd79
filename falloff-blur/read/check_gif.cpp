// A GIF's structure: its blocks up to the trailer, and each frame's LZW
// codes counted out to the pixels they make. libvips' loader lets a GIF
// without its trailer through, and a frame that codes fewer pixels than it
// covers (the cases "a GIF without its trailer" and "a GIF frame that codes
// 10 of its pixels"); and it draws on a canvas as large as the frames
// reach, so the canvas is found here first, from a walk of the whole file,
// before the loader sees it.
#include "read/check.hpp"

#include <cstdint>
#include <cstdlib>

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

// A frame's LZW data, decoded only as far as how many pixels each code
// stands for.
struct lzw_count {
    int minimum;           // the code size its first byte gives
    int size;              // bits a code now
    int next;              // the next code the table would take
    int previous;          // the last code, or -1 after a clear
    uint32_t bits;         // bits read and not yet used
    int held;              // how many
    bool ended, invalid;   // the end code came; a code that cannot be
    uint64_t pixels;       // pixels coded so far
    uint16_t length[4096]; // pixels each code stands for
};

void start_codes(lzw_count *z, int minimum) {
    z->minimum = minimum;
    z->size = minimum + 1;
    z->next = (1 << minimum) + 2;
    z->previous = -1;
    z->bits = 0;
    z->held = 0;
    z->ended = z->invalid = false;
    z->pixels = 0;
    for (int i = 0; i < (1 << minimum); i++)
        z->length[i] = 1;
}

void take_code(lzw_count *z, int code) {
    const int clear = 1 << z->minimum;
    if (code == clear) {
        z->size = z->minimum + 1;
        z->next = clear + 2;
        z->previous = -1;
        return;
    }
    if (code == clear + 1) {
        z->ended = true;
        return;
    }
    int length;
    if (z->previous < 0) {
        if (code > clear) {
            z->invalid = true;
            return;
        }
        length = 1;
    } else if (code < z->next && (code < clear || code > clear + 1)) {
        length = z->length[code];
    } else if (code == z->next) {
        length = z->length[z->previous] + 1; // the string before and its own first pixel
    } else {
        z->invalid = true;
        return;
    }
    z->pixels += uint64_t(length);
    if (z->previous >= 0 && z->next < 4096) {
        z->length[z->next] = uint16_t(z->length[z->previous] + 1);
        z->next++;
        if (z->next == (1 << z->size) && z->size < 12) z->size++;
    }
    z->previous = code;
}

void take_bytes(lzw_count *z, const unsigned char *bytes, int count) {
    for (int i = 0; i < count && !z->ended && !z->invalid; i++) {
        z->bits |= uint32_t(bytes[i]) << z->held;
        z->held += 8;
        while (z->held >= z->size && !z->ended && !z->invalid) {
            const int code = int(z->bits & ((1u << z->size) - 1));
            z->bits >>= z->size;
            z->held -= z->size;
            take_code(z, code);
        }
    }
}

// Reads a frame's LZW data: its code size, then its sub-blocks.
bool count_pixels(byte_stream *s, lzw_count *z) {
    const int minimum = next_byte(s);
    if (minimum < 0) return false;
    start_codes(z, minimum < 1 || minimum > 11 ? 1 : minimum);
    if (minimum < 1 || minimum > 11) z->invalid = true;
    for (;;) {
        const int size = next_byte(s);
        if (size < 0) return false;
        if (size == 0) return true;
        unsigned char block[255];
        if (!take(s, block, size_t(size))) return false;
        take_bytes(z, block, size);
    }
}

uint32_t short_at(const unsigned char *b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8;
}

bool check_blocks(byte_stream *s, source_facts *facts, lzw_count *z, check_reason *why) {
    unsigned char screen[7];
    if (!take(s, screen, 7)) return cut_short(s, why, "its trailer");
    facts->canvas_width = short_at(screen);
    facts->canvas_height = short_at(screen + 2);
    uint64_t table = screen[4] & 0x80 ? 3u << ((screen[4] & 7) + 1) : 0;
    for (uint64_t i = 0; i < table; i++)
        if (next_byte(s) < 0) return cut_short(s, why, "its trailer");
    for (int frame = 1;; frame++) {
        const int block = next_byte(s);
        if (block < 0) return cut_short(s, why, "its trailer");
        if (block == 0x3b) return true;
        if (block == 0x21) {
            frame--;
            if (next_byte(s) < 0 || !skip_sub_blocks(s)) return cut_short(s, why, "its trailer");
            continue;
        }
        if (block != 0x2c)
            return reason(why, "damaged: a block of an unknown kind (0x%02x) at byte %llu", block,
                          (unsigned long long)(stream_offset(s) - 1));
        unsigned char image[9];
        if (!take(s, image, 9)) return cut_short(s, why, "its trailer");
        const uint32_t left = short_at(image), top = short_at(image + 2);
        const uint32_t width = short_at(image + 4), height = short_at(image + 6);
        if (left + width > facts->canvas_width) facts->canvas_width = left + width;
        if (top + height > facts->canvas_height) facts->canvas_height = top + height;
        table = image[8] & 0x80 ? 3u << ((image[8] & 7) + 1) : 0;
        for (uint64_t i = 0; i < table; i++)
            if (next_byte(s) < 0) return cut_short(s, why, "its trailer");
        if (!count_pixels(s, z)) return cut_short(s, why, "its trailer");
        if (z->invalid)
            return reason(why, "damaged: frame %d holds an LZW code that cannot be", frame);
        const uint64_t covered = uint64_t(width) * height;
        if (z->pixels < covered)
            return reason(why, "damaged: frame %d codes %llu of the %llu pixels it covers", frame,
                          (unsigned long long)z->pixels, (unsigned long long)covered);
    }
}

} // namespace

bool check_gif(const byte_source &source, source_facts *facts, check_reason *why) {
    byte_stream *s = new_stream(source, 6);
    lzw_count *z = static_cast<lzw_count *>(std::malloc(sizeof(lzw_count)));
    const bool ok =
        s && z ? check_blocks(s, facts, z, why) : reason(why, "not enough memory to check it");
    std::free(z);
    std::free(s);
    return ok;
}
