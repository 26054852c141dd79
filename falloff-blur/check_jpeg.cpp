// A JPEG's segments and scans, up to its end-of-image marker, and the
// quality and chroma sampling its header shows.
#include "check.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The example tables of the JPEG standard (its Annex K), which libjpeg
// scales by quality, in the zigzag order a DQT segment holds them.
const uint16_t annex_k[2][64] = {
    {16, 11, 12,  14,  12,  10, 16, 14,  13,  14,  18,  17,  16, 19,  24,  40,
     26, 24, 22,  22,  24,  49, 35, 37,  29,  40,  58,  51,  61, 60,  57,  51,
     56, 55, 64,  72,  92,  78, 64, 68,  87,  69,  55,  56,  80, 109, 81,  87,
     95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99},
    {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99, 99, 99, 99, 99, 99, 99,
     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99},
};

// The quality whose scaled tables lie nearest those of the frame's first
// two components (luminance, then chrominance where there is one).
int estimate_quality(const uint16_t tables[4][64], const bool known[4], const int used[2],
                     int components) {
    int best = 0;
    long best_error = -1;
    for (int q = 1; q <= 100; q++) {
        const long scale = q < 50 ? 5000 / q : 200 - 2 * q;
        long error = 0;
        for (int c = 0; c < (components > 1 ? 2 : 1); c++) {
            if (used[c] < 0 || !known[used[c]]) continue;
            for (int i = 0; i < 64; i++) {
                long t = (annex_k[c][i] * scale + 50) / 100;
                t = t < 1 ? 1 : t > 255 ? 255 : t;
                error += std::labs(t - long(tables[used[c]][i]));
            }
        }
        if (best_error < 0 || error <= best_error) { // ties: the higher quality
            best = q;
            best_error = error;
        }
    }
    return best;
}

bool cut(const byte_stream *s, check_reason *why) {
    if (s->error) return reason(why, "%s", std::strerror(s->error));
    return reason(why, "cut short: it ends before its end-of-image marker");
}

} // namespace

bool check_jpeg(const byte_source &source, source_facts *facts, bool header_only,
                check_reason *why) {
    static byte_stream stream;
    byte_stream *s = &stream;
    start_stream(s, &source, 2);
    uint16_t tables[4][64] = {};
    bool known[4] = {};
    int used[2] = {-1, -1}, components = 0;
    int code = -1; // a marker already read (after a scan), or -1
    for (;;) {
        if (code < 0) {
            int c = next_byte(s);
            if (c != 0xff) {
                if (c < 0) return cut(s, why);
                return reason(why, "damaged: no marker where a segment should start (byte %llu)",
                              (unsigned long long)(stream_offset(s) - 1));
            }
            while (c == 0xff)
                c = next_byte(s);
            if (c < 0) return cut(s, why);
            code = c;
        }
        const int marker = code;
        code = -1;
        if (marker == 0xd9) return true;                                    // EOI
        if ((marker >= 0xd0 && marker <= 0xd7) || marker == 0x01) continue; // no length
        const int high = next_byte(s), low = next_byte(s);
        if (low < 0) return cut(s, why);
        const int length = high << 8 | low;
        if (length < 2) return reason(why, "damaged: a segment of length %d", length);
        static unsigned char segment[65536];
        for (int i = 0; i < length - 2; i++) {
            const int c = next_byte(s);
            if (c < 0) return cut(s, why);
            segment[i] = (unsigned char)c;
        }
        const int size = length - 2;
        if (marker == 0xdb) { // DQT: tables of 8- or 16-bit entries
            for (int at = 0; at < size;) {
                const int precision = segment[at] >> 4, id = segment[at] & 3;
                at++;
                for (int i = 0; i < 64 && at < size; i++, at += precision ? 2 : 1)
                    tables[id][i] =
                        precision ? uint16_t(segment[at] << 8 | segment[at + 1]) : segment[at];
                known[id] = true;
            }
        } else if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 &&
                   marker != 0xcc && size >= 6) { // SOFn: the frame and its components
            components = segment[5];
            for (int c = 0; c < components && c < 2 && 6 + 3 * c + 2 < size; c++)
                used[c] = segment[6 + 3 * c + 2] & 3;
            if (components >= 3 && size >= 6 + 9) {
                const int luma = segment[7], cb = segment[10], cr = segment[13];
                facts->subsampled = luma == 0x22 && cb == 0x11 && cr == 0x11;
            }
        } else if (marker == 0xda) { // SOS: the entropy-coded data up to the next marker
            if (header_only) break;
            for (;;) {
                int c = next_byte(s);
                if (c < 0) return cut(s, why);
                if (c != 0xff) continue;
                while (c == 0xff)
                    c = next_byte(s);
                if (c < 0) return cut(s, why);
                if (c == 0 || (c >= 0xd0 && c <= 0xd7)) continue; // a stuffed byte, a restart
                code = c;
                break;
            }
        }
    }
    if (components == 0) return reason(why, "damaged: no frame header before its first scan");
    facts->quality = estimate_quality(tables, known, used, components);
    return true;
}
