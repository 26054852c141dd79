// The kernel: falloff's PGM read back whole, level by level, then folded
// to each picture's reach and normalised.
#include "read/read.hpp"

#include <cstdlib>
#include <cstring>

namespace {

const char kernel_hint[] = "a kernel is the PGM image falloff writes, given before the picture "
                           "(falloff -maxval 65535 15 > kernel.pgm)";

[[noreturn]] void fail_noted(failure *f) {
    remove_temporaries();
    report(f);
    end_run(status_failed);
}

// The rows (or columns) of a kernel of `count` cells with its origin at
// `origin` that a picture `extent` long reads: cells beyond [first, last]
// fall on the same edge pixel as the first or last.
void reach(int64_t count, int64_t origin, int64_t extent, int64_t *first, int64_t *last) {
    *first = origin - (extent - 1) > 0 ? origin - (extent - 1) : 0;
    *last = origin + (extent - 1) < count - 1 ? origin + (extent - 1) : count - 1;
}

// The header, or a reason that says what a kernel is.
bool read_header(pnm_reader *reader, const byte_source &source, check_reason *why) {
    if (!read_pnm_header(reader, &source)) {
        const unsigned char *head = source.head;
        const size_t count = source.head_length;
        if (looks_like_pnm(head, count)) return reason(why, "%s", reader->why);
        const image_format *kind = sniffed_format(head, count);
        if (kind) return reason(why, "%s, not a kernel: %s", kind->a_name, kernel_hint);
        return reason(why, "not a kernel: %s", kernel_hint);
    }
    const char kind = reader->header.kind;
    if (kind != '2' && kind != '5')
        return reason(why, "%s, not a kernel: %s", pnm_kind_name(kind), kernel_hint);
    return true;
}

// The levels of a kernel whose header has been read, into k->levels
// (allocated here, left null on a failure).
bool read_levels(pnm_reader *reader, kernel_levels *k, check_reason *why) {
    const pnm_header h = reader->header;
    const uint64_t cells = uint64_t(h.columns) * uint64_t(h.rows);
    // Room grows as the levels come, so that a file cut short is said to be
    // that before its header's size is allocated.
    uint64_t room = cells < (1u << 20) ? cells : (1u << 20);
    uint16_t *levels = static_cast<uint16_t *>(std::malloc(size_t(room) * sizeof(uint16_t)));
    enum { chunk = 65536 };
    uint32_t *some = static_cast<uint32_t *>(std::malloc(chunk * sizeof(uint32_t)));
    bool ok = levels && some;
    if (!ok) reason(why, "not enough memory for its %u x %u cells", h.columns, h.rows);
    const double zero = double(h.maxval / 2);
    double total = 0.0;
    for (uint64_t at = 0; ok && at < cells;) {
        const size_t count = cells - at < chunk ? size_t(cells - at) : size_t(chunk);
        if (!read_pnm_samples(reader, some, count)) {
            ok = reason(why, "%s", reader->why);
            break;
        }
        if (at + count > room) {
            room = room * 2 < cells ? room * 2 : cells;
            if (room > SIZE_MAX / sizeof(uint16_t)) room = SIZE_MAX / sizeof(uint16_t);
            uint16_t *more =
                static_cast<uint16_t *>(std::realloc(levels, size_t(room) * sizeof(uint16_t)));
            if (more) levels = more;
            if (!more || at + count > room) {
                ok = reason(why, "not enough memory for its %u x %u cells (2 bytes a cell)",
                            h.columns, h.rows);
                break;
            }
        }
        for (size_t i = 0; i < count; i++) {
            levels[at + i] = uint16_t(some[i]);
            total += double(some[i]) - zero;
        }
        at += count;
    }
    if (ok && !read_pnm_end(reader)) ok = reason(why, "%s", reader->why);
    if (ok && total == 0.0)
        ok = reason(why,
                    "its levels read back as zero (they sum to the zero level %u a cell): "
                    "nothing to blur with",
                    h.maxval / 2);
    std::free(some);
    if (!ok) {
        std::free(levels);
        levels = nullptr;
    }
    k->levels = levels;
    return ok;
}

} // namespace

bool read_kernel_levels(const byte_source &source, const char *subject, kernel_levels *k,
                        check_reason *why) {
    *k = {};
    k->subject = subject;
    pnm_reader *reader = static_cast<pnm_reader *>(std::malloc(sizeof(pnm_reader)));
    if (!reader) return reason(why, "not enough memory to read it");
    const bool ok = read_header(reader, source, why);
    if (ok) {
        k->columns = reader->header.columns;
        k->rows = reader->header.rows;
        k->maxval = reader->header.maxval;
    }
    const bool read = ok && read_levels(reader, k, why);
    std::free(reader);
    return read;
}

kernel_levels read_kernel(const char *path) {
    const char *subject = std::strcmp(path, "-") == 0 ? "standard input" : path;
    static failure f; // the run's own: a fault of the kernel ends it
    static check_reason why;
    byte_source source;
    if (!open_bytes(&source, path, subject, &f)) fail_noted(&f);
    kernel_levels k;
    if (!read_kernel_levels(source, subject, &k, &why)) fail(subject, "%s", why.text);
    close_bytes(&source);
    return k;
}
bool fold_kernel(const kernel_levels &k, int width, int height, blur_kernel *out,
                 const char *subject, failure *f) {
    int64_t x0, x1, y0, y1;
    reach(k.columns, (k.columns - 1) / 2, width, &x0, &x1);
    reach(k.rows, (k.rows - 1) / 2, height, &y0, &y1);
    *out = {int32_t(x1 - x0 + 1), int32_t(y1 - y0 + 1), int32_t((k.columns - 1) / 2 - x0),
            int32_t((k.rows - 1) / 2 - y0), nullptr};
    const size_t cells = size_t(out->columns) * size_t(out->rows);
    double *sums = static_cast<double *>(std::calloc(cells, sizeof(double)));
    out->cells = static_cast<float *>(std::malloc(cells * sizeof(float)));
    if (!sums || !out->cells) {
        std::free(sums);
        std::free(out->cells);
        out->cells = nullptr;
        return note(f, subject,
                    "not enough memory for its %d x %d cells, folded to the picture's size",
                    out->columns, out->rows);
    }
    const double zero = double(k.maxval / 2);
    double total = 0.0;
    for (int64_t y = 0; y < k.rows; y++) {
        const int64_t fy = (y < y0 ? y0 : y > y1 ? y1 : y) - y0;
        double *row = sums + size_t(fy) * size_t(out->columns);
        const uint16_t *levels = k.levels + size_t(y) * size_t(k.columns);
        for (int64_t x = 0; x < k.columns; x++) {
            const double v = double(levels[x]) - zero;
            row[(x < x0 ? x0 : x > x1 ? x1 : x) - x0] += v;
            total += v;
        }
    }
    for (size_t i = 0; i < cells; i++)
        out->cells[i] = float(sums[i] / total);
    std::free(sums);
    return true;
}
