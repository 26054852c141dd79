// falloff's chief header: the parameters read from the command line, the
// computed grid of cells, and the steps between them, compute_kernel
// (kernel.cpp) and write_plain_pgm or write_raw_pgm (pgm.cpp). The entry
// (entry.cpp) runs them.
#pragma once

#include <cstdint>

// What the command line asks for.
struct kernel_params {
    double width;  // x size in cells, above 1; 0.0 before it is read
    double height; // y size in cells, above 1; the width when no height is given
    double weight; // how fast the values fall off with distance; 6.0 by default
};

// The computed kernel, row-major: the cell in column x of row y is
// cells[y * columns + x].
struct kernel_grid {
    int32_t columns; // count of columns, at least 1
    int32_t rows;    // count of rows, at least 1
    double *cells;   // columns * rows values; null when compute_kernel failed
    double maximum;  // the largest cell value, at least 0.0 (NaN cells never count)
};

// The cell count along a size: the integer part of size + 0.999, so 5 gives 5,
// 5.5 gives 6 and 5.0005 gives 5. It may lie outside the int32_t range (or be
// infinite), which compute_kernel refuses.
double cell_count(double size);

// Fills a grid for params: the centre is ((width - 1) / 2, (height - 1) / 2)
// and each cell holds 1 / (1 + d * weight), d being the Euclidean distance of
// the cell from the centre, every operation rounded to double.
// Precondition: width and height above 1. Any weight, including 0, negative
// and infinite values. On failure (a count outside the int32_t range, a block
// too large to size, or an allocation refused) the grid's cells are null and
// nothing is allocated. Release a grid with release_kernel.
kernel_grid compute_kernel(const kernel_params &params);

// Frees the cells of a grid made by compute_kernel; sets them to null.
void release_kernel(kernel_grid *grid);

// Writes grid to standard output as a plain PGM image with maximum grey
// value maxval (1..65535; 255 unless -maxval asks otherwise): the header
// "P2\n<columns> <rows>\n<maxval>\n", then one line per row, each cell as
// " %3d" of its grey level, each line ended by "\n". The grey level of a
// value v is the integer part of maxval * (v / (2 * maximum) + 0.5), clamped
// to 0..maxval; where that is NaN it is maxval for a cell equal to a
// positive maximum (both infinite) and maxval / 2 (integer division), the
// grey of zero, for any other. At 255 those are 255 and 127.
// Returns true once every byte is written; false on the first write error,
// with errno telling why.
bool write_plain_pgm(const kernel_grid &grid, int maxval = 255);

// Writes grid to standard output as a binary PGM image: the header
// "P5\n<columns> <rows>\n<maxval>\n", then the grey level of every cell, row
// after row, with nothing between rows or after the last: one byte a level
// when maxval is below 256, two from 256 on, the most significant first.
// The levels are write_plain_pgm's, cell for cell; so is the result.
bool write_raw_pgm(const kernel_grid &grid, int maxval = 255);
