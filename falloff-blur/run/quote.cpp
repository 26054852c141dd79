// Quoting for messages: shell-escaped names, C-escaped library words.
#include "run/quote.hpp"

#include <cstdint>
#include <cstring>

namespace {

// The length of the character at s that a terminal shows as it is (a
// printable ASCII byte, or the UTF-8 sequence of a code point from U+00A0
// on that is no line separator or direction control), or 0 for a byte to
// escape.
size_t safe_length(const unsigned char *s) {
    const unsigned c = s[0];
    if (c >= 0x20 && c < 0x7f) return 1;
    if (c < 0xc2 || c > 0xf4) return 0; // controls, DEL, stray continuations, overlong leads
    const size_t n = c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    uint32_t code = c & (0x3fu >> (n - 1));
    for (size_t i = 1; i < n; i++) {
        if ((s[i] & 0xc0) != 0x80) return 0; // the NUL at the end among them
        code = code << 6 | (s[i] & 0x3fu);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[n] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    if (code < 0xa0) return 0;                      // C1 controls, 0x9b (CSI) among them
    if (code == 0x2028 || code == 0x2029) return 0; // line and paragraph separators
    if ((code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069))
        return 0; // the direction overrides and isolates, which reorder what is shown
    return n;
}

// Bytes into a buffer of `size`, always NUL-terminated; `full` once one
// did not fit.
struct writer {
    char *out;
    size_t size, used;
    bool full;
};

void put(writer *w, const char *bytes, size_t count) {
    if (w->used + count + 1 > w->size) {
        w->full = true;
        return;
    }
    std::memcpy(w->out + w->used, bytes, count);
    w->used += count;
    w->out[w->used] = '\0';
}

void put_escape(writer *w, unsigned char c) {
    static const char named[] = "\a\b\t\n\v\f\r";
    static const char letters[] = "abtnvfr";
    const char *at = c ? std::strchr(named, c) : nullptr;
    char text[5] = {'\\', 0, 0, 0, 0};
    if (at) {
        text[1] = letters[at - named];
        put(w, text, 2);
    } else {
        text[1] = char('0' + (c >> 6));
        text[2] = char('0' + ((c >> 3) & 7));
        text[3] = char('0' + (c & 7));
        put(w, text, 4);
    }
}

// Shell-escapes bytes [from, to) of text.
void quote_range(writer *w, const unsigned char *text, size_t from, size_t to) {
    enum { plain, quoted, dollar } mode = plain;
    const auto enter = [&](decltype(mode) next) {
        if (mode == next) return;
        if (mode != plain) put(w, "'", 1);
        if (next == quoted) put(w, "'", 1);
        if (next == dollar) put(w, "$'", 2);
        mode = next;
    };
    for (size_t i = from; i < to;) {
        size_t n = safe_length(text + i);
        if (n > to - i) n = 0;
        if (n == 0) {
            enter(dollar);
            put_escape(w, text[i]);
            i++;
        } else if (text[i] == '\'') {
            enter(plain);
            put(w, "\\'", 2);
            i++;
        } else {
            enter(quoted);
            put(w, reinterpret_cast<const char *>(text + i), n);
            i += n;
        }
    }
    enter(plain);
}

} // namespace

bool needs_quoting(const char *text) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; s[i];) {
        const size_t n = safe_length(s + i);
        if (n == 0) return true;
        i += n;
    }
    return false;
}

char *quote_name(char *out, size_t size, const char *text) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    const size_t length = std::strlen(text);
    writer w = {out, size, 0, false};
    out[0] = '\0';
    if (!needs_quoting(text)) {
        put(&w, text, length);
    } else {
        quote_range(&w, s, 0, length);
    }
    if (!w.full) return out;
    // Too long: its start and its end, each in at most a tenth of the room
    // (no byte takes more than ten to quote), "..." between them.
    const size_t keep = size / 10 > 8 ? size / 10 - 8 : 0;
    w = {out, size, 0, false};
    out[0] = '\0';
    quote_range(&w, s, 0, keep);
    put(&w, "...", 3);
    quote_range(&w, s, length - keep, length);
    return out;
}

char *escape_text(char *out, size_t size, const char *text) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    writer w = {out, size > 4 ? size - 4 : 0, 0, false}; // room kept for "..."
    out[0] = '\0';
    for (size_t i = 0; s[i] && !w.full;) {
        const size_t n = safe_length(s + i);
        if (n == 0) {
            put_escape(&w, s[i]);
            i++;
        } else {
            put(&w, reinterpret_cast<const char *>(s + i), n);
            i += n;
        }
    }
    if (w.full) {
        w.size = size;
        w.full = false;
        put(&w, "...", 3);
    }
    return out;
}
