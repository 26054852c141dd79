// PGM output, plain or binary: the header, then the grey levels, row after
// row, as text lines or as samples, gathered in one buffer and handed to
// the system in large pieces.
#include "pgm.hpp"
#include "exact.hpp"
#include "kernel.hpp"
#include "simd.hpp"
#include "support.hpp"

#include <cstdio>
#include <cstring>

#if defined(__linux__)
#include <fcntl.h>
#endif

namespace {

// The texts of 0..maxval, made by the first write that needs them.
// Indexed by a uint16_t, so in bounds whatever happened.
grey_text grey_texts[65536];
int grey_texts_made = -1; // the largest level whose text is made

constexpr int text_length(int g) {
    return g >= 10000 ? 6 : g >= 1000 ? 5 : 4;
}

// The image is put together here and written in pieces of exactly
// buffer_size bytes, but the last. A put starts below buffer_size; the
// overhang after it takes the rest of the largest put, a chunk of cells.
enum { buffer_size = 1 << 18, chunk = 1024 };
char buffer[buffer_size + text_room(chunk)];

// Once used reaches buffer_size: writes the full piece and moves the
// overhang to the front, so that used is below buffer_size again.
bool drain(size_t *used) {
    if (*used < buffer_size) return true;
    if (!write_fully(1, buffer, buffer_size)) return false;
    *used -= buffer_size;
    std::memcpy(buffer, buffer + buffer_size, *used);
    return true;
}

// The grey levels of count cells before truncation, in 0..top: NaN and
// levels out of range are settled here, between doubles. Vectorises.
WIDEST_SIMD void grey_levels(const double *cells, int count, double scale, double maximum,
                             double top, double half, double *level) {
    // Where the level is NaN: top for a cell equal to a positive maximum
    // (both infinite), half, the grey of zero, for any other.
    const double nan_grey = maximum > 0.0 ? top : half;
    for (int i = 0; i < count; i++) {
        const double v = cells[i];
        const double g = top * (v / scale + 0.5);
        const double nan_level = v == maximum ? nan_grey : half;
        double c = g > 0.0 ? g : 0.0; // NaN gives 0.0 here
        c = c < top ? c : top;
        level[i] = g == g ? c : nan_level;
    }
}

// The whole levels, truncated. A loop of its own: a compiler may move a
// conversion ahead of the selects that feed it (converting every lane, NaN
// included, and selecting afterwards), but not into an earlier loop, so no
// NaN ever reaches a conversion. Vectorises.
WIDEST_SIMD void whole_levels(const double *level, int count, int32_t *grey) {
    for (int i = 0; i < count; i++)
        grey[i] = static_cast<int32_t>(level[i]);
}

// A large image crosses a pipe in fewer, larger pieces when the pipe holds
// more than its default 64 KiB. Only a hint: refused on anything else.
void widen_pipe(const kernel_grid &grid) {
#if defined(__linux__) && defined(F_SETPIPE_SZ)
    if (uint64_t(grid.columns) * uint64_t(grid.rows) >= (uint64_t(1) << 18))
        fcntl(1, F_SETPIPE_SZ, 1 << 20);
#else
    (void)grid;
#endif
}

} // namespace

void make_grey_texts(int maxval) {
    for (int g = grey_texts_made + 1; g <= maxval; g++) {
        grey_text &t = grey_texts[g];
        const int length = text_length(g);
        t.length = uint8_t(length);
        std::memset(t.text, ' ', sizeof t.text);
        int i = length - 1, rest = g;
        do {
            t.text[i--] = char('0' + rest % 10);
            rest /= 10;
        } while (rest > 0 && i > 0);
    }
    if (maxval > grey_texts_made) grey_texts_made = maxval;
}

size_t put_texts(const int32_t *grey, int count, bool fixed, char *out) {
    char *at = out;
    if (fixed) {
        for (int i = 0; i < count; i++)
            std::memcpy(out + 4 * size_t(i), grey_texts[uint16_t(grey[i])].text, 4);
        return 4 * size_t(count);
    }
    for (int i = 0; i < count; i++) {
        const grey_text &t = grey_texts[uint16_t(grey[i])];
        std::memcpy(at, &t, sizeof t); // the bytes after the text are written over next
        at += t.length;
    }
    return size_t(at - out);
}

bool write_texts(const char *const *texts, int count) {
    size_t used = 0;
    for (int i = 0; i < count; i++) {
        for (const char *at = texts[i]; *at;) {
            size_t length = std::strlen(at);
            if (length > buffer_size - used) length = buffer_size - used;
            std::memcpy(buffer + used, at, length);
            used += length;
            at += length;
            if (!drain(&used)) return false;
        }
    }
    return write_fully(1, buffer, used);
}

size_t put_samples(const int32_t *grey, int count, bool wide, char *out) {
    if (!wide) {
        for (int i = 0; i < count; i++)
            out[i] = char(uint8_t(grey[i]));
        return size_t(count);
    }
    for (int i = 0; i < count; i++) {
        out[2 * i] = char(uint8_t(grey[i] >> 8));
        out[2 * i + 1] = char(uint8_t(grey[i]));
    }
    return 2 * size_t(count);
}

namespace {

// Both writers: the header with its magic, then each row's levels as texts
// and a line feed (plain) or as samples (raw).
bool write_pgm(const kernel_grid &grid, int maxval, bool raw) {
    if (!raw) make_grey_texts(maxval);
    size_t used = size_t(std::snprintf(buffer, buffer_size, "%s\n%d %d\n%d\n", raw ? "P5" : "P2",
                                       grid.columns, grid.rows, maxval));
    widen_pipe(grid);
    const double scale = 2.0 * grid.maximum;
    const double top = double(maxval), half = double(maxval / 2);
    const bool fixed = maxval < 1000; // every text 4 bytes
    const bool wide = maxval > 255;   // two bytes a sample
    double level[chunk];
    int32_t grey[chunk];
    for (int32_t y = 0; y < grid.rows; y++) {
        const double *row = grid.cells + size_t(y) * size_t(grid.columns);
        for (int32_t x = 0; x < grid.columns; x += chunk) {
            const int count = grid.columns - x < chunk ? int(grid.columns - x) : int(chunk);
            grey_levels(row + x, count, scale, grid.maximum, top, half, level);
            whole_levels(level, count, grey);
            if (raw) {
                used += put_samples(grey, count, wide, buffer + used);
            } else {
                used += put_texts(grey, count, fixed, buffer + used);
                if (x + count == grid.columns) buffer[used++] = '\n';
            }
            if (!drain(&used)) return false;
        }
    }
    return write_fully(1, buffer, used);
}

} // namespace

bool write_plain_pgm(const kernel_grid &grid, int maxval) {
    return write_pgm(grid, maxval, false);
}

bool write_raw_pgm(const kernel_grid &grid, int maxval) {
    return write_pgm(grid, maxval, true);
}
