// libFuzzer target: the kernel reader (read_kernel_levels) over any bytes,
// then the kernel folded (fold_kernel) to pictures of several sizes under
// each edge rule. A kernel read is held to its header and maximum; a fold
// must blur a small picture, under its edge rule, as the whole kernel does.
#include "blur_fuzz.hpp"
#include "read/read.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace {

const char target[] = "kernel_fuzz";

// The pixel that index v reads beyond (or within) an extent under edge.
int64_t beyond(int64_t v, int64_t extent, edge_rule edge) {
    if (edge == edge_extend) return v < 0 ? 0 : v >= extent ? extent - 1 : v;
    if (edge == edge_wrap) return ((v % extent) + extent) % extent;
    const int64_t m = ((v % (2 * extent)) + 2 * extent) % (2 * extent);
    return m < extent ? m : 2 * extent - 1 - m;
}

// How many cells a fold may leave on an axis of count cells for an extent.
int64_t most_cells(int64_t count, int64_t extent, edge_rule edge) {
    const int64_t reach = edge == edge_extend ? 2 * extent - 1
                          : edge == edge_wrap ? extent
                                              : 2 * extent;
    return edge == edge_extend ? reach : count <= reach ? count : reach;
}

// A picture's sample at (x, y): a pattern in 0..1 that differs from pixel to pixel.
double sample(int64_t x, int64_t y) {
    return double((x * 7 + y * 13) % 11) / 10.0;
}

// The blur of pixel (x, y) of a width x height picture by the kernel as
// blur_kernel states it, from its levels (unfolded, in double).
double blur_whole(const kernel_levels &k, int64_t x, int64_t y, int64_t width, int64_t height,
                  edge_rule edge) {
    const double zero = double(k.maxval / 2);
    double total = 0.0, sum = 0.0;
    for (int64_t i = 0; i < k.rows; i++)
        for (int64_t j = 0; j < k.columns; j++) {
            const double v = double(k.levels[i * k.columns + j]) - zero;
            total += v;
            sum += v * sample(beyond(x + (k.columns - 1) / 2 - j, width, edge),
                              beyond(y + (k.rows - 1) / 2 - i, height, edge));
        }
    return sum / total;
}

double blur_folded(const blur_kernel &b, int64_t x, int64_t y, int64_t width, int64_t height,
                   edge_rule edge) {
    double sum = 0.0;
    for (int64_t i = 0; i < b.rows; i++)
        for (int64_t j = 0; j < b.columns; j++)
            sum += double(b.cells[i * b.columns + j]) *
                   sample(beyond(x + b.origin_x - j, width, edge),
                          beyond(y + b.origin_y - i, height, edge));
    return sum;
}

void check_fold(const kernel_levels &k, int width, int height, edge_rule edge, double scale) {
    blur_kernel b;
    static failure f;
    if (!fold_kernel(k, width, height, edge, &b, "fuzz input", &f))
        fuzz_fault(target, "no fold of a small kernel", f.line);
    char detail[160];
    std::snprintf(detail, sizeof detail,
                  "%lld x %lld kernel, %d x %d picture, edge rule %d, folded to %d x %d",
                  (long long)k.columns, (long long)k.rows, width, height, int(edge), b.columns,
                  b.rows);
    if (b.columns < 1 || b.rows < 1 || b.columns > k.columns || b.rows > k.rows ||
        b.columns > most_cells(k.columns, width, edge) ||
        b.rows > most_cells(k.rows, height, edge) || b.origin_x < 0 || b.origin_x >= b.columns ||
        b.origin_y < 0 || b.origin_y >= b.rows)
        fuzz_fault(target, "a fold out of its bounds", detail);
    const int64_t pixels = int64_t(width) * height;
    if (pixels * k.columns * k.rows <= 1 << 20) {
        for (int64_t y = 0; y < height; y++)
            for (int64_t x = 0; x < width; x++) {
                const double whole = blur_whole(k, x, y, width, height, edge);
                const double folded = blur_folded(b, x, y, width, height, edge);
                if (!(std::fabs(whole - folded) <= 1e-6 * scale + 1e-9))
                    fuzz_fault(target, "a folded kernel blurs otherwise than the whole", detail);
            }
    }
    std::free(b.cells);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    const byte_source source = bytes_in_memory(data, size, "fuzz input");
    kernel_levels k;
    check_reason why;
    if (!read_kernel_levels(source, "fuzz input", &k, &why)) {
        judge_reason(target, why.text, sizeof why.text);
        if (k.levels) fuzz_fault(target, "levels left allocated after a failure", why.text);
        return 0;
    }
    if (k.columns < 1 || k.rows < 1 || k.maxval < 1 || k.maxval > 65535 || !k.levels)
        fuzz_fault(target, "a kernel out of its ranges", "");
    // How far the float cells may stray: the sum of the levels' sizes
    // against their sum.
    const double zero = double(k.maxval / 2);
    double total = 0.0, magnitude = 0.0;
    for (int64_t i = 0; i < k.columns * k.rows; i++) {
        if (k.levels[i] > k.maxval) fuzz_fault(target, "a level above the maximum", "");
        total += double(k.levels[i]) - zero;
        magnitude += std::fabs(double(k.levels[i]) - zero);
    }
    if (total == 0.0) fuzz_fault(target, "a kernel read whose levels sum to zero", "");
    static const int sizes[][2] = {{1, 1}, {2, 3}, {5, 4}, {4, 2}, {16, 1}, {3, 17}, {1 << 20, 2}};
    for (const auto &s : sizes)
        for (edge_rule edge : {edge_extend, edge_mirror, edge_wrap})
            check_fold(k, s[0], s[1], edge, magnitude / std::fabs(total));
    std::free(k.levels);
    return 0;
}
