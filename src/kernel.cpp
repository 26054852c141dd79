// Kernel computation: the cell counts, the centre, and one value per cell
// that falls off with the cell's distance from the centre.
#include "kernel.hpp"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Every value must be the same on every build: each operation rounded to
// double, nothing fused or reassociated.
#if defined(__FAST_MATH__)
#error "falloff needs IEEE arithmetic: build without -ffast-math"
#endif
static_assert(FLT_EVAL_METHOD == 0, "falloff needs double arithmetic without excess precision");
#if defined(__clang__)
#pragma clang fp contract(off)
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

// Fills one row whose squared distance along y is dy2; returns the largest
// of maximum and the row's values. Lanes keep the comparisons independent so
// the loop vectorises; a strict "greater than" gives the same result in any
// order, and NaN never counts.
double fill_row(double *row, int32_t columns, double centre_x, double dy2, double weight,
                double maximum) {
    enum { lanes = 8 };
    double lane[lanes];
    for (int k = 0; k < lanes; k++)
        lane[k] = maximum;
    int32_t x = 0;
    for (; columns - x >= lanes; x += lanes) {
        for (int k = 0; k < lanes; k++) {
            const double dx = double(x + k) - centre_x;
            const double v = 1.0 / (1.0 + std::sqrt(dx * dx + dy2) * weight);
            row[x + k] = v;
            lane[k] = v > lane[k] ? v : lane[k];
        }
    }
    for (; x < columns; x++) {
        const double dx = double(x) - centre_x;
        const double v = 1.0 / (1.0 + std::sqrt(dx * dx + dy2) * weight);
        row[x] = v;
        lane[0] = v > lane[0] ? v : lane[0];
    }
    for (int k = 0; k < lanes; k++)
        maximum = lane[k] > maximum ? lane[k] : maximum;
    return maximum;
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
    if (!grid.cells) return grid;

    const double centre_x = (params.width - 1.0) * 0.5;
    const double centre_y = (params.height - 1.0) * 0.5;
    for (int32_t y = 0; y < grid.rows; y++) {
        const double dy = double(y) - centre_y;
        double *row = grid.cells + size_t(y) * size_t(grid.columns);
        grid.maximum = fill_row(row, grid.columns, centre_x, dy * dy, params.weight, grid.maximum);
    }
    return grid;
}

void release_kernel(kernel_grid *grid) {
    std::free(grid->cells);
    grid->cells = nullptr;
}
