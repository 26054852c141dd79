// Kernel computation: the cell counts, the centre, and one value per cell
// that falls off with the cell's distance from the centre.
#include "kernel.hpp"
#include "exact.hpp"
#include "simd.hpp"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if !defined(FALLOFF_MAX_CELLS)
#define FALLOFF_MAX_CELLS (SIZE_MAX / sizeof(double))
#endif

namespace {

// One block for count doubles, or null. Large blocks are aligned to 2 MiB and
// asked for transparent huge pages where the platform has them: first-touch
// page faults and TLB misses otherwise dominate the run.
double *allocate_cells(size_t count) {
    const size_t bytes = count * sizeof(double);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const size_t huge_page = size_t(2) << 20;
    if (bytes >= huge_page) {
        void *block = nullptr;
        if (posix_memalign(&block, huge_page, bytes) != 0) return nullptr;
        madvise(block, bytes, MADV_HUGEPAGE); // only advice: fine if refused
        return static_cast<double *>(block);
    }
#endif
    return static_cast<double *>(std::malloc(bytes));
}

// The value of the cell in column x of a row whose squared distance along y
// is dy2: 1 / (1 + d * weight), d = sqrt(dx * dx + dy2).
inline double cell_value(int32_t x, double centre_x, double dy2, double weight) {
    const double dx = double(x) - centre_x;
    return 1.0 / (1.0 + std::sqrt(dx * dx + dy2) * weight);
}

// Fills row[0, count) of a row whose squared distance along y is dy2; returns
// the largest of maximum and the values. Lanes keep the comparisons apart so
// the loop vectorises: a strict "greater than" gives the same result in any
// order, and NaN never counts.
WIDEST_SIMD double fill_cells(double *row, int32_t count, double centre_x, double dy2,
                              double weight, double maximum) {
    enum { lanes = 8 };
    double lane[lanes];
    for (int k = 0; k < lanes; k++)
        lane[k] = maximum;
    int32_t x = 0;
    for (; count - x >= lanes; x += lanes) {
        for (int k = 0; k < lanes; k++) {
            const double v = cell_value(x + k, centre_x, dy2, weight);
            row[x + k] = v;
            lane[k] = v > lane[k] ? v : lane[k];
        }
    }
    for (; x < count; x++) {
        const double v = cell_value(x, centre_x, dy2, weight);
        row[x] = v;
        lane[0] = v > lane[0] ? v : lane[0];
    }
    for (int k = 0; k < lanes; k++)
        maximum = lane[k] > maximum ? lane[k] : maximum;
    return maximum;
}

// Fills every cell of a sized and allocated grid, and its maximum.
void fill_grid(kernel_grid *grid, const kernel_params &params) {
    const double centre_x = (params.width - 1.0) * 0.5;
    const double centre_y = (params.height - 1.0) * 0.5;
    const int32_t columns = grid->columns, rows = grid->rows;
    // A centre on the middle of the columns makes x - centre_x and
    // (columns - 1 - x) - centre_x exact negatives (whole and half numbers
    // below 2^31), so the right half of each row repeats the left.
    const bool mirrored = centre_x == double(columns - 1) * 0.5;
    const int32_t computed = mirrored ? columns - columns / 2 : columns;
    for (int32_t y = 0; y < rows; y++) {
        double *row = grid->cells + size_t(y) * size_t(columns);
        const double dy = double(y) - centre_y;
        const double dy2 = dy * dy;
        // A row holds the same values as an earlier one of equal dy * dy.
        const int32_t twin = rows - 1 - y;
        const double twin_dy = double(twin) - centre_y;
        if (twin < y && twin_dy * twin_dy == dy2) {
            std::memcpy(row, grid->cells + size_t(twin) * size_t(columns),
                        sizeof(double) * size_t(columns));
            continue;
        }
        grid->maximum = fill_cells(row, computed, centre_x, dy2, params.weight, grid->maximum);
        for (int32_t x = computed; x < columns; x++)
            row[x] = row[columns - 1 - x];
    }
}

} // namespace

double cell_count(double size) {
    return std::trunc(size + 0.999);
}

kernel_grid compute_kernel(const kernel_params &params) {
    kernel_grid grid = {0, 0, nullptr, 0.0};
    const double columns = cell_count(params.width);
    const double rows = cell_count(params.height);
    if (!(columns >= 1.0 && columns <= INT32_MAX && rows >= 1.0 && rows <= INT32_MAX)) return grid;
    grid.columns = static_cast<int32_t>(columns);
    grid.rows = static_cast<int32_t>(rows);
    const uint64_t count = uint64_t(grid.columns) * uint64_t(grid.rows); // at most 2^62
    if (count > FALLOFF_MAX_CELLS) return grid;
    grid.cells = allocate_cells(static_cast<size_t>(count));
    if (grid.cells) fill_grid(&grid, params);
    return grid;
}

void release_kernel(kernel_grid *grid) {
    std::free(grid->cells);
    grid->cells = nullptr;
}
