// Tiles convolved cell by cell or by FFT, and the choice between them.
#include "blur/convolve.hpp"
#include "run/run.hpp"
#include "simd.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fftw3.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The sizes FFTW transforms fastest: 2^a 3^b 5^c, from 8 to 16384.
int fft_sizes(int *out, int most) {
    int count = 0;
    for (long two = 1; two <= 16384; two *= 2)
        for (long three = two; three <= 16384; three *= 3)
            for (long five = three; five <= 16384; five *= 5)
                if (five >= 8 && count < most) out[count++] = int(five);
    for (int i = 1; i < count; i++) // insertion sort: a few hundred
        for (int j = i; j > 0 && out[j - 1] > out[j]; j--) {
            const int t = out[j];
            out[j] = out[j - 1];
            out[j - 1] = t;
        }
    return count;
}

size_t padded(int columns) {
    return 2 * (size_t(columns) / 2 + 1); // an in-place real transform's row
}

// A block for scratch: large ones on huge pages where the system has
// them, so that first touches fault a 2 MiB page at a time. Aligned as
// FFTW's own allocations are, or better.
void *allocate_scratch(size_t bytes) {
    const size_t huge = size_t(2) << 20;
    void *block = nullptr;
    if (posix_memalign(&block, bytes >= huge ? huge : 64, bytes ? bytes : 1) != 0) return nullptr;
#if defined(MADV_HUGEPAGE)
    if (bytes >= huge) madvise(block, bytes, MADV_HUGEPAGE); // only advice
#endif
    return block;
}

// A worker's bytes for a plan: the window (and its double copy) and output.
size_t worker_bytes(int fft_rows, int fft_columns, int band_rows, int tile_columns) {
    return size_t(fft_rows) * padded(fft_columns) * (sizeof(float) + sizeof(double)) +
           size_t(band_rows) * size_t(tile_columns) * sizeof(float);
}

// FFTW's planner is not to be called by two threads at once.
std::mutex planner;

// How every plan is made: estimated (the same plan for the same sizes on
// any machine), and without FFTW's buffered solvers, whose every run
// allocates and frees a buffer: with eight workers on glibc's two arenas
// (run/start.cpp) the 15-cell blur of a 12 MP JPEG spent more time waiting
// for malloc's lock than transforming, and took twice as long. Where FFTW
// has no plan without them (lengths of odd factors alone: 125, 729; a 25 x
// 125 array) they are let in: the plan still depends on the sizes alone.
constexpr unsigned plan_flags = FFTW_ESTIMATE | FFTW_NO_BUFFERING;

// make(flags)'s plan under plan_flags, else under FFTW_ESTIMATE alone.
template <typename Make> auto planned(Make make) {
    auto plan = make(plan_flags);
    return plan ? plan : make(unsigned(FFTW_ESTIMATE));
}

// What FFTW's planner takes beyond the arrays it plans for, at the most.
constexpr size_t planner_room = size_t(16) << 20;

// out += weight * in, count floats: the direct sum's inner loop.
WIDEST_SIMD void add_scaled(float *out, const float *in, float weight, int count) {
    for (int x = 0; x < count; x++)
        out[x] += weight * in[x];
}

// spectrum *= kernel, count complex values, in single or double precision.
WIDEST_SIMD void multiply(float *spectrum, const float *kernel, size_t count) {
    for (size_t i = 0; i < count; i++) {
        const float a = spectrum[2 * i], b = spectrum[2 * i + 1];
        const float c = kernel[2 * i], d = kernel[2 * i + 1];
        spectrum[2 * i] = a * c - b * d;
        spectrum[2 * i + 1] = a * d + b * c;
    }
}

WIDEST_SIMD void multiply_exact(double *spectrum, const double *kernel, size_t count) {
    for (size_t i = 0; i < count; i++) {
        const double a = spectrum[2 * i], b = spectrum[2 * i + 1];
        const double c = kernel[2 * i], d = kernel[2 * i + 1];
        spectrum[2 * i] = a * c - b * d;
        spectrum[2 * i + 1] = a * d + b * c;
    }
}

// The kernel's cells at the top left of an FFT's array, the rest zero, each
// times scale: the inverse transform's 1 / (rows * columns), so that the
// kernel's transform carries it.
template <typename T>
void place_kernel(T *work, size_t reals, size_t stride, const blur_kernel &k, double scale) {
    std::memset(work, 0, reals * sizeof(T));
    for (int i = 0; i < k.rows; i++)
        for (int j = 0; j < k.columns; j++)
            work[size_t(i) * stride + size_t(j)] =
                T(double(k.cells[size_t(i) * size_t(k.columns) + size_t(j)]) * scale);
}

// A shared plan's transforms, a row or a block of columns at a time, each
// within the caches, in nanoseconds a point.
constexpr double shared_nanoseconds_per_point = 6.0;

// A shared plan's sizes are multiples of this: FFTW's estimated plans for
// lengths of fewer factors of 2 (3000, 3645, 4860) can take ten times as
// long a point, for the columns in blocks.
constexpr int shared_multiple = 16;

// A shared plan's tile holds at most this many points (32 MiB in single
// precision).
constexpr double shared_points = double(1 << 23);
// The most samples a band of a picture's rows may hold where a shorter
// transform serves: the rings hold a few bands, so that a picture of 40000
// pixels across (120000 samples a row) takes bands of at most 279 rows, not
// 310, and 1.2 gigapixels through 15 cells blur in 265 MiB, not 300, as
// quickly. Below 36000 pixels across (RGB) nothing changes.
constexpr double band_samples = double(1 << 25);

double nanoseconds_per_point(double points) {
    // FFTW's forward and inverse real transform in single precision, as
    // measured on x86-64 with AVX2: about 5.5 ns a point while the array
    // stays in the caches, more as it outgrows them.
    const double beyond = std::log2(points) - 18.0;
    return 5.5 + (beyond > 0.0 ? 2.5 * beyond : 0.0);
}

// What a shared plan's workers take to start each of its three steps
// and to wait for the last of them, a tile.
constexpr double shared_steps_time = 3 * 20000.0;

double band_time(const convolution_plan &p, int channels) {
    const int tiles = (p.width + p.tile_columns - 1) / p.tile_columns;
    const int items = tiles * channels;
    const double window = double(window_rows(p)) * double(window_columns(p));
    const double outputs = double(p.band_rows) * double(p.tile_columns);
    if (p.shared) {
        // Each tile's rows, then its columns, are shared out among the
        // workers; every row and block of columns stays in the caches,
        // and the rows that are not output are not transformed back.
        const double points = double(p.fft_rows) * double(p.fft_columns);
        const double inverse_rows = double(p.band_rows) / double(p.fft_rows);
        const double transforms =
            points * shared_nanoseconds_per_point * (0.75 + 0.25 * inverse_rows);
        const double tile = 1.0 * window + 1.5 * outputs + transforms;
        return double(items) * (tile / planned_workers + shared_steps_time);
    }
    // Workers at once: planned_workers, fewer where their scratch would
    // pass 1 GiB.
    const size_t each = worker_bytes(p.fft_rows, p.fft_columns, p.band_rows, p.tile_columns);
    const size_t fit = each ? (size_t(1) << 30) / each : size_t(planned_workers);
    const int workers = fit < 1 ? 1 : fit < size_t(planned_workers) ? int(fit) : planned_workers;
    const int rounds = (items + workers - 1) / workers;
    double tile = 1.0 * window + 1.5 * outputs; // filling the window, putting the samples
    if (p.direct) {
        tile += 0.12 * outputs * double(p.kernel_rows) * double(p.kernel_columns);
    } else {
        const double points = double(p.fft_rows) * double(p.fft_columns);
        tile += points * nanoseconds_per_point(points);
    }
    return double(rounds) * tile;
}

} // namespace

double plan_time(const convolution_plan &p, int channels) {
    // A shared plan's bands as though the picture were a few kernels tall,
    // whatever its height: it does not set their size, nor the memory
    // they take (a picture shorter than a band is one band).
    const double height =
        p.shared ? double(planned_kernels_tall) * double(p.kernel_rows) : double(p.height);
    const double bands = std::ceil(height / p.band_rows);
    // The first band is made before anything can be written, and the last
    // is written after everything else: two bands' time beyond the rest.
    return (bands + 2.0) * band_time(p, channels);
}

convolution_plan plan_convolution(int width, int height, const blur_kernel &k, int channels) {
    convolution_plan p = {width, height, k.columns, k.rows, k.origin_x, k.origin_y,
                          true,  false,  0,         0,      0,          0};
    // The direct sums: bands of 64 rows, tiles of 256 columns, enough to share out.
    p.band_rows = height < 64 ? height : 64;
    p.tile_columns = width < 256 ? width : 256;
    p.fft_rows = window_rows(p);
    p.fft_columns = window_columns(p);
    // A kernel of up to 64 cells is summed directly: as quick as any FFT,
    // and exact to the last bit of a float.
    if (double(k.columns) * double(k.rows) <= direct_cells) return p;
    double best = HUGE_VAL;
    int sizes[512];
    int count = fft_sizes(sizes, 512);
    const bool shared = double(k.columns) * double(k.rows) > shared_cells;
    if (shared) { // the multiples of shared_multiple alone
        int kept = 0;
        for (int i = 0; i < count; i++)
            if (sizes[i] % shared_multiple == 0) sizes[kept++] = sizes[i];
        count = kept;
    }
    int shortest = 0; // the shortest transform that takes the kernel
    while (shortest < count - 1 && sizes[shortest] < k.rows)
        shortest++;
    for (int i = 0; i < count; i++) {
        if (sizes[i] < k.rows || (i > 0 && sizes[i - 1] >= height + k.rows - 1)) continue;
        const int band = sizes[i] - k.rows + 1 < height ? sizes[i] - k.rows + 1 : height;
        if (i > shortest && double(band) * double(width) * double(channels) > band_samples)
            continue;
        for (int j = 0; j < count; j++) {
            if (sizes[j] < k.columns || (j > 0 && sizes[j - 1] >= width + k.columns - 1)) continue;
            if (shared && double(sizes[i]) * double(sizes[j]) > shared_points) continue;
            convolution_plan q = p;
            q.direct = false;
            q.shared = shared;
            q.fft_rows = sizes[i];
            q.fft_columns = sizes[j];
            q.band_rows = q.fft_rows - k.rows + 1 < height ? q.fft_rows - k.rows + 1 : height;
            q.tile_columns =
                q.fft_columns - k.columns + 1 < width ? q.fft_columns - k.columns + 1 : width;
            const double time = plan_time(q, channels);
            if (time < best) {
                best = time;
                p = q;
            }
        }
    }
    return p;
}

size_t scratch_bytes(const convolution_plan &p, bool precise) {
    const size_t reals = size_t(p.direct ? window_rows(p) : p.fft_rows) * window_stride(p);
    return reals * sizeof(float) + (precise && !p.direct ? reals * sizeof(double) : 0) +
           (p.shared ? block_bytes(p, precise)
                     : size_t(p.band_rows) * size_t(p.tile_columns) * sizeof(float));
}

size_t block_bytes(const convolution_plan &p, bool precise) {
    return size_t(p.fft_rows) * block_columns * 2 * (precise ? sizeof(double) : sizeof(float));
}

size_t transform_bytes(const convolution_plan &p, bool precise) {
    if (p.direct) return 0;
    const size_t reals = p.shared
                             ? size_t(column_blocks(p)) * block_columns * 2 * size_t(p.fft_rows)
                             : size_t(p.fft_rows) * window_stride(p);
    return reals * sizeof(float) + (precise ? reals * sizeof(double) : 0);
}

size_t planning_bytes(const convolution_plan &p, bool precise) {
    return p.direct ? 0 : 3 * transform_bytes(p, precise) + planner_room;
}

size_t window_stride(const convolution_plan &p) {
    // A shared plan's rows each begin on a cache line, so that every row
    // and block of columns is aligned as the first, for which the plans are
    // made.
    if (p.shared) return (padded(p.fft_columns) + 15) / 16 * 16;
    return p.direct ? size_t(window_columns(p)) : padded(p.fft_columns);
}

namespace {

// A shared plan's transforms in one precision: FFTW's calls for it, and its
// types.
struct single_fft {
    using real = float;
    using complex = fftwf_complex;
    using plan = fftwf_plan;
    static plan r2c(int n, real *in, complex *out) {
        return planned([&](unsigned f) { return fftwf_plan_dft_r2c_1d(n, in, out, f); });
    }
    static plan c2r(int n, complex *in, real *out) {
        return planned([&](unsigned f) { return fftwf_plan_dft_c2r_1d(n, in, out, f); });
    }
    static plan columns(int n, int count, complex *at, int sign) {
        return planned([&](unsigned f) {
            return fftwf_plan_many_dft(1, &n, count, at, nullptr, 1, n, at, nullptr, 1, n, sign, f);
        });
    }
    static void run_r2c(void *p, real *in, complex *out) {
        fftwf_execute_dft_r2c(static_cast<plan>(p), in, out);
    }
    static void run_c2r(void *p, complex *in, real *out) {
        fftwf_execute_dft_c2r(static_cast<plan>(p), in, out);
    }
    static void run(void *p, complex *in, complex *out) {
        fftwf_execute_dft(static_cast<plan>(p), in, out);
    }
    static void destroy(void *p) {
        if (p) fftwf_destroy_plan(static_cast<plan>(p));
    }
    static void *allocate(size_t bytes) {
        return fftwf_malloc(bytes);
    }
    static void times(real *spectrum, const real *kernel, size_t count) {
        multiply(spectrum, kernel, count);
    }
};

struct double_fft {
    using real = double;
    using complex = fftw_complex;
    using plan = fftw_plan;
    static plan r2c(int n, real *in, complex *out) {
        return planned([&](unsigned f) { return fftw_plan_dft_r2c_1d(n, in, out, f); });
    }
    static plan c2r(int n, complex *in, real *out) {
        return planned([&](unsigned f) { return fftw_plan_dft_c2r_1d(n, in, out, f); });
    }
    static plan columns(int n, int count, complex *at, int sign) {
        return planned([&](unsigned f) {
            return fftw_plan_many_dft(1, &n, count, at, nullptr, 1, n, at, nullptr, 1, n, sign, f);
        });
    }
    static void run_r2c(void *p, real *in, complex *out) {
        fftw_execute_dft_r2c(static_cast<plan>(p), in, out);
    }
    static void run_c2r(void *p, complex *in, real *out) {
        fftw_execute_dft_c2r(static_cast<plan>(p), in, out);
    }
    static void run(void *p, complex *in, complex *out) {
        fftw_execute_dft(static_cast<plan>(p), in, out);
    }
    static void destroy(void *p) {
        if (p) fftw_destroy_plan(static_cast<plan>(p));
    }
    static void *allocate(size_t bytes) {
        return fftw_malloc(bytes);
    }
    static void times(real *spectrum, const real *kernel, size_t count) {
        multiply_exact(spectrum, kernel, count);
    }
};

// A shared plan's transforms in one precision, and where they are kept.
struct staged_plans {
    void **row_forward, **row_inverse, **block_forward, **block_inverse, **last_forward,
        **last_inverse;
};

staged_plans single_plans(convolver *c) {
    return {&c->row_forward,   &c->row_inverse,  &c->block_forward,
            &c->block_inverse, &c->last_forward, &c->last_inverse};
}
staged_plans double_plans(convolver *c) {
    return {&c->row_forward_exact,   &c->row_inverse_exact,  &c->block_forward_exact,
            &c->block_inverse_exact, &c->last_forward_exact, &c->last_inverse_exact};
}

// The columns of block `block` of a shared plan's rows' transforms.
int block_width(const convolution_plan &p, int block) {
    const int left = p.fft_columns / 2 + 1 - block * block_columns;
    return left < block_columns ? left : block_columns;
}

// Copies block `block` of the rows' transforms (at, rows of cstride complex
// values) into columns, each column's values one after the other; or back.
template <typename C>
void gather_block(C *columns, const C *at, const convolution_plan &p, size_t cstride, int block) {
    const int width = block_width(p, block), rows = p.fft_rows;
    const C *from = at + size_t(block) * block_columns;
    for (int r = 0; r < rows; r++)
        for (int j = 0; j < width; j++) {
            columns[size_t(j) * size_t(rows) + size_t(r)][0] = from[size_t(r) * cstride + j][0];
            columns[size_t(j) * size_t(rows) + size_t(r)][1] = from[size_t(r) * cstride + j][1];
        }
}

template <typename C>
void scatter_block(C *at, const C *columns, const convolution_plan &p, size_t cstride, int block) {
    const int width = block_width(p, block), rows = p.fft_rows;
    C *to = at + size_t(block) * block_columns;
    for (int r = 0; r < rows; r++)
        for (int j = 0; j < width; j++) {
            to[size_t(r) * cstride + j][0] = columns[size_t(j) * size_t(rows) + size_t(r)][0];
            to[size_t(r) * cstride + j][1] = columns[size_t(j) * size_t(rows) + size_t(r)][1];
        }
}

// Plans a shared plan's transforms (on blocks aligned as every row and
// every worker's block is) and makes the kernel's transform, into
// *spectrum: block after block, each column's values one after the other,
// as a block is multiplied. False where memory runs out.
template <typename F>
bool prepare_staged(const staged_plans &to, void **spectrum, const blur_kernel &k,
                    const convolution_plan &p, size_t stride) {
    using real = typename F::real;
    using complex = typename F::complex;
    const size_t reals = size_t(p.fft_rows) * stride;
    const size_t block = size_t(p.fft_rows) * block_columns;
    real *work = static_cast<real *>(allocate_scratch(reals * sizeof(real)));
    complex *columns = static_cast<complex *>(allocate_scratch(block * sizeof(complex)));
    *spectrum = F::allocate(size_t(column_blocks(p)) * block * sizeof(complex));
    if (!work || !columns || !*spectrum) {
        std::free(work);
        std::free(columns);
        return false;
    }
    complex *at = reinterpret_cast<complex *>(work);
    const int last = block_width(p, column_blocks(p) - 1);
    *to.row_forward = F::r2c(p.fft_columns, work, at);
    *to.row_inverse = F::c2r(p.fft_columns, at, work);
    *to.block_forward = F::columns(p.fft_rows, block_columns, columns, FFTW_FORWARD);
    *to.block_inverse = F::columns(p.fft_rows, block_columns, columns, FFTW_BACKWARD);
    if (last < block_columns) {
        *to.last_forward = F::columns(p.fft_rows, last, columns, FFTW_FORWARD);
        *to.last_inverse = F::columns(p.fft_rows, last, columns, FFTW_BACKWARD);
    }
    const bool planned = *to.row_forward && *to.row_inverse && *to.block_forward &&
                         *to.block_inverse &&
                         (last == block_columns || (*to.last_forward && *to.last_inverse));
    if (planned) {
        place_kernel(work, reals, stride, k, 1.0 / (double(p.fft_rows) * double(p.fft_columns)));
        for (int r = 0; r < p.fft_rows; r++)
            F::run_r2c(*to.row_forward, work + size_t(r) * stride, at + size_t(r) * stride / 2);
        for (int b = 0; b < column_blocks(p); b++) {
            const bool whole = block_width(p, b) == block_columns;
            gather_block(columns, at, p, stride / 2, b);
            F::run(whole ? *to.block_forward : *to.last_forward, columns, columns);
            std::memcpy(static_cast<complex *>(*spectrum) + size_t(b) * block, columns,
                        size_t(block_width(p, b)) * size_t(p.fft_rows) * sizeof(complex));
        }
    }
    std::free(work);
    std::free(columns);
    return planned;
}

} // namespace

bool prepare_convolver(convolver *c, const blur_kernel &k, const convolution_plan &plan,
                       bool precise) {
    *c = {};
    c->plan = plan;
    c->cells = k.cells;
    c->window_stride = window_stride(plan);
    if (plan.direct) return true;
    if (plan.shared) {
        std::lock_guard<std::mutex> hold(planner);
        void *room = std::malloc(planning_bytes(plan, precise));
        if (!room) return false;
        std::free(room);
        if (!prepare_staged<single_fft>(single_plans(c), &c->spectrum, k, plan, c->window_stride))
            return false;
        return !precise || prepare_staged<double_fft>(double_plans(c), &c->spectrum_exact, k, plan,
                                                      c->window_stride);
    }
    const int rows = plan.fft_rows, columns = plan.fft_columns;
    const size_t reals = size_t(rows) * c->window_stride, complexes = reals / 2;
    std::lock_guard<std::mutex> hold(planner);
    // FFTW's planner allocates as it goes and cannot fail: room for it is
    // found before it starts.
    void *room = std::malloc(planning_bytes(plan, precise));
    if (!room) return false;
    std::free(room);
    float *work = fftwf_alloc_real(reals);
    c->spectrum = fftwf_alloc_complex(complexes);
    if (!work || !c->spectrum) {
        fftwf_free(work);
        return false;
    }
    fftwf_complex *spectrum = reinterpret_cast<fftwf_complex *>(work);
    c->forward = planned(
        [&](unsigned f) { return fftwf_plan_dft_r2c_2d(rows, columns, work, spectrum, f); });
    c->inverse = planned(
        [&](unsigned f) { return fftwf_plan_dft_c2r_2d(rows, columns, spectrum, work, f); });
    if (!c->forward || !c->inverse) {
        fftwf_free(work);
        return false;
    }
    const double scale = 1.0 / (double(rows) * double(columns));
    place_kernel(work, reals, c->window_stride, k, scale);
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(c->forward), work, spectrum);
    std::memcpy(c->spectrum, spectrum, complexes * sizeof(fftwf_complex));
    fftwf_free(work);
    if (!precise) return true;
    double *exact = fftw_alloc_real(reals);
    c->spectrum_exact = fftw_alloc_complex(complexes);
    if (!exact || !c->spectrum_exact) {
        fftw_free(exact);
        return false;
    }
    fftw_complex *exact_spectrum = reinterpret_cast<fftw_complex *>(exact);
    c->forward_exact = planned(
        [&](unsigned f) { return fftw_plan_dft_r2c_2d(rows, columns, exact, exact_spectrum, f); });
    c->inverse_exact = planned(
        [&](unsigned f) { return fftw_plan_dft_c2r_2d(rows, columns, exact_spectrum, exact, f); });
    if (!c->forward_exact || !c->inverse_exact) {
        fftw_free(exact);
        return false;
    }
    place_kernel(exact, reals, c->window_stride, k, scale);
    fftw_execute_dft_r2c(static_cast<fftw_plan>(c->forward_exact), exact, exact_spectrum);
    std::memcpy(c->spectrum_exact, exact_spectrum, complexes * sizeof(fftw_complex));
    fftw_free(exact);
    return true;
}

void release_convolver(convolver *c) {
    std::lock_guard<std::mutex> hold(planner);
    if (c->forward) fftwf_destroy_plan(static_cast<fftwf_plan>(c->forward));
    if (c->inverse) fftwf_destroy_plan(static_cast<fftwf_plan>(c->inverse));
    if (c->forward_exact) fftw_destroy_plan(static_cast<fftw_plan>(c->forward_exact));
    if (c->inverse_exact) fftw_destroy_plan(static_cast<fftw_plan>(c->inverse_exact));
    for (void *p : {c->row_forward, c->row_inverse, c->block_forward, c->block_inverse,
                    c->last_forward, c->last_inverse})
        single_fft::destroy(p);
    for (void *p : {c->row_forward_exact, c->row_inverse_exact, c->block_forward_exact,
                    c->block_inverse_exact, c->last_forward_exact, c->last_inverse_exact})
        double_fft::destroy(p);
    fftwf_free(c->spectrum);
    fftw_free(c->spectrum_exact);
    *c = {};
}

bool make_scratch(tile_scratch *s, const convolution_plan &p, bool precise) {
    const size_t reals = size_t(p.direct ? window_rows(p) : p.fft_rows) * window_stride(p);
    s->window = static_cast<float *>(allocate_scratch(reals * sizeof(float)));
    s->exact = precise && !p.direct
                   ? static_cast<double *>(allocate_scratch(reals * sizeof(double)))
                   : nullptr;
    s->output = p.shared ? nullptr
                         : static_cast<float *>(allocate_scratch(
                               size_t(p.band_rows) * size_t(p.tile_columns) * sizeof(float)));
    s->columns = p.shared ? allocate_scratch(block_bytes(p, precise)) : nullptr;
    return s->window && (s->output || p.shared) && (s->columns || !p.shared) &&
           (s->exact || !precise || p.direct);
}

bool make_block_scratch(tile_scratch *s, const convolution_plan &p, bool precise) {
    *s = {};
    s->columns = allocate_scratch(block_bytes(p, precise));
    return s->columns != nullptr;
}

void release_scratch(tile_scratch *s) {
    free(s->window);
    free(s->exact);
    free(s->output);
    free(s->columns);
    *s = {};
}

void convolve_tile(const convolver &c, tile_scratch *s, int rows, int columns, bool precise) {
    const convolution_plan &p = c.plan;
    const int kr = p.kernel_rows, kc = p.kernel_columns;
    const size_t stride = c.window_stride, out_stride = size_t(p.tile_columns);
    if (p.direct) {
        for (int y = 0; y < rows; y++) {
            float *out = s->output + size_t(y) * out_stride;
            std::memset(out, 0, sizeof(float) * size_t(columns));
            for (int i = 0; i < kr; i++) {
                const float *in = s->window + size_t(y + kr - 1 - i) * stride + (kc - 1);
                const float *cells = c.cells + size_t(i) * size_t(kc);
                for (int j = 0; j < kc; j++)
                    add_scaled(out, in - j, cells[j], columns);
            }
        }
        return;
    }
    const size_t reals = size_t(p.fft_rows) * stride, complexes = reals / 2;
    const float *result = s->window;
    if (!precise) {
        fftwf_complex *spectrum = reinterpret_cast<fftwf_complex *>(s->window);
        fftwf_execute_dft_r2c(static_cast<fftwf_plan>(c.forward), s->window, spectrum);
        multiply(s->window, static_cast<const float *>(c.spectrum), complexes);
        fftwf_execute_dft_c2r(static_cast<fftwf_plan>(c.inverse), spectrum, s->window);
    } else {
        for (size_t i = 0; i < reals; i++)
            s->exact[i] = s->window[i];
        fftw_complex *spectrum = reinterpret_cast<fftw_complex *>(s->exact);
        fftw_execute_dft_r2c(static_cast<fftw_plan>(c.forward_exact), s->exact, spectrum);
        multiply_exact(s->exact, static_cast<const double *>(c.spectrum_exact), complexes);
        fftw_execute_dft_c2r(static_cast<fftw_plan>(c.inverse_exact), spectrum, s->exact);
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < columns; x++)
                s->output[size_t(y) * out_stride + size_t(x)] =
                    float(s->exact[size_t(y + kr - 1) * stride + size_t(x + kc - 1)]);
        return;
    }
    for (int y = 0; y < rows; y++)
        std::memcpy(s->output + size_t(y) * out_stride,
                    result + size_t(y + kr - 1) * stride + (kc - 1),
                    sizeof(float) * size_t(columns));
}

int column_blocks(const convolution_plan &p) {
    return (p.fft_columns / 2 + 1 + block_columns - 1) / block_columns;
}

void transform_row(const convolver &c, tile_scratch *s, int row, int filled, bool precise) {
    const size_t stride = c.window_stride, at = size_t(row) * stride;
    if (!precise) {
        float *line = s->window + at;
        if (row >= filled) {
            std::memset(line, 0, stride * sizeof(float));
            return;
        }
        single_fft::run_r2c(c.row_forward, line, reinterpret_cast<fftwf_complex *>(line));
        return;
    }
    double *line = s->exact + at;
    if (row >= filled) {
        std::memset(line, 0, stride * sizeof(double));
        return;
    }
    const float *from = s->window + at;
    for (int x = 0; x < c.plan.fft_columns; x++)
        line[x] = from[x];
    double_fft::run_r2c(c.row_forward_exact, line, reinterpret_cast<fftw_complex *>(line));
}

namespace {

template <typename F>
void convolve_block_in(typename F::real *window, void *scratch, const void *kernel, void *forward,
                       void *inverse, const convolution_plan &p, size_t stride, int block) {
    using complex = typename F::complex;
    using real = typename F::real;
    complex *at = reinterpret_cast<complex *>(window);
    complex *columns = static_cast<complex *>(scratch);
    const size_t count = size_t(block_width(p, block)) * size_t(p.fft_rows);
    const complex *by =
        static_cast<const complex *>(kernel) + size_t(block) * block_columns * size_t(p.fft_rows);
    gather_block(columns, at, p, stride / 2, block);
    F::run(forward, columns, columns);
    F::times(reinterpret_cast<real *>(columns), reinterpret_cast<const real *>(by), count);
    F::run(inverse, columns, columns);
    scatter_block(at, columns, p, stride / 2, block);
}

} // namespace

void convolve_block(const convolver &c, tile_scratch *s, void *columns, int block, bool precise) {
    const convolution_plan &p = c.plan;
    const bool whole = block_width(p, block) == block_columns;
    if (!precise) {
        convolve_block_in<single_fft>(
            s->window, columns, c.spectrum, whole ? c.block_forward : c.last_forward,
            whole ? c.block_inverse : c.last_inverse, p, c.window_stride, block);
    } else {
        convolve_block_in<double_fft>(s->exact, columns, c.spectrum_exact,
                                      whole ? c.block_forward_exact : c.last_forward_exact,
                                      whole ? c.block_inverse_exact : c.last_inverse_exact, p,
                                      c.window_stride, block);
    }
}

const float *output_row(const convolver &c, tile_scratch *s, int y, bool precise) {
    const convolution_plan &p = c.plan;
    const size_t stride = c.window_stride, at = size_t(y + p.kernel_rows - 1) * stride;
    const size_t first = size_t(p.kernel_columns - 1);
    float *line = s->window + at;
    if (!precise) {
        single_fft::run_c2r(c.row_inverse, reinterpret_cast<fftwf_complex *>(line), line);
        return line + first;
    }
    // The window's row is free once the row's transform is made: the
    // output is put there.
    double *exact = s->exact + at;
    double_fft::run_c2r(c.row_inverse_exact, reinterpret_cast<fftw_complex *>(exact), exact);
    for (int x = 0; x < p.tile_columns; x++)
        line[first + size_t(x)] = float(exact[first + size_t(x)]);
    return line + first;
}

// Where one of FFTW's own allocations fails (in its planner, or in a plan
// that buffers as it runs) it would print its own message and abort: these
// take the place of its assertion, for one line naming the picture and no
// temporary file left. (FFTW calls them through its PLT, so the program's
// own come first.)
extern "C" __attribute__((visibility("default"))) void
fftwf_assertion_failed(const char *what, int line, const char *file) {
    if (std::strstr(file, "alloc"))
        fail(the_run.fatal_subject, "not enough memory to blur it (FFTW)");
    fail(the_run.fatal_subject, "FFTW failed: %s:%d: %s", file, line, what);
}

extern "C" __attribute__((visibility("default"))) void
fftw_assertion_failed(const char *what, int line, const char *file) {
    fftwf_assertion_failed(what, line, file);
}
