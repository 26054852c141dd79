// The kernel: falloff's PGM read back, level by level, into normalised
// cells, folded to the picture's size as it is read.
#include "blur.hpp"
#include "report.hpp"
#include "sniff.hpp"

#include <cstdlib>
#include <cstring>

namespace {

const char kernel_hint[] = "a kernel is the PGM image falloff writes, given before the picture "
                           "(falloff -maxval 65535 15 > kernel.pgm)";

// The rows (or columns) of a kernel of `count` cells with its origin at
// `origin` that a picture `extent` long reads: cells beyond [first, last]
// fall on the same edge pixel as the first or last.
void reach(int64_t count, int64_t origin, int64_t extent, int64_t *first, int64_t *last) {
    *first = origin - (extent - 1) > 0 ? origin - (extent - 1) : 0;
    *last = origin + (extent - 1) < count - 1 ? origin + (extent - 1) : count - 1;
}

} // namespace

// Leaves the reader just past a PGM header, ready for read_kernel. The refusals go from the most
// exact reason to the least: the header's own fault, the name of another format, then no name at
// all.
void open_kernel(kernel_file *file, const char *path) {
    file->subject = std::strcmp(path, "-") == 0 ? "standard input" : path;
    file->source = open_bytes(path, file->subject);
    pnm_reader *reader = &file->reader;
    if (!read_pnm_header(reader, &file->source)) {
        const unsigned char *head = file->source.head;
        const size_t count = file->source.head_length;
        if (looks_like_pnm(head, count)) fail(file->subject, "%s", reader->why);
        const char *kind = sniffed_format_name(head, count);
        if (kind) fail(file->subject, "%s, not a kernel: %s", kind, kernel_hint);
        fail(file->subject, "not a kernel: %s", kernel_hint);
    }
    const char kind = reader->header.kind;
    // The header reader takes other PNM kinds too; only plain (2) and raw (5) PGM can be a kernel.
    // The two-byte magic is rebuilt so that the sniffer can name what was given.
    if (kind != '2' && kind != '5') {
        unsigned char head[2] = {'P', (unsigned char)kind};
        fail(file->subject, "%s, not a kernel: %s", sniffed_format_name(head, 2), kernel_hint);
    }
}

// Reads the samples once, in file order, adding each to its folded cell, so memory follows the
// picture's reach and not the kernel's size. A kernel 101 wide on a picture 10 wide has its origin
// at 50 and keeps columns 41 to 59: 19 cells, with the origin now at 9. The caller owns the
// returned cells.
blur_kernel read_kernel(kernel_file *file, int width, int height) {
    pnm_reader *reader = &file->reader;
    const pnm_header h = reader->header;
    const int64_t columns = h.columns, rows = h.rows;
    int64_t x0, x1, y0, y1;
    reach(columns, (columns - 1) / 2, width, &x0, &x1);
    reach(rows, (rows - 1) / 2, height, &y0, &y1);
    blur_kernel k = {int32_t(x1 - x0 + 1), int32_t(y1 - y0 + 1), int32_t((columns - 1) / 2 - x0),
                     int32_t((rows - 1) / 2 - y0), nullptr};
    const size_t cells = size_t(k.columns) * size_t(k.rows);
    double *sums = static_cast<double *>(std::calloc(cells, sizeof(double)));
    enum { chunk = 65536 };
    uint32_t *levels = static_cast<uint32_t *>(std::malloc(chunk * sizeof(uint32_t)));
    k.cells = static_cast<float *>(std::malloc(cells * sizeof(float)));
    if (!sums || !levels || !k.cells)
        fail(file->subject, "not enough memory for its %d x %d cells, folded to the picture's size",
             k.columns, k.rows);
    // The level that stands for zero, halved in whole numbers: 32767 for a maxval of 65535. Levels
    // below it count as negative weights.
    const double zero = double(h.maxval / 2);
    double total = 0.0;
    for (int64_t y = 0; y < rows; y++) {
        // Rows outside the reach are added to its first or last row rather than dropped, as
        // columns are below, so folding leaves the total unchanged.
        const int64_t fy = (y < y0 ? y0 : y > y1 ? y1 : y) - y0;
        double *row = sums + size_t(fy) * size_t(k.columns);
        for (int64_t x = 0; x < columns;) {
            // A long row is read in pieces to keep the buffer fixed: 100000 columns come as 65536
            // and then 34464. x moves on in the inner loop, not here.
            const size_t count = columns - x < chunk ? size_t(columns - x) : size_t(chunk);
            if (!read_pnm_samples(reader, levels, count)) fail(file->subject, "%s", reader->why);
            for (size_t i = 0; i < count; i++, x++) {
                const double v = double(levels[i]) - zero;
                row[(x < x0 ? x0 : x > x1 ? x1 : x) - x0] += v;
                total += v;
            }
        }
    }
    if (!read_pnm_end(reader)) fail(file->subject, "%s", reader->why);
    std::free(levels);
    // The terms are whole numbers, which a double adds exactly up to 2^53, so comparing with 0.0
    // is exact. It also guards the division below.
    if (total == 0.0)
        fail(file->subject,
             "its levels read back as zero (they sum to the zero level %u a cell): "
             "nothing to blur with",
             h.maxval / 2);
    // Dividing by the total makes the cells sum to 1, but for rounding, so a flat area keeps its
    // level. Sums stay double until here, so that rounding to float happens once a cell.
    for (size_t i = 0; i < cells; i++)
        k.cells[i] = float(sums[i] / total);
    std::free(sums);
    return k;
}
