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

// " %3d" of every grey level: always four bytes.
struct grey_texts {
    char text[256][4];
};

constexpr grey_texts make_grey_texts() {
    grey_texts t{};
    for (int g = 0; g < 256; g++) {
        t.text[g][0] = ' ';
        t.text[g][1] = g >= 100 ? char('0' + g / 100) : ' ';
        t.text[g][2] = g >= 10 ? char('0' + g / 10 % 10) : ' ';
        t.text[g][3] = char('0' + g % 10);
    }
    return t;
}

constexpr grey_texts grey_text = make_grey_texts();

// Output is gathered here and handed to stdout in large pieces.
enum { buffer_size = 1 << 18, chunk = 1024 };
char buffer[buffer_size];

bool put(const char *bytes, size_t count) {
    return std::fwrite(bytes, 1, count, stdout) == count;
}

// The grey levels of count cells before truncation, in 0..255: NaN and
// levels out of range are settled here, between doubles. Vectorises.
WIDEST_SIMD void grey_levels(const double *cells, int count, double scale, double maximum,
                             double *level) {
    // Where the level is NaN: 255 for a cell equal to a positive maximum (both
    // infinite), 127, the grey of zero, for any other.
    const double nan_grey = maximum > 0.0 ? 255.0 : 127.0;
    for (int i = 0; i < count; i++) {
        const double v = cells[i];
        const double g = 255.0 * (v / scale + 0.5);
        const double nan_level = v == maximum ? nan_grey : 127.0;
        double c = g > 0.0 ? g : 0.0; // NaN gives 0.0 here
        c = c < 255.0 ? c : 255.0;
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

bool write_plain_pgm(const kernel_grid &grid) {
    int length =
        std::snprintf(buffer, buffer_size, "P2\n%d %d\n%d\n", grid.columns, grid.rows, 255);
    size_t used = size_t(length);
    widen_pipe(grid);
    const double scale = 2.0 * grid.maximum;
    double level[chunk];
    int32_t grey[chunk];
    for (int32_t y = 0; y < grid.rows; y++) {
        const double *row = grid.cells + size_t(y) * size_t(grid.columns);
        for (int32_t x = 0; x < grid.columns; x += chunk) {
            const int count = grid.columns - x < chunk ? int(grid.columns - x) : int(chunk);
            if (buffer_size - used < size_t(count) * 4 + 1) {
                if (!put(buffer, used)) return false;
                used = 0;
            }
            grey_levels(row + x, count, scale, grid.maximum, level);
            whole_levels(level, count, grey);
            char *out = buffer + used;
            for (int i = 0; i < count; i++) // uint8_t: the index is bounded whatever happened
                std::memcpy(out + 4 * size_t(i), grey_text.text[uint8_t(grey[i])], 4);
            used += size_t(count) * 4;
        }
        buffer[used++] = '\n';
    }
    return put(buffer, used) && std::fflush(stdout) == 0;
}
