// A JPEG's segments and scans up to its end-of-image marker, every scan
// decoded by libjpeg with each of its warnings taken for damage; and the
// quality and chroma sampling its header shows. libvips' loader lets a JPEG
// through whose scans libjpeg calls corrupt only at their end ("Corrupt
// JPEG data: 9 extraneous bytes before marker 0xd9": the case "JPEGs with
// flipped bytes in their scans"), and one without its end-of-image marker.
#include "read/check.hpp"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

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
    return cut_short(s, why, "its end-of-image marker");
}

// Walks the segments from the start: to the first scan (header_only), or
// over every scan to the end-of-image marker. The header's tables give
// the facts.
bool walk_segments(byte_stream *s, unsigned char *segment, source_facts *facts, bool header_only,
                   check_reason *why) {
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
        const int size = length - 2;
        if (!take(s, segment, size_t(size))) return cut(s, why);
        if (marker == 0xdb) { // DQT: tables of 8- or 16-bit entries
            for (int at = 0; at < size;) {
                const int precision = segment[at] >> 4, id = segment[at] & 3;
                at++;
                for (int i = 0; i < 64 && at + precision < size; i++, at += precision ? 2 : 1)
                    tables[id][i] =
                        precision ? uint16_t(segment[at] << 8 | segment[at + 1]) : segment[at];
                known[id] = true;
                if (precision > 1) break;
            }
        } else if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 &&
                   marker != 0xcc && size >= 6) { // SOFn: the frame and its components
            components = segment[5];
            facts->progressive =
                marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce;
            for (int c = 0; c < components && c < 2 && 6 + 3 * c + 2 < size; c++)
                used[c] = segment[6 + 3 * c + 2] & 3;
            if (components >= 3 && size >= 6 + 9) {
                const int luma = segment[7], cb = segment[10], cr = segment[13];
                facts->subsampled = luma == 0x22 && cb == 0x11 && cr == 0x11;
            }
        } else if (marker == 0xda) { // SOS: the entropy-coded data up to the next marker
            if (components == 0)
                return reason(why, "damaged: no frame header before its first scan");
            if (header_only) {
                facts->quality = estimate_quality(tables, known, used, components);
                return true;
            }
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
}

// libjpeg decoding from a byte_stream, every warning and error taken as
// damage and ending the decode.
struct verifier {
    jpeg_error_mgr errors;
    jpeg_source_mgr from;
    std::jmp_buf jump;
    byte_stream *stream;
    JSAMPLE *row; // one output row: set after setjmp, so kept here, not in a local
    bool ran_out; // the file ended before libjpeg was done with it
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void stop_decoding(j_common_ptr c) {
    verifier *v = static_cast<verifier *>(c->client_data);
    c->err->format_message(c, v->message);
    std::longjmp(v->jump, 1);
}

void on_message(j_common_ptr c, int level) {
    if (level < 0) stop_decoding(c); // a warning: the decode goes no further
}

void no_op(j_decompress_ptr) {}

// The file as libjpeg's own readers feed it (djpeg's file source, libvips'
// loader): 4096 bytes at a time from its start. Its Huffman decoder takes
// a faster path while more than a few MCUs' bytes are at hand, and that
// path passes over a bad code without a warning; fed in larger pieces, the
// check would miss codes those readers warn of (and warn of others).
constexpr size_t libjpeg_piece = 4096;

boolean fill(j_decompress_ptr c) {
    verifier *v = static_cast<verifier *>(c->client_data);
    byte_stream *s = v->stream;
    if (s->at == s->length && !refill(s)) {
        v->ran_out = true; // after the walk found it whole: a file that shrank since
        std::snprintf(v->message, sizeof v->message, "it ended while being decoded");
        std::longjmp(v->jump, 1);
    }
    const size_t n = s->length - s->at < libjpeg_piece ? s->length - s->at : libjpeg_piece;
    c->src->next_input_byte = s->buffer + s->at;
    c->src->bytes_in_buffer = n;
    s->at += n;
    return TRUE;
}

void skip(j_decompress_ptr c, long count) {
    while (count > 0) {
        if (c->src->bytes_in_buffer == 0) fill(c);
        const size_t n =
            size_t(count) < c->src->bytes_in_buffer ? size_t(count) : c->src->bytes_in_buffer;
        c->src->next_input_byte += n;
        c->src->bytes_in_buffer -= n;
        count -= long(n);
    }
}

// Decodes every scan at an eighth of the size (the entropy-coded data all
// read, hardly any transform done) and reads on to the end-of-image marker.
// *ran_out where the file ended first.
bool decode_whole(byte_stream *s, check_reason *why, bool *ran_out) {
    verifier *v = static_cast<verifier *>(std::calloc(1, sizeof(verifier)));
    jpeg_decompress_struct *d =
        static_cast<jpeg_decompress_struct *>(std::calloc(1, sizeof(jpeg_decompress_struct)));
    volatile bool ok = false; // set after setjmp
    if (!v || !d) {
        std::free(v);
        std::free(d);
        return reason(why, "not enough memory to check it");
    }
    v->stream = s;
    d->err = jpeg_std_error(&v->errors);
    v->errors.error_exit = stop_decoding;
    v->errors.emit_message = on_message;
    d->client_data = v;
    if (setjmp(v->jump) == 0) {
        jpeg_create_decompress(d);
        v->from.init_source = no_op;
        v->from.fill_input_buffer = fill;
        v->from.skip_input_data = skip;
        v->from.resync_to_restart = jpeg_resync_to_restart;
        v->from.term_source = no_op;
        d->src = &v->from;
        jpeg_read_header(d, TRUE);
        d->scale_num = 1;
        d->scale_denom = 8;
        d->dct_method = JDCT_IFAST;
        d->do_fancy_upsampling = FALSE;
        d->do_block_smoothing = FALSE;
        if (d->jpeg_color_space == JCS_YCbCr) d->out_color_space = JCS_GRAYSCALE;
        jpeg_start_decompress(d);
        v->row = static_cast<JSAMPLE *>(
            std::malloc(size_t(d->output_width) * size_t(d->output_components) + 1));
        if (!v->row) {
            std::snprintf(v->message, sizeof v->message, "not enough memory to check it");
            std::longjmp(v->jump, 1);
        }
        while (d->output_scanline < d->output_height)
            jpeg_read_scanlines(d, &v->row, 1);
        jpeg_finish_decompress(d);
        ok = true;
    } else if (std::strcmp(v->message, "not enough memory to check it") == 0) {
        reason(why, "%s", v->message);
    } else {
        reason(why, "damaged: %s (libjpeg's decoding of its scans)", v->message);
    }
    *ran_out = v->ran_out;
    jpeg_destroy_decompress(d);
    std::free(v->row);
    std::free(d);
    std::free(v);
    return ok;
}

// A walk with a stream and a segment's room of its own.
bool walk(const byte_source &source, source_facts *facts, bool header_only, check_reason *why) {
    byte_stream *s = new_stream(source, 2);
    unsigned char *segment = static_cast<unsigned char *>(std::malloc(65536));
    bool ok = s && segment ? walk_segments(s, segment, facts, header_only, why)
                           : reason(why, "not enough memory to check it");
    std::free(segment);
    // A progressive JPEG is absorbed whole by libvips' loader before its
    // first row, up to its end-of-image marker, so that every warning
    // libjpeg has comes to its loader (where fail_on=warning refuses it),
    // and its check would only hold the picture's coefficients a second
    // time. A sequential one's loader stops at its last row: libjpeg's
    // warnings about what lies after it come here alone.
    if (s && !header_only && !facts->progressive) {
        // Where the walk stumbled (a marker in a scan that is none, a
        // length read from damaged data that runs past the end), libjpeg
        // names the damage it first met: a file so damaged is not cut short.
        check_reason decoded;
        bool ran_out = false;
        start_stream(s, &source, 0);
        const bool sound = decode_whole(s, &decoded, &ran_out);
        if (ok && !sound) {
            ok = false;
            *why = decoded;
        } else if (!ok && !sound && !ran_out) {
            *why = decoded;
        }
    }
    std::free(s);
    return ok;
}

} // namespace

bool jpeg_facts(const byte_source &source, source_facts *facts, check_reason *why) {
    facts->lossy = true;
    return walk(source, facts, true, why);
}

bool check_jpeg(const byte_source &source, source_facts *facts, check_reason *why) {
    return walk(source, facts, false, why);
}
