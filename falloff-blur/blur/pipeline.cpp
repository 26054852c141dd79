// The blur as libvips sees it: an image whose rows are made in bands on
// the run's workers, a band ahead of the saver, from rows read ahead of
// the bands on a thread of their own.
#include "blur/blur.hpp"
#include "blur/convolve.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/resource.h>

struct blur_pipeline {
    picture *source;
    const blur_kernel *kernel;
    convolver conv;
    tile_scratch *scratch; // one for each worker; a shared plan's one tile
    int scratches;
    int workers;
    int width, height;     // the whole picture's: its pages one above the next
    int page_height;       // each page's rows
    edge_rule edge;        // what lies beyond each page's edges
    int bands, alpha_band; // the picture's bands, and which is alpha (-1: none)
    sample_kind in_kind;   // its samples
    float top;             // 255, 65535, or 1 for floats: full alpha
    // The output: for each blurred band, the output bands it fills.
    int out_bands, out_size; // samples a pixel, bytes a sample
    sample_kind out_kind;
    int targets[4][4], target_count[4];
    float scale, out_top; // out_top / top; out_top: 255, 65535, or 1 for floats (not held)
    bool flatten;         // colour laid on background by alpha
    float background[4];  // flatten: each colour band's, in the picture's scale
    // Rows read, a band's reach and more: row y at y % in_rows.
    unsigned char *in_ring;
    int in_rows;
    size_t in_row_bytes;
    int read_rows; // rows read so far
    int keep_from; // the first row a band still needs
    // Rows made: row y at y % out_rows.
    unsigned char *out_ring;
    int out_rows;
    size_t out_row_bytes;
    int made_rows;   // rows made so far
    int taken_from;  // the first row the saver may still ask for
    float *coverage; // alpha: a band's blurred alpha, band_rows x width
    // The band being made; a shared plan's tile and band of it being made.
    int band_top, band_height, tiles;
    int shared_tile, shared_band;
    bool stopping, failed; // every wait wakes for either
    std::mutex lock;
    std::condition_variable changed;
    pthread_t reader, maker;
    bool reader_started, maker_started;
};

namespace {

// v held within low..high.
inline int clamp(int v, int low, int high) {
    return v < low ? low : v > high ? high : v;
}

// The index within 0..extent - 1 that index v reads under edge: the edge
// itself beyond it, the picture reflected about it (...cba|abc...), or the
// picture again.
inline int beyond(int v, int extent, edge_rule edge) {
    if (v >= 0 && v < extent) return v;
    if (edge == edge_extend) return v < 0 ? 0 : extent - 1;
    if (edge == edge_wrap) return ((v % extent) + extent) % extent;
    const int period = 2 * extent, m = ((v % period) + period) % period;
    return m < extent ? m : period - 1 - m;
}

// Marks the blur failed, waking every wait.
void stop_failed(blur_pipeline *b) {
    std::lock_guard<std::mutex> hold(b->lock);
    b->failed = true;
    b->changed.notify_all();
}

// Fills count floats of a window row from a row read (bytes) for band
// `band` of the tile whose first output column is x0: colour weighted by
// alpha, alpha as a weight from 0 to 1.
template <typename T>
void fill_row(const blur_pipeline *b, float *out, const unsigned char *bytes, int x0, int count,
              int band) {
    const T *row = reinterpret_cast<const T *>(bytes);
    const int left = b->conv.plan.kernel_columns - 1 - b->conv.plan.origin_x;
    const int bands = b->bands, width = b->width;
    const int a = b->alpha_band;
    const float to_weight = 1.0f / b->top;
    for (int j = 0; j < count; j++) {
        const int x = beyond(x0 - left + j, width, b->edge);
        const T *pixel = row + size_t(x) * size_t(bands);
        if (a < 0) {
            out[j] = float(pixel[band]);
        } else if (band == a) {
            out[j] = float(pixel[a]) * to_weight;
        } else {
            out[j] = float(pixel[band]) * (float(pixel[a]) * to_weight);
        }
    }
}

// Row r of the window of tile `tile` for band `band` of the band being made.
void fill_window_row(const blur_pipeline *b, tile_scratch *s, int tile, int band, int r) {
    const convolution_plan &p = b->conv.plan;
    const int x0 = tile * p.tile_columns;
    const int columns = p.tile_columns < b->width - x0 ? p.tile_columns : b->width - x0;
    const int used = columns + p.kernel_columns - 1;
    const int up = p.kernel_rows - 1 - p.origin_y;
    const int page_top = b->band_top - b->band_top % b->page_height;
    const int y = page_top + beyond(b->band_top - page_top - up + r, b->page_height, b->edge);
    const unsigned char *bytes = b->in_ring + size_t(y % b->in_rows) * b->in_row_bytes;
    float *out = s->window + size_t(r) * b->conv.window_stride;
    if (b->in_kind == sixteen_bits) {
        fill_row<uint16_t>(b, out, bytes, x0, used, band);
    } else if (b->in_kind == floats) {
        fill_row<float>(b, out, bytes, x0, used, band);
    } else {
        fill_row<uint8_t>(b, out, bytes, x0, used, band);
    }
    if (!p.direct) std::memset(out + used, 0, sizeof(float) * (size_t(p.fft_columns) - used));
}

// The window of tile `tile` for band `band` of the band being made.
void fill_window(const blur_pipeline *b, tile_scratch *s, int tile, int band) {
    const convolution_plan &p = b->conv.plan;
    const int rows = b->band_height + p.kernel_rows - 1;
    const size_t stride = b->conv.window_stride;
    for (int r = 0; r < rows; r++)
        fill_window_row(b, s, tile, band, r);
    if (!p.direct)
        for (int r = rows; r < p.fft_rows; r++)
            std::memset(s->window + size_t(r) * stride, 0, sizeof(float) * size_t(p.fft_columns));
}

// Puts sample v of blurred band `band` at output row y, column x: as it is
// for floats, else rounded and held within range.
inline void put(blur_pipeline *b, int band, int y, int x, float v) {
    v *= b->scale;
    unsigned char *pixel = b->out_ring + size_t(y % b->out_rows) * b->out_row_bytes +
                           size_t(x) * size_t(b->out_bands) * size_t(b->out_size);
    if (b->out_kind == floats) {
        for (int k = 0; k < b->target_count[band]; k++)
            reinterpret_cast<float *>(pixel)[b->targets[band][k]] = v;
        return;
    }
    const long q = !(v > 0.0f) ? 0 : v >= b->out_top ? long(b->out_top) : std::lrint(v); // NaN: 0
    for (int k = 0; k < b->target_count[band]; k++) {
        const int to = b->targets[band][k];
        if (b->out_size == 1) {
            pixel[to] = (unsigned char)q;
        } else {
            reinterpret_cast<uint16_t *>(pixel)[to] = uint16_t(q);
        }
    }
}

// Where no alpha reaches, the pixel is transparent black.
constexpr float hidden_below = 1e-6f;

// Puts row y of tile `tile` of blurred band `band` of the band being made,
// from blurred (the tile's columns): alpha kept for the colour bands, which
// are divided by it.
void put_row(blur_pipeline *b, int band, int tile, int y, const float *blurred) {
    const convolution_plan &p = b->conv.plan;
    const int x0 = tile * p.tile_columns;
    const int columns = p.tile_columns < b->width - x0 ? p.tile_columns : b->width - x0;
    float *coverage = b->coverage ? b->coverage + size_t(y) * size_t(b->width) + x0 : nullptr;
    const int row = b->band_top + y;
    for (int x = 0; x < columns; x++) {
        float v = blurred[x];
        if (band == b->alpha_band) {
            coverage[x] = v;
            v = std::fabs(v) <= hidden_below ? 0.0f : v * b->top;
        } else if (coverage) {
            const float a = coverage[x];
            v = std::fabs(a) <= hidden_below ? 0.0f : v / a;
            if (b->flatten) { // laid on the background by the alpha, held within 0..1
                const float over = a < 0.0f ? 0.0f : a > 1.0f ? 1.0f : a;
                v = v * over + b->background[band] * (1.0f - over);
            }
        }
        put(b, band, row, x0 + x, v);
    }
}

// One tile of one band of the band being made: the alpha band first (its
// blur kept for the colour bands), then each colour band.
void blur_tile(void *context, int item, int worker) {
    blur_pipeline *b = static_cast<blur_pipeline *>(context);
    const convolution_plan &p = b->conv.plan;
    const bool alpha_pass = b->alpha_band >= 0 && item < b->tiles;
    int tile, band;
    if (b->alpha_band < 0) {
        tile = item % b->tiles;
        band = item / b->tiles;
    } else if (alpha_pass) {
        tile = item;
        band = b->alpha_band;
    } else {
        tile = (item - b->tiles) % b->tiles;
        band = (item - b->tiles) / b->tiles; // the colour bands come before alpha
    }
    tile_scratch *s = &b->scratch[worker];
    fill_window(b, s, tile, band);
    const int x0 = tile * p.tile_columns;
    const int columns = p.tile_columns < b->width - x0 ? p.tile_columns : b->width - x0;
    convolve_tile(b->conv, s, b->band_height, columns, band == b->alpha_band);
    for (int y = 0; y < b->band_height; y++)
        put_row(b, band, tile, y, s->output + size_t(y) * size_t(p.tile_columns));
}

// A shared plan's steps for its tile b->shared_tile of band b->shared_band:
// the window's rows filled and transformed, the blocks of columns, the
// output rows.
void shared_rows(void *context, int row, int) {
    blur_pipeline *b = static_cast<blur_pipeline *>(context);
    const int filled = b->band_height + b->conv.plan.kernel_rows - 1;
    if (row < filled) fill_window_row(b, b->scratch, b->shared_tile, b->shared_band, row);
    transform_row(b->conv, b->scratch, row, filled, b->shared_band == b->alpha_band);
}

void shared_blocks(void *context, int block, int worker) {
    blur_pipeline *b = static_cast<blur_pipeline *>(context);
    convolve_block(b->conv, b->scratch, b->scratch[worker].columns, block,
                   b->shared_band == b->alpha_band);
}

void shared_output(void *context, int y, int) {
    blur_pipeline *b = static_cast<blur_pipeline *>(context);
    const float *row = output_row(b->conv, b->scratch, y, b->shared_band == b->alpha_band);
    put_row(b, b->shared_band, b->shared_tile, y, row);
}

// A shared plan's tile, all the workers at each step.
void make_shared_tile(blur_pipeline *b, int tile, int band) {
    b->shared_tile = tile;
    b->shared_band = band;
    run_task(&the_run.pool, b->workers, shared_rows, b, b->conv.plan.fft_rows);
    run_task(&the_run.pool, b->workers, shared_blocks, b, column_blocks(b->conv.plan));
    run_task(&the_run.pool, b->workers, shared_output, b, b->band_height);
}

void colour_tile(void *context, int item, int worker) {
    blur_tile(context, item + static_cast<blur_pipeline *>(context)->tiles, worker);
}

// Makes one band: the alpha tiles, then the colour tiles, which need them.
void make_band(blur_pipeline *b) {
    if (b->conv.plan.shared) {
        for (int tile = 0; b->alpha_band >= 0 && tile < b->tiles; tile++)
            make_shared_tile(b, tile, b->alpha_band);
        for (int band = 0; band < b->bands; band++)
            for (int tile = 0; band != b->alpha_band && tile < b->tiles; tile++)
                make_shared_tile(b, tile, band);
        return;
    }
    if (b->alpha_band >= 0) {
        run_task(&the_run.pool, b->workers, blur_tile, b, b->tiles);
        run_task(&the_run.pool, b->workers, colour_tile, b, b->tiles * (b->bands - 1));
    } else {
        run_task(&the_run.pool, b->workers, blur_tile, b, b->tiles * b->bands);
    }
}

void *read_rows(void *argument) {
    blur_pipeline *b = static_cast<blur_pipeline *>(argument);
    listen_for(&b->source->complaints); // this thread does nothing but the loader's work
    VipsRegion *region = vips_region_new(b->source->image);
    const int chunk = 16;
    for (int y = 0; y < b->height;) {
        int count;
        {
            std::unique_lock<std::mutex> hold(b->lock);
            b->changed.wait(
                hold, [&] { return b->stopping || b->failed || y < b->keep_from + b->in_rows; });
            if (b->stopping || b->failed) break;
            count = b->keep_from + b->in_rows - y; // as many as the ring has room for
        }
        if (count > chunk) count = chunk;
        if (count > b->height - y) count = b->height - y;
        VipsRect rows = {0, y, b->width, count};
        if (vips_region_prepare(region, &rows) != 0) {
            char why[512];
            picture_unreadable(b->source, library_reason(why, sizeof why, "a read error"));
            stop_failed(b);
            break;
        }
        for (int i = 0; i < count; i++)
            std::memcpy(b->in_ring + size_t((y + i) % b->in_rows) * b->in_row_bytes,
                        VIPS_REGION_ADDR(region, 0, y + i), b->in_row_bytes);
        std::lock_guard<std::mutex> hold(b->lock);
        y += count;
        b->read_rows = y;
        b->changed.notify_all();
    }
    g_object_unref(region);
    listen_for(nullptr);
    return nullptr;
}

void *make_rows(void *argument) {
    blur_pipeline *b = static_cast<blur_pipeline *>(argument);
    const convolution_plan &p = b->conv.plan;
    const int up = p.kernel_rows - 1 - p.origin_y;
    // Each page in bands of rows, none across a page's edge.
    for (int y0 = 0; y0 < b->height;) {
        const int page_top = y0 - y0 % b->page_height, page_end = page_top + b->page_height;
        const int rows = page_end - y0 < p.band_rows ? page_end - y0 : p.band_rows;
        // The last row the band reads: under wrap the page's last, else
        // its own reach (a reflection reads no further than that).
        const int last_needed = b->edge == edge_wrap
                                    ? page_end - 1
                                    : clamp(y0 + rows - 1 + p.origin_y, page_top, page_end - 1);
        {
            std::unique_lock<std::mutex> hold(b->lock);
            b->changed.wait(hold, [&] {
                return b->stopping || b->failed ||
                       (b->read_rows > last_needed && y0 + rows <= b->taken_from + b->out_rows);
            });
            if (b->stopping || b->failed) break;
        }
        b->band_top = y0;
        b->band_height = rows;
        make_band(b);
        std::lock_guard<std::mutex> hold(b->lock);
        y0 += rows;
        b->made_rows = y0;
        // The first row the next band reads: its page's first under wrap,
        // else its reach above it (at most to its page's top: a reflection
        // reads rows below that).
        const int next_top = y0 - y0 % b->page_height;
        b->keep_from = y0 >= b->height        ? b->height - 1
                       : b->edge == edge_wrap ? next_top
                       : y0 == next_top       ? next_top
                                              : clamp(y0 - up, next_top, b->height - 1);
        b->changed.notify_all();
    }
    return nullptr;
}

int generate(VipsRegion *out, void *, void *a, void *, gboolean *) {
    blur_pipeline *b = static_cast<blur_pipeline *>(a);
    const VipsRect &r = out->valid;
    {
        std::unique_lock<std::mutex> hold(b->lock);
        if (r.top < b->taken_from || r.height > b->out_rows - b->conv.plan.band_rows) {
            note(b->source->failed, b->source->subject, "the saver asked for rows out of order");
            b->failed = true;
            b->changed.notify_all();
            return -1;
        }
        b->taken_from = r.top;
        b->changed.notify_all();
        b->changed.wait(
            hold, [&] { return b->failed || b->stopping || b->made_rows >= r.top + r.height; });
        if (b->failed || b->stopping) return -1;
    }
    const size_t offset = size_t(r.left) * size_t(b->out_bands) * size_t(b->out_size);
    const size_t bytes = size_t(r.width) * size_t(b->out_bands) * size_t(b->out_size);
    for (int y = r.top; y < r.top + r.height; y++)
        std::memcpy(VIPS_REGION_ADDR(out, r.left, y),
                    b->out_ring + size_t(y % b->out_rows) * b->out_row_bytes + offset, bytes);
    return 0;
}

// The workers' pool, started once for the run by whichever blur needs it
// first. Where its threads cannot all start (a limit on processes), the
// blur goes on without them: the same bytes, made by fewer threads.
void start_workers() {
    static std::once_flag once;
    std::call_once(once, [] { start_pool(&the_run.pool, the_run.threads - 1); });
}

// What the threads' stacks, the saver and the libraries under it take
// beside the blur's own blocks, at the most.
constexpr size_t room_beside_the_blur = size_t(64) << 20;

// What the blur's own blocks need, at the least: one worker's scratch, the
// kernel's transforms and room for FFTW's planner, the rings, the alpha.
size_t least_memory(const blur_pipeline *b, bool precise) {
    const convolution_plan &p = b->conv.plan;
    return room_beside_the_blur + scratch_bytes(p, precise) + planning_bytes(p, precise) +
           b->in_row_bytes * size_t(b->in_rows) + b->out_row_bytes * size_t(b->out_rows) +
           (precise ? sizeof(float) * size_t(p.band_rows) * size_t(b->width) : 0);
}

bool out_of_memory(blur_pipeline *b, bool precise, const char *what) {
    char limit[96] = "";
    struct rlimit address;
    if (getrlimit(RLIMIT_AS, &address) == 0 && address.rlim_cur != RLIM_INFINITY)
        std::snprintf(limit, sizeof limit, "; the run may take %llu MiB in all (ulimit -v)",
                      (unsigned long long)(address.rlim_cur >> 20));
    return note(b->source->failed, b->source->subject,
                "not enough memory to blur it: it needs %zu MiB more at the least (%s)%s",
                (least_memory(b, precise) >> 20) + 1, what, limit);
}

// Plans the blur and allocates all it needs, before any thread starts.
// The largest sample of a kind, and its bytes.
float full(sample_kind kind) {
    return kind == eight_bits ? 255.0f : kind == sixteen_bits ? 65535.0f : 1.0f;
}
size_t sample_bytes(sample_kind kind) {
    return kind == eight_bits ? 1 : kind == sixteen_bits ? 2 : 4;
}

bool prepare(blur_pipeline *b, picture *p, const blur_kernel &kernel, const blur_rules &rules,
             const blurred_samples &out) {
    b->source = p;
    b->kernel = &kernel;
    b->width = p->image->Xsize;
    b->height = p->image->Ysize;
    b->page_height = p->page_height;
    b->edge = rules.edge;
    b->bands = p->bands;
    b->alpha_band = p->alpha ? p->bands - 1 : -1;
    b->in_kind = p->samples;
    b->top = full(p->samples);
    b->out_bands = out.bands;
    b->out_kind = out.kind;
    b->out_size = int(sample_bytes(out.kind));
    b->out_top = full(out.kind);
    b->scale = b->out_top / b->top;
    b->flatten = out.flatten && p->alpha;
    for (int k = 0; k < 4; k++)
        b->background[k] = out.background[k] * b->top;
    for (int k = 0; k < 4; k++)
        b->target_count[k] = 0;
    for (int k = 0; k < out.bands; k++) {
        const int from = out.source_band[k];
        b->targets[from][b->target_count[from]++] = k;
    }
    const convolution_plan cp = plan_convolution(b->width, b->page_height, kernel, b->bands);
    const bool precise = p->alpha;
    b->conv.plan = cp;
    b->conv.window_stride = window_stride(cp);
    b->tiles = (b->width + cp.tile_columns - 1) / cp.tile_columns;
    b->in_row_bytes = size_t(b->width) * size_t(b->bands) * sample_bytes(p->samples);
    // A band's reach and more; under wrap the whole page, whose last rows
    // its first band reads.
    const int reach = window_rows(cp) + cp.band_rows;
    b->in_rows = reach < b->height ? reach : b->height;
    if (rules.edge == edge_wrap && b->in_rows < b->page_height) b->in_rows = b->page_height;
    b->out_row_bytes = size_t(b->width) * size_t(b->out_bands) * size_t(b->out_size);
    // A band ahead of the saver, and room for what it asks for at once.
    const int made = 2 * cp.band_rows + 256;
    b->out_rows = made < b->height + 256 ? made : b->height + 256;
    if (!prepare_convolver(&b->conv, kernel, cp, precise))
        return out_of_memory(b, precise, "for the kernel's transform");
    b->in_ring = static_cast<unsigned char *>(std::malloc(b->in_row_bytes * size_t(b->in_rows)));
    b->out_ring = static_cast<unsigned char *>(std::malloc(b->out_row_bytes * size_t(b->out_rows)));
    b->coverage = precise ? static_cast<float *>(std::malloc(sizeof(float) * size_t(cp.band_rows) *
                                                             size_t(b->width)))
                          : nullptr;
    if (!b->in_ring || !b->out_ring || (precise && !b->coverage))
        return out_of_memory(b, precise, "for its rows");
    // A worker's scratch each, as many as memory gives: the bytes are the
    // same with fewer. A shared plan's one tile is every worker's, each
    // with a block of columns of its own.
    const int most = the_run.threads < 256 ? the_run.threads : 256;
    b->scratch = static_cast<tile_scratch *>(std::calloc(size_t(most), sizeof(tile_scratch)));
    if (!b->scratch) return out_of_memory(b, precise, "for its tiles");
    for (b->scratches = 0; b->scratches < most; b->scratches++) {
        tile_scratch *s = &b->scratch[b->scratches];
        if (cp.shared && b->scratches > 0 ? make_block_scratch(s, cp, precise)
                                          : make_scratch(s, cp, precise))
            continue;
        release_scratch(&b->scratch[b->scratches]);
        break;
    }
    // And room left beside them for the threads' stacks and the saver.
    for (;;) {
        void *room = std::malloc(room_beside_the_blur);
        std::free(room);
        if (room || b->scratches == 0) break;
        release_scratch(&b->scratch[--b->scratches]);
    }
    if (b->scratches == 0) return out_of_memory(b, precise, "for its tiles");
    b->workers = b->scratches;
    start_workers();
    return true;
}

void release(blur_pipeline *b) {
    for (int w = 0; b->scratch && w < b->scratches; w++)
        release_scratch(&b->scratch[w]);
    std::free(b->scratch);
    release_convolver(&b->conv);
    std::free(b->in_ring);
    std::free(b->out_ring);
    std::free(b->coverage);
    delete b;
}

} // namespace

VipsImage *blurred_image(picture *p, const blur_kernel &kernel, const blur_rules &rules,
                         const blurred_samples &out, blur_pipeline **pipeline) {
    blur_pipeline *b = new (std::nothrow) blur_pipeline();
    *pipeline = b;
    if (!b) return note(p->failed, p->subject, "not enough memory to blur it"), nullptr;
    if (!prepare(b, p, kernel, rules, out)) return nullptr;
    VipsImage *image = vips_image_new();
    char why[512];
    if (vips_image_pipelinev(image, VIPS_DEMAND_STYLE_THINSTRIP, p->image, nullptr) != 0) {
        g_object_unref(image);
        return note(p->failed, p->subject, "%s", library_reason(why, sizeof why, "libvips")),
               nullptr;
    }
    image->Bands = out.bands;
    const bool sixteen = out.kind == sixteen_bits;
    image->BandFmt = out.kind == floats ? VIPS_FORMAT_FLOAT
                     : sixteen          ? VIPS_FORMAT_USHORT
                                        : VIPS_FORMAT_UCHAR;
    image->Type = p->cmyk ? VIPS_INTERPRETATION_CMYK
                  : out.bands >= 3
                      ? (sixteen ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB)
                      : (sixteen ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W);
    if (vips_image_generate(image, nullptr, generate, nullptr, b, nullptr) != 0) {
        g_object_unref(image);
        return note(p->failed, p->subject, "%s", library_reason(why, sizeof why, "libvips")),
               nullptr;
    }
    int error = start_thread(&b->reader, "blur reader", read_rows, b, 0);
    b->reader_started = error == 0;
    if (error == 0) error = start_thread(&b->maker, "blur maker", make_rows, b, size_t(1) << 20);
    b->maker_started = b->reader_started && error == 0;
    if (error != 0) {
        g_object_unref(image);
        return note(p->failed, p->subject, "cannot start the blur's threads: %s",
                    thread_failure(error)),
               nullptr;
    }
    return image;
}

void stop_blur(blur_pipeline *b) {
    if (!b) return;
    {
        std::lock_guard<std::mutex> hold(b->lock);
        b->stopping = true;
    }
    b->changed.notify_all();
    if (b->reader_started) pthread_join(b->reader, nullptr);
    if (b->maker_started) pthread_join(b->maker, nullptr);
    release(b);
}
