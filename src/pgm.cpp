// Plain PGM output: the header, then one text line of grey levels per row.
#include "exact.hpp"
#include "kernel.hpp"
#include "simd.hpp"

#include <cstddef>
#include <cstdio>
#include <cstring>

#if defined(__linux__)
#include <fcntl.h>
#endif

namespace {

// " %3d" of a grey level: 4 bytes up to 999, 5 up to 9999, 6 up to 65535.
// Eight bytes each, so that any text is copied as one 8-byte block.
struct grey_text {
    char text[7];
    uint8_t length;
};
static_assert(sizeof(grey_text) == 8, "one text, one 8-byte copy");

// The texts of 0..maxval, made by the first write that needs them.
// Indexed by a uint16_t, so in bounds whatever happened.
grey_text grey_texts[65536];
int grey_texts_made = -1; // the largest level whose text is made

constexpr int text_length(int g) {
    return g >= 10000 ? 6 : g >= 1000 ? 5 : 4;
}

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

// Output is gathered here and handed to stdout in large pieces; the slack
// after it takes the last 8-byte copy of a full buffer.
enum { buffer_size = 1 << 18, slack = 8, chunk = 1024 };
char buffer[buffer_size + slack];

bool put(const char *bytes, size_t count) {
    return std::fwrite(bytes, 1, count, stdout) == count;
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

// The texts of count levels at out; returns the bytes written. Where every
// text has 4 bytes (maxval below 1000), a fixed stride.
size_t put_texts(const int32_t *grey, int count, bool fixed, char *out) {
    if (fixed) {
        for (int i = 0; i < count; i++)
            std::memcpy(out + 4 * size_t(i), grey_texts[uint16_t(grey[i])].text, 4);
        return 4 * size_t(count);
    }
    char *at = out;
    for (int i = 0; i < count; i++) {
        const grey_text &t = grey_texts[uint16_t(grey[i])];
        std::memcpy(at, &t, sizeof t); // the bytes after the text are written over next
        at += t.length;
    }
    return size_t(at - out);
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

bool write_plain_pgm(const kernel_grid &grid, int maxval) {
    make_grey_texts(maxval);
    int length =
        std::snprintf(buffer, buffer_size, "P2\n%d %d\n%d\n", grid.columns, grid.rows, maxval);
    size_t used = size_t(length);
    widen_pipe(grid);
    const double scale = 2.0 * grid.maximum;
    const double top = double(maxval), half = double(maxval / 2);
    const size_t widest = size_t(text_length(maxval));
    double level[chunk];
    int32_t grey[chunk];
    for (int32_t y = 0; y < grid.rows; y++) {
        const double *row = grid.cells + size_t(y) * size_t(grid.columns);
        for (int32_t x = 0; x < grid.columns; x += chunk) {
            const int count = grid.columns - x < chunk ? int(grid.columns - x) : int(chunk);
            if (buffer_size - used < size_t(count) * widest + 1) {
                if (!put(buffer, used)) return false;
                used = 0;
            }
            grey_levels(row + x, count, scale, grid.maximum, top, half, level);
            whole_levels(level, count, grey);
            used += put_texts(grey, count, widest == 4, buffer + used);
        }
        buffer[used++] = '\n';
    }
    return put(buffer, used) && std::fflush(stdout) == 0;
}
