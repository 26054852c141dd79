// Convolution of one plane of a picture, a tile at a time: cell by cell for
// a small kernel, by FFT (overlap-save) for a larger one. Each tile's input
// window holds the tile's output rows and columns and the kernel's reach
// beyond them (the picture's edges already extended into it); its output
// is out[y][x] = sum of kernel[i][j] * window[y + rows - 1 - i][x + columns - 1 - j].
#pragma once

#include "read/read.hpp"

#include <cstddef>

// How the picture is cut and convolved. It depends only on the picture's
// size and bands and on the kernel: the same picture gives the same bytes
// on any number of cores.
struct convolution_plan {
    int width, height;  // the picture's size
    int kernel_columns; // the kernel's size, and its origin
    int kernel_rows;
    int origin_x, origin_y;
    bool direct;               // cell by cell; else by FFT
    bool shared;               // FFT: each tile's transform shared among the workers, a step
                               // at a time; else each worker transforms tiles of its own
    int band_rows;             // output rows a band makes, at most the picture's
    int tile_columns;          // output columns a tile makes, at most the picture's
    int fft_rows, fft_columns; // FFT: the transform's size; the window's otherwise
};

// Kernels of at most this many cells are summed cell by cell.
constexpr int direct_cells = 64;

// Kernels of more than this many cells (512 x 512) are convolved a tile at
// a time by all the workers together: a tile's transform then outgrows the
// caches, and one for each worker would take memory the picture's rows
// need. Its rows are transformed each on its own, then its columns in
// blocks of block_columns, each multiplied by the kernel's and transformed
// back while it is in the cache, then the rows that are output.
constexpr int shared_cells = 512 * 512;
constexpr int block_columns = 8;

// A shared plan's tiles are planned as though the picture were this many
// times the kernel's rows tall: its bands, and the memory they take, are
// chosen by the kernel, not by the picture's height.
constexpr int planned_kernels_tall = 4;

// The plan is weighed as though this many workers shared each band's
// tiles, whatever the cores: so that the plan, and the bytes, do not
// depend on them.
constexpr int planned_workers = 8;

// The quickest way to convolve the `channels` planes of a width x height
// picture with kernel.
convolution_plan plan_convolution(int width, int height, const blur_kernel &kernel, int channels);

// What plan_convolution weighs: a plan's time in nanoseconds, as a model
// of an x86-64 machine's speed, its bands made one after the other and each
// band's tiles shared out among planned_workers.
double plan_time(const convolution_plan &plan, int channels);

// The memory one worker's scratch takes, and the kernel's transforms.
size_t scratch_bytes(const convolution_plan &plan, bool precise);
size_t transform_bytes(const convolution_plan &plan, bool precise);

// The memory the kernel's transforms take while they are planned: the
// transforms, and room for FFTW's planner.
size_t planning_bytes(const convolution_plan &plan, bool precise);

// A kernel made ready for its plan: its cells, or its transform (in single
// and, for planes that must stay exactly zero where the picture is, double
// precision). Release with release_convolver.
struct convolver {
    convolution_plan plan;
    const float *cells;   // the kernel's, row-major (not owned)
    void *spectrum;       // FFT: the kernel's transform, single precision, scaled
    void *spectrum_exact; // FFT, precise: the same in double precision
    void *forward, *inverse, *forward_exact, *inverse_exact; // the FFT plans (not shared)
    // Shared: a row's transforms, and a block of columns' (the last block's
    // where it is narrower), in single and double precision.
    void *row_forward, *row_inverse, *block_forward, *block_inverse, *last_forward, *last_inverse;
    void *row_forward_exact, *row_inverse_exact, *block_forward_exact, *block_inverse_exact,
        *last_forward_exact, *last_inverse_exact;
    size_t window_stride; // floats from one window row to the next
};

// Prepares the kernel for plan; precise also readies the double-precision
// transform. False where memory runs out, before FFTW's planner could run
// out of it. FFTW's planner is called by one thread at a time.
bool prepare_convolver(convolver *c, const blur_kernel &kernel, const convolution_plan &plan,
                       bool precise);
void release_convolver(convolver *c);

// One worker's memory, or a shared plan's one tile: a tile's window, its
// double-precision copy, and its output. Release with release_scratch.
struct tile_scratch {
    float *window; // window_rows(plan) (FFT: fft_rows) rows of c.window_stride floats
    double *exact; // FFT and precise only: fft_rows rows of c.window_stride doubles
    float *output; // band_rows x tile_columns; null for a shared plan
    void *columns; // a shared plan's worker: a block of columns (block_bytes)
};

// Allocates a worker's memory for plan (untouched until the worker uses
// it); false where memory runs out.
bool make_scratch(tile_scratch *s, const convolution_plan &plan, bool precise);
void release_scratch(tile_scratch *s);

// A shared plan's memory for each worker beyond the first, whose scratch
// holds the tile: a block of columns alone. False where memory runs out.
bool make_block_scratch(tile_scratch *s, const convolution_plan &p, bool precise);
size_t block_bytes(const convolution_plan &p, bool precise);

// Floats from one window row to the next.
size_t window_stride(const convolution_plan &p);

// The rows and columns of a tile's input window.
inline int window_rows(const convolution_plan &p) {
    return p.band_rows + p.kernel_rows - 1;
}
inline int window_columns(const convolution_plan &p) {
    return p.tile_columns + p.kernel_columns - 1;
}

// Convolves the window in s (rows + kernel rows - 1 of its rows and columns
// + kernel columns - 1 of its columns filled, the rest zero for an FFT)
// into s->output[y * plan.tile_columns + x], y below rows and x below
// columns. precise works in double precision (FFT only; the direct sum of
// zeros is exactly zero anyway). The window is overwritten.
void convolve_tile(const convolver &c, tile_scratch *s, int rows, int columns, bool precise);

// A shared plan's steps, each item of each on any worker, in order: every
// row of the window, then every block of columns, then the output rows.

// The blocks of columns of a shared plan's transform.
int column_blocks(const convolution_plan &p);

// Transforms the window's row `row` in place (its fft_columns floats filled,
// the kernel's reach among them), where row is below filled (the window's
// rows that hold the picture); the rows from filled on become zero. precise
// transforms it in double precision, into s->exact.
void transform_row(const convolver &c, tile_scratch *s, int row, int filled, bool precise);

// Transforms block `block` of the columns of the rows' transforms in s,
// multiplies it by the kernel's transform, and transforms it back, through
// columns (the worker's block, block_bytes).
void convolve_block(const convolver &c, tile_scratch *s, void *columns, int block, bool precise);

// Transforms back the row of the window that output row y of the tile
// comes from, once every block is done: its first columns (up to the tile's)
// are the output row, as convolve_tile gives it.
const float *output_row(const convolver &c, tile_scratch *s, int y, bool precise);
