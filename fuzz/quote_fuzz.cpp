// libFuzzer target: the quoting of outside text for a terminal
// (run/quote.hpp). The input's first byte gives the room (1 to 256 bytes,
// a block of exactly that size, so that AddressSanitizer sees a byte
// beyond it), the rest up to a NUL is the text. Both quote_name's and
// escape_text's output must fit, hold no control byte, DEL or invalid
// UTF-8, and need no quoting themselves; and read back as the shell reads
// it, quote_name's output must give the text, or its start, "..." and its
// end; escape_text's, read back, the text or a start of it before "...".
#include "blur_fuzz.hpp"
#include "run/quote.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char target[] = "quote_fuzz";

// Whether text holds only bytes from 0x20 on, no DEL, in valid UTF-8 (no
// overlong form, no surrogate, nothing beyond U+10FFFF).
bool printable_utf8(const std::string &text) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text.c_str());
    for (size_t i = 0; i < text.size();) {
        const unsigned c = s[i];
        if (c < 0x20 || c == 0x7f) return false;
        if (c < 0x80) {
            i++;
            continue;
        }
        const size_t n = c >= 0xc2 && c <= 0xdf   ? 2
                         : c >= 0xe0 && c <= 0xef ? 3
                         : c >= 0xf0 && c <= 0xf4 ? 4
                                                  : 0;
        if (n == 0 || i + n > text.size()) return false;
        uint32_t code = c & (0x7fu >> n);
        for (size_t k = 1; k < n; k++) {
            if ((s[i + k] & 0xc0) != 0x80) return false;
            code = code << 6 | (s[i + k] & 0x3fu);
        }
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[n] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        i += n;
    }
    return true;
}

// A C escape's byte: \a \b \t \n \v \f \r, or three octal digits.
bool unescape_one(const std::string &s, size_t *at, std::string *out) {
    static const char letters[] = "abtnvfr", named[] = "\a\b\t\n\v\f\r";
    if (*at + 1 < s.size() && s[*at + 1] != '\0' && std::strchr(letters, s[*at + 1])) {
        *out += named[std::strchr(letters, s[*at + 1]) - letters];
        *at += 2;
        return true;
    }
    if (*at + 3 >= s.size()) return false;
    int v = 0;
    for (size_t k = 1; k <= 3; k++) {
        if (s[*at + k] < '0' || s[*at + k] > '7') return false;
        v = v * 8 + (s[*at + k] - '0');
    }
    if (v > 255) return false;
    *out += char(v);
    *at += 4;
    return true;
}

// The shell's reading of a word of '...', $'...' and \' parts.
bool unquote(const std::string &s, std::string *out) {
    for (size_t at = 0; at < s.size();) {
        if (s.compare(at, 2, "\\'") == 0) {
            *out += '\'';
            at += 2;
        } else if (s[at] == '\'') {
            const size_t end = s.find('\'', at + 1);
            if (end == std::string::npos) return false;
            out->append(s, at + 1, end - at - 1);
            at = end + 1;
        } else if (s.compare(at, 2, "$'") == 0) {
            for (at += 2; at < s.size() && s[at] != '\''; at++) {
                if (s[at] != '\\') {
                    *out += s[at];
                } else {
                    if (!unescape_one(s, &at, out)) return false;
                    at--;
                }
            }
            if (at == s.size()) return false;
            at++;
        } else {
            *out += s[at++];
        }
    }
    return true;
}

// The block of exactly size bytes each function writes into.
std::string written(size_t size, const std::string &text, bool name) {
    char *out = static_cast<char *>(std::malloc(size));
    if (name) {
        quote_name(out, size, text.c_str());
    } else {
        escape_text(out, size, text.c_str());
    }
    const std::string result(out, strnlen(out, size));
    if (result.size() >= size) fuzz_fault(target, "output that does not fit", text.c_str());
    std::free(out);
    if (!printable_utf8(result))
        fuzz_fault(target, "output with a control byte, DEL or invalid UTF-8", result.c_str());
    if (needs_quoting(result.c_str()))
        fuzz_fault(target, "output that needs quoting itself", result.c_str());
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    if (size == 0) return 0;
    const size_t room = size_t(data[0]) + 1;
    const std::string text(reinterpret_cast<const char *>(data + 1),
                           strnlen(reinterpret_cast<const char *>(data + 1), size - 1));
    const std::string quoted = written(room, text, true);
    std::string back;
    if (!needs_quoting(text.c_str()) && text.size() < room) {
        if (quoted != text)
            fuzz_fault(target, "text that needs no quoting changed", quoted.c_str());
    } else if (!unquote(quoted, &back)) {
        fuzz_fault(target, "quote_name's output is no shell word", quoted.c_str());
    } else if (back != text) {
        // Cut: its start, "...", its end, each a tenth of the room less 8
        // bytes long (in a room too small even for "...", nothing).
        const size_t keep = room / 10 > 8 ? room / 10 - 8 : 0;
        if (back != text.substr(0, keep) + "..." + text.substr(text.size() - keep) &&
            !(room < 4 && back.empty()))
            fuzz_fault(target, "quote_name's output reads back as other text", quoted.c_str());
    }
    // escape_text writes no quotes: a backslash of the text stays as it is,
    // so it is read back only where the text holds none.
    const std::string escaped = written(room, text, false);
    if (text.find('\\') == std::string::npos) {
        std::string plain;
        const bool cut = escaped.size() >= 3 && escaped.compare(escaped.size() - 3, 3, "...") == 0;
        const std::string body = cut ? escaped.substr(0, escaped.size() - 3) : escaped;
        for (size_t at = 0; at < body.size();) {
            if (body[at] != '\\') {
                plain += body[at++];
            } else if (!unescape_one(body, &at, &plain)) {
                fuzz_fault(target, "escape_text wrote a broken escape", escaped.c_str());
            }
        }
        if (plain != text && !(cut && text.compare(0, plain.size(), plain) == 0) &&
            !(room < 4 && escaped.empty()))
            fuzz_fault(target, "escape_text's output reads back as other text", escaped.c_str());
    }
    return 0;
}
