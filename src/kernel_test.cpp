// compute_kernel against a cell-by-cell evaluation of the fall-off rule, and
// against what the rule implies without it: counts and centres worked out by
// hand, the peak, the mirror symmetry and the range of the values.
#include "kernel.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct kernel_case {
    const char *name;
    kernel_params params;
    int32_t columns, rows;
    double centre_x, centre_y; // where the grid should peak for weight >= 0
};

const kernel_case cases[] = {
    {"3, weight 6", {3, 3, 6}, 3, 3, 1, 1},
    {"2, weight 6", {2, 2, 6}, 2, 2, 0.5, 0.5},
    {"5", {5, 5, 6}, 5, 5, 2, 2},
    {"5.5 rounds up", {5.5, 5.5, 6}, 6, 6, 2.25, 2.25},
    {"5.0005 rounds down", {5.0005, 5.0005, 6}, 5, 5, 2.00025, 2.00025},
    {"1.001 gives 2", {1.001, 1.001, 6}, 2, 2, 0.0005, 0.0005},
    {"2.001 gives 3", {2.001, 2.001, 6}, 3, 3, 0.5005, 0.5005},
    {"2.0009 gives 2", {2.0009, 2.0009, 6}, 2, 2, 0.50045, 0.50045},
    {"1.0001 gives one cell", {1.0001, 1.0001, 6}, 1, 1, 0.00005, 0.00005},
    {"3.5 x 2", {3.5, 2, 6}, 4, 2, 1.25, 0.5},
    {"weight 0", {3, 3, 0}, 3, 3, 1, 1},
    {"weight 2", {3, 3, 2}, 3, 3, 1, 1},
    {"wide, odd rows", {37, 9, 0.5}, 37, 9, 18, 4},
    {"fractional both ways", {20.3, 7.6, 1.5}, 21, 8, 9.65, 3.3},
    {"negative weight", {9, 9, -0.3}, 9, 9, 4, 4},
    {"weight -1: infinite cells", {3, 3, -1}, 3, 3, 1, 1},
    {"infinite weight: NaN centre", {3, 3, INFINITY}, 3, 3, 1, 1},
};

// The rule, one cell at a time, as plainly as it can be written.
double reference_cell(const kernel_params &p, int32_t x, int32_t y) {
    const double dx = x - (p.width - 1) * 0.5;
    const double dy = y - (p.height - 1) * 0.5;
    return 1 / (1 + std::sqrt(dx * dx + dy * dy) * p.weight);
}

bool same(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

TEST(compute_kernel, matches_the_rule_cell_by_cell) {
    for (const kernel_case &c : cases) {
        kernel_grid grid = compute_kernel(c.params);
        ASSERT_NE(grid.cells, nullptr) << c.name;
        EXPECT_EQ(grid.columns, c.columns) << c.name;
        EXPECT_EQ(grid.rows, c.rows) << c.name;
        double maximum = 0.0;
        for (int32_t y = 0; y < grid.rows; y++) {
            for (int32_t x = 0; x < grid.columns; x++) {
                const double want = reference_cell(c.params, x, y);
                const double got = grid.cells[y * grid.columns + x];
                EXPECT_TRUE(same(got, want)) << c.name << " at " << x << "," << y << ": " << got;
                if (want > maximum) maximum = want;
            }
        }
        EXPECT_EQ(grid.maximum, maximum) << c.name;
        release_kernel(&grid);
        EXPECT_EQ(grid.cells, nullptr) << c.name;
    }
}

TEST(compute_kernel, peaks_at_the_centre_and_mirrors_about_it) {
    for (const kernel_case &c : cases) {
        if (!(c.params.weight > 0) || std::isinf(c.params.weight)) continue;
        kernel_grid grid = compute_kernel(c.params);
        ASSERT_NE(grid.cells, nullptr) << c.name;
        const int32_t px = int32_t(std::lround(c.centre_x)), py = int32_t(std::lround(c.centre_y));
        EXPECT_EQ(grid.cells[py * grid.columns + px], grid.maximum) << c.name;
        if (c.centre_x == px && c.centre_y == py) {
            EXPECT_EQ(grid.maximum, 1.0) << c.name << ": distance 0 gives exactly 1";
        }
        const bool even_x = c.centre_x == (c.columns - 1) * 0.5;
        const bool even_y = c.centre_y == (c.rows - 1) * 0.5;
        for (int32_t y = 0; y < grid.rows; y++) {
            for (int32_t x = 0; x < grid.columns; x++) {
                const double v = grid.cells[y * grid.columns + x];
                EXPECT_GT(v, 0) << c.name;
                EXPECT_LE(v, 1) << c.name;
                if (even_x) {
                    EXPECT_EQ(v, grid.cells[y * grid.columns + c.columns - 1 - x]) << c.name;
                }
                if (even_y) {
                    EXPECT_EQ(v, grid.cells[(c.rows - 1 - y) * grid.columns + x]) << c.name;
                }
            }
        }
        release_kernel(&grid);
    }
}

// Width 2.001: the centre sits at (0.5005, 0.5005), so the largest value is
// in the middle cell and the last row and column hold the smallest.
TEST(compute_kernel, lopsided_grid_peaks_off_the_middle) {
    kernel_grid lopsided = compute_kernel({2.001, 2.001, 6});
    ASSERT_NE(lopsided.cells, nullptr);
    EXPECT_EQ(lopsided.maximum, lopsided.cells[4]);
    EXPECT_LT(lopsided.cells[8], lopsided.cells[2]);
    EXPECT_LT(lopsided.cells[2], lopsided.cells[0]);
    release_kernel(&lopsided);
}

struct refused_case {
    const char *name;
    kernel_params params;
};

const refused_case refused[] = {
    {"width beyond int32", {3e9, 3, 6}},
    {"height beyond int32", {3, 2147483648.0, 6}},
    {"infinite width", {INFINITY, 3, 6}},
    {"cells times 8 overflows", {2147483647.0, 2147483647.0, 6}},
    {"cells times 8 wraps to a small size", {2147437309.0, 1073764994.0, 6}},
};

TEST(compute_kernel, refuses_sizes_it_cannot_hold) {
    for (const refused_case &c : refused) {
        kernel_grid grid = compute_kernel(c.params);
        EXPECT_EQ(grid.cells, nullptr) << c.name;
    }
}

// Counts the grids above do not reach: the largest int32_t, and infinity,
// which the entry names in its report instead of a count.
TEST(cell_count, holds_counts_beyond_any_grid) {
    EXPECT_EQ(cell_count(2147483647.0), 2147483647.0) << "2147483647";
    EXPECT_EQ(cell_count(2147483647.5), 2147483648.0) << "2147483647.5";
    EXPECT_EQ(cell_count(INFINITY), INFINITY) << "infinity";
}

} // namespace
