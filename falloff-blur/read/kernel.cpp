// The kernel: falloff's PGM read back whole, level by level, then folded
// to each picture's reach and normalised.
#include "read/read.hpp"
#include "run/run.hpp"

#include <cstdlib>
#include <cstring>

#include <unistd.h>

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

void advise_on_kernel(const kernel_levels &k) {
    if (the_run.report_fd < 0 || !isatty(the_run.report_fd)) return;
    const int64_t cells = k.columns * k.rows;
    int64_t zero = 0;
    for (int64_t i = 0; i < cells; i++)
        zero += k.levels[i] == k.maxval / 2;
    if (zero * 2 <= cells) return;
    static failure advice;
    note(&advice, k.subject,
         "%lld of its %lld cells read back as the zero level, so the blur reaches less far than "
         "the kernel is wide (blurred as it is); falloff -maxval 65535 keeps them",
         (long long)zero, (long long)cells);
    report(&advice);
}
namespace {

// How one axis of a kernel folds for a picture extent long under edge:
// where each of its count cells goes, into how many, with the origin.
struct axis_fold {
    int64_t cells;  // the folded axis's cells
    int64_t origin; // its origin
    int64_t first;  // extend: the first cell that reaches the picture
    int64_t last;   // extend: the last
    int64_t period; // wrap, mirror: offsets this far apart read alike; 0: none folded
};

axis_fold fold_axis(int64_t count, int64_t extent, edge_rule edge) {
    const int64_t origin = (count - 1) / 2;
    axis_fold a = {count, origin, 0, count - 1, 0};
    if (edge == edge_extend) {
        reach(count, origin, extent, &a.first, &a.last);
        a.cells = a.last - a.first + 1;
        a.origin = origin - a.first;
        return a;
    }
    const int64_t period = edge == edge_wrap ? extent : 2 * extent;
    if (count <= period) return a;
    // An offset d (the cell reads the pixel d before the output's) reads
    // what d plus any number of periods reads: each goes to d modulo the
    // period, the cell period - 1 - that, with the origin at period - 1.
    a.period = period;
    a.cells = period;
    a.origin = period - 1;
    return a;
}

// Where cell i of the axis goes.
inline int64_t folded(const axis_fold &a, int64_t count, int64_t i) {
    if (a.period) {
        const int64_t offset = (count - 1) / 2 - i;
        return a.period - 1 - ((offset % a.period) + a.period) % a.period;
    }
    return (i < a.first ? a.first : i > a.last ? a.last : i) - a.first;
}

} // namespace

bool fold_kernel(const kernel_levels &k, int width, int height, edge_rule edge, blur_kernel *out,
                 const char *subject, failure *f) {
    const axis_fold across = fold_axis(k.columns, width, edge);
    const axis_fold down = fold_axis(k.rows, height, edge);
    *out = {int32_t(across.cells), int32_t(down.cells), int32_t(across.origin),
            int32_t(down.origin), nullptr};
    const size_t cells = size_t(out->columns) * size_t(out->rows);
    double *sums = static_cast<double *>(std::calloc(cells, sizeof(double)));
    out->cells = static_cast<float *>(std::malloc(cells * sizeof(float)));
    int32_t *column = static_cast<int32_t *>(std::malloc(size_t(k.columns) * sizeof(int32_t)));
    if (!sums || !out->cells || !column) {
        std::free(sums);
        std::free(out->cells);
        std::free(column);
        out->cells = nullptr;
        return note(f, subject,
                    "not enough memory for its %d x %d cells, folded to the picture's size",
                    out->columns, out->rows);
    }
    for (int64_t x = 0; x < k.columns; x++)
        column[x] = int32_t(folded(across, k.columns, x));
    const double zero = double(k.maxval / 2);
    double total = 0.0;
    for (int64_t y = 0; y < k.rows; y++) {
        double *row = sums + size_t(folded(down, k.rows, y)) * size_t(out->columns);
        const uint16_t *levels = k.levels + size_t(y) * size_t(k.columns);
        for (int64_t x = 0; x < k.columns; x++) {
            const double v = double(levels[x]) - zero;
            row[column[x]] += v;
            total += v;
        }
    }
    for (size_t i = 0; i < cells; i++)
        out->cells[i] = float(sums[i] / total);
    std::free(column);
    std::free(sums);
    return true;
}
