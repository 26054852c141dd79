// PBM, PGM and PPM, plain and binary, read by the numbers.
#include "read/pnm.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

bool is_space(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

bool failed(pnm_reader *reader, const char *why) {
    std::snprintf(reader->why, sizeof reader->why, "%s", why);
    return false;
}

// The stream's read error as a reason, or the fallback.
bool failed_reading(pnm_reader *reader, const char *fallback) {
    if (reader->stream.error) return failed(reader, std::strerror(reader->stream.error));
    return failed(reader, fallback);
}

// The decimal digits from c on (c is one) into *value: returns the byte
// after them, or too_large once the number passes limit (read no further).
enum { too_large = -2 };
int decimal(byte_stream *s, int c, uint64_t limit, uint64_t *value) {
    uint64_t v = 0;
    for (; is_digit(c); c = next_byte(s)) {
        v = v * 10 + uint64_t(c - '0');
        if (v > limit) return too_large;
    }
    *value = v;
    return c;
}

// Reads a header number: white space and comments skipped, then decimal
// digits ended by white space or a comment.
bool header_number(pnm_reader *reader, const char *name, uint32_t *value) {
    byte_stream *s = &reader->stream;
    int c = next_byte(s);
    for (;;) {
        while (is_space(c))
            c = next_byte(s);
        if (c != '#') break;
        while (c != '\n' && c != '\r' && c >= 0)
            c = next_byte(s);
    }
    char why[96];
    if (c < 0) {
        std::snprintf(why, sizeof why, "its header is cut short before its %s", name);
        return failed_reading(reader, why);
    }
    if (!is_digit(c)) {
        std::snprintf(why, sizeof why, "its header's %s is not a number", name);
        return failed(reader, why);
    }
    uint64_t v = 0;
    c = decimal(s, c, INT32_MAX, &v);
    if (c == too_large) {
        std::snprintf(why, sizeof why, "its header's %s is beyond %d", name, INT32_MAX);
        return failed(reader, why);
    }
    if (c >= 0 && !is_space(c) && c != '#') {
        std::snprintf(why, sizeof why, "its header's %s is not a number", name);
        return failed(reader, why);
    }
    if (c < 0) {
        std::snprintf(why, sizeof why, "its header is cut short after its %s", name);
        return failed_reading(reader, why);
    }
    // A comment right after the number ends it, with its line: its line
    // feed is then the white space that ends a binary file's header.
    while (c == '#') {
        while (c != '\n' && c != '\r' && c >= 0)
            c = next_byte(s);
        if (c < 0) break;
    }
    *value = uint32_t(v);
    return true;
}

// Where sample number k lies, for a reason: "row R, column C" from 1.
void place(const pnm_header &h, uint64_t k, char *text, size_t size) {
    const uint64_t pixel = k / uint64_t(h.channels);
    std::snprintf(text, size, "row %llu, column %llu", (unsigned long long)(pixel / h.columns + 1),
                  (unsigned long long)(pixel % h.columns + 1));
}

bool above_maximum(pnm_reader *reader, uint64_t value) {
    char where[64], why[160];
    place(reader->header, reader->taken, where, sizeof where);
    std::snprintf(why, sizeof why, "the level at %s is %llu, above the maximum grey value %u",
                  where, (unsigned long long)value, reader->header.maxval);
    return failed(reader, why);
}

bool cut_short(pnm_reader *reader) {
    const pnm_header &h = reader->header;
    const uint64_t all = uint64_t(h.columns) * h.rows * uint64_t(h.channels);
    char why[160];
    std::snprintf(why, sizeof why, "cut short: it ends after %llu of its %llu levels",
                  (unsigned long long)reader->taken, (unsigned long long)all);
    return failed_reading(reader, why);
}

// A plain level: white space, then digits ended by white space.
bool plain_level(pnm_reader *reader, uint32_t *out) {
    byte_stream *s = &reader->stream;
    int c = next_byte(s);
    while (is_space(c))
        c = next_byte(s);
    if (c < 0) return cut_short(reader);
    char where[64], why[160];
    if (reader->header.kind == '1') { // one digit a pixel, white space optional
        if (c != '0' && c != '1') {
            place(reader->header, reader->taken, where, sizeof where);
            std::snprintf(why, sizeof why, "the pixel at %s is neither 0 nor 1", where);
            return failed(reader, why);
        }
        *out = uint32_t(c - '0');
        return true;
    }
    if (!is_digit(c)) {
        place(reader->header, reader->taken, where, sizeof where);
        std::snprintf(why, sizeof why, "the level at %s is not a number", where);
        return failed(reader, why);
    }
    uint64_t v = 0;
    c = decimal(s, c, UINT32_MAX, &v);
    if (c == too_large) {
        place(reader->header, reader->taken, where, sizeof where);
        std::snprintf(why, sizeof why, "the level at %s is beyond 32 bits", where);
        return failed(reader, why);
    }
    if (c >= 0 && !is_space(c)) {
        place(reader->header, reader->taken, where, sizeof where);
        std::snprintf(why, sizeof why, "the level at %s is not a number", where);
        return failed(reader, why);
    }
    if (c < 0 && s->error) return failed_reading(reader, "");
    reader->ran_out = c < 0;
    if (v > reader->header.maxval) return above_maximum(reader, v);
    *out = uint32_t(v);
    return true;
}

// A binary sample: a byte, or from maxval 256 on two, the high one first;
// a PBM's bits eight to a byte, each row starting a new byte.
bool binary_sample(pnm_reader *reader, uint32_t *out) {
    byte_stream *s = &reader->stream;
    const pnm_header &h = reader->header;
    if (h.kind == '4') {
        const uint64_t column = reader->taken % h.columns;
        if (column % 8 == 0) {
            const int c = next_byte(s);
            if (c < 0) return cut_short(reader);
            reader->bits = (unsigned char)c;
        }
        *out = (reader->bits >> (7 - column % 8)) & 1u;
        return true;
    }
    const int high = next_byte(s);
    if (high < 0) return cut_short(reader);
    uint32_t v = uint32_t(high);
    if (h.maxval > 255) {
        const int low = next_byte(s);
        if (low < 0) return cut_short(reader);
        v = v << 8 | uint32_t(low);
    }
    if (v > h.maxval) return above_maximum(reader, v);
    *out = v;
    return true;
}

} // namespace

bool looks_like_pnm(const unsigned char *bytes, size_t count) {
    return count >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6';
}

const char *pnm_kind_name(char kind) {
    return kind == '1' || kind == '4'   ? "a PBM image"
           : kind == '2' || kind == '5' ? "a PGM image"
                                        : "a PPM image";
}

bool read_pnm_header(pnm_reader *reader, const byte_source *source) {
    std::memset(&reader->header, 0, sizeof reader->header);
    reader->taken = 0;
    reader->bits = 0;
    reader->ran_out = false;
    reader->why[0] = '\0';
    start_stream(&reader->stream, source, 0);
    byte_stream *s = &reader->stream;
    const int p = next_byte(s), digit = next_byte(s);
    if (p != 'P' || digit < '1' || digit > '6') {
        if (p < 0 || digit < 0) return failed_reading(reader, "it is empty or cut short");
        return failed(reader, "it does not start with P1 to P6");
    }
    pnm_header &h = reader->header;
    h.kind = char(digit);
    h.channels = digit == '3' || digit == '6' ? 3 : 1;
    if (!header_number(reader, "width", &h.columns) || !header_number(reader, "height", &h.rows))
        return false;
    h.maxval = 1;
    if (digit != '1' && digit != '4' && !header_number(reader, "maximum grey value", &h.maxval))
        return false;
    char why[96];
    if (h.columns == 0 || h.rows == 0) {
        std::snprintf(why, sizeof why, "its header says %u columns and %u rows: no pixel at all",
                      h.columns, h.rows);
        return failed(reader, why);
    }
    if (h.maxval < 1 || h.maxval > 65535) {
        std::snprintf(why, sizeof why, "its maximum grey value is %u, not 1 to 65535", h.maxval);
        return failed(reader, why);
    }
    // header_number has taken the one white-space byte that ends the header.
    return true;
}

bool read_pnm_samples(pnm_reader *reader, uint32_t *out, size_t count) {
    const bool plain = reader->header.kind <= '3';
    for (size_t i = 0; i < count; i++, reader->taken++)
        if (!(plain ? plain_level(reader, out + i) : binary_sample(reader, out + i))) return false;
    return true;
}

bool read_pnm_end(pnm_reader *reader) {
    byte_stream *s = &reader->stream;
    if (reader->header.kind > '3') {
        if (next_byte(s) >= 0) return failed(reader, "more bytes after its last level");
        return s->error ? failed_reading(reader, "") : true;
    }
    if (reader->ran_out) return failed(reader, "cut short inside its last level");
    int c = next_byte(s);
    // A PBM's digits need no white space between them, but its last one is
    // ended by some, as any plain file's last level is.
    if (reader->header.kind == '1' && c < 0) {
        if (s->error) return failed_reading(reader, "");
        return failed(reader, "cut short inside its last level");
    }
    while (is_space(c))
        c = next_byte(s);
    if (c >= 0) return failed(reader, "text after its last level");
    return s->error ? failed_reading(reader, "") : true;
}
