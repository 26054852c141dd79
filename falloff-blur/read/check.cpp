// What the structure walks share.
#include "read/check.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The constant false lets a walk write the reason and fail in one return statement. Text too long
// for the buffer is cut, still terminated.
bool reason(check_reason *why, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(why->text, sizeof why->text, format, args);
    va_end(args);
    return false;
}

bool take(byte_stream *s, void *out, size_t count) {
    // On failure the bytes before the end are already in out, and the stream has moved past them.
    unsigned char *to = static_cast<unsigned char *>(out);
    for (size_t i = 0; i < count; i++) {
        const int c = next_byte(s);
        if (c < 0) return false;
        to[i] = (unsigned char)c;
    }
    return true;
}

uint32_t big_endian(const unsigned char *b) {
    // Each byte is widened before its shift, as b[0] << 24 could overflow a signed int. Bytes 0,
    // 0, 1, 2 give 258.
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

uint32_t little_endian(const unsigned char *b) {
    return uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}

bool cut_short(const byte_stream *s, check_reason *why, const char *before) {
    // next_byte returns -1 for both cases, so the stored error tells a failed read from a short
    // file.
    if (s->error) return reason(why, "%s", std::strerror(s->error));
    return reason(why, "cut short: it ends before %s", before);
}

byte_stream *new_stream(const byte_source &source, uint64_t offset) {
    byte_stream *s = static_cast<byte_stream *>(std::malloc(sizeof(byte_stream)));
    if (s) start_stream(s, &source, offset);
    return s;
}
