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
    int band_rows;             // output rows a band makes, at most the picture's
    int tile_columns;          // output columns a tile makes, at most the picture's
    int fft_rows, fft_columns; // FFT: the transform's size; the window's otherwise
};

// Kernels of at most this many cells are summed cell by cell.
constexpr int direct_cells = 64;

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
    void *forward, *inverse, *forward_exact, *inverse_exact; // the FFT plans
    size_t window_stride; // floats from one window row to the next
};

// Prepares the kernel for plan; precise also readies the double-precision
// transform. False where memory runs out, before FFTW's planner could run
// out of it. FFTW's planner is called by one thread at a time.
bool prepare_convolver(convolver *c, const blur_kernel &kernel, const convolution_plan &plan,
                       bool precise);
void release_convolver(convolver *c);

// One worker's memory: a tile's window, its double-precision copy, and
// its output. Release with release_scratch.
struct tile_scratch {
    float *window; // window_rows(plan) rows of c.window_stride floats
    double *exact; // FFT and precise only
    float *output; // band_rows x tile_columns
};

// Allocates a worker's memory for plan (untouched until the worker uses
// it); false where memory runs out.
bool make_scratch(tile_scratch *s, const convolution_plan &plan, bool precise);
void release_scratch(tile_scratch *s);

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
