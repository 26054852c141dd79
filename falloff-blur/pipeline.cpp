// The blur as libvips sees it: an image whose rows are made in bands on
// every core, a band ahead of the saver, from rows read ahead of the bands
// on a thread of their own. So reading, blurring and writing overlap, and
// the memory it takes does not grow with the picture's height.
#include "blur.hpp"
#include "convolve.hpp"
#include "report.hpp"
#include "workers.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Everything the threads share. A run blurs one picture.
struct blur_job {
    const picture *source;
    const blur_kernel *kernel;
    convolver conv;
    tile_scratch scratch[256];
    worker_pool pool;
    int width, height;
    int bands, alpha_band; // the picture's bands, and which is alpha (-1: none)
    bool wide;             // 16-bit samples in
    float top;             // 255 or 65535
    // The output: for each blurred band, the output bands it fills.
    int out_bands, out_size; // samples a pixel, bytes a sample
    int targets[4][4], target_count[4];
    float scale, out_top; // 255 / 65535 into 8 bits, else 1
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
    // The band being made.
    int band_top, band_height, tiles;
    bool stopping, failed;
    std::mutex lock;
    std::condition_variable changed;
    pthread_t reader, maker;
};

blur_job job;

// v held within low..high: a row or column beyond the picture's edge reads
// the edge.
inline int clamp(int v, int low, int high) {
    return v < low ? low : v > high ? high : v;
}

// Fills count floats of a window row from a row read (bytes) for band
// `band` of the tile whose first output column is x0: colour weighted by
// alpha, alpha as a weight from 0 to 1.
template <typename T>
void fill_row(float *out, const unsigned char *bytes, int x0, int count, int band) {
    const T *row = reinterpret_cast<const T *>(bytes);
    const int left = job.conv.plan.kernel_columns - 1 - job.conv.plan.origin_x;
    const int bands = job.bands, last = job.width - 1;
    const int a = job.alpha_band;
    const float to_weight = 1.0f / job.top;
    for (int j = 0; j < count; j++) {
        const int x = clamp(x0 - left + j, 0, last);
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

// The window of tile `tile` for band `band` of the band being made.
void fill_window(tile_scratch *s, int tile, int band) {
    const convolution_plan &p = job.conv.plan;
    const int x0 = tile * p.tile_columns;
    const int columns = p.tile_columns < job.width - x0 ? p.tile_columns : job.width - x0;
    const int rows = job.band_height + p.kernel_rows - 1;
    const int used = columns + p.kernel_columns - 1;
    const int up = p.kernel_rows - 1 - p.origin_y;
    const size_t stride = job.conv.window_stride;
    for (int r = 0; r < rows; r++) {
        const int y = clamp(job.band_top - up + r, 0, job.height - 1);
        const unsigned char *bytes = job.in_ring + size_t(y % job.in_rows) * job.in_row_bytes;
        float *out = s->window + size_t(r) * stride;
        if (job.wide) {
            fill_row<uint16_t>(out, bytes, x0, used, band);
        } else {
            fill_row<uint8_t>(out, bytes, x0, used, band);
        }
        if (!p.direct) std::memset(out + used, 0, sizeof(float) * (size_t(p.fft_columns) - used));
    }
    if (!p.direct)
        for (int r = rows; r < p.fft_rows; r++)
            std::memset(s->window + size_t(r) * stride, 0, sizeof(float) * size_t(p.fft_columns));
}

// Puts sample v of blurred band `band` at output row y, column x.
inline void put(int band, int y, int x, float v) {
    v *= job.scale;
    const long q = !(v > 0.0f) ? 0 : v >= job.out_top ? long(job.out_top) : std::lrint(v); // NaN: 0
    unsigned char *pixel = job.out_ring + size_t(y % job.out_rows) * job.out_row_bytes +
                           size_t(x) * size_t(job.out_bands) * size_t(job.out_size);
    for (int k = 0; k < job.target_count[band]; k++) {
        const int to = job.targets[band][k];
        if (job.out_size == 1) {
            pixel[to] = (unsigned char)q;
        } else {
            reinterpret_cast<uint16_t *>(pixel)[to] = uint16_t(q);
        }
    }
}

// Where no alpha reaches, the pixel is transparent black.
constexpr float hidden_below = 1e-6f;

// One tile of one band of the band being made: the alpha band first (its
// blur kept for the colour bands), then each colour band.
void blur_tile(void *, int item, int worker) {
    const convolution_plan &p = job.conv.plan;
    const bool alpha_pass = job.alpha_band >= 0 && item < job.tiles;
    int tile, band;
    if (job.alpha_band < 0) {
        tile = item % job.tiles;
        band = item / job.tiles;
    } else if (alpha_pass) {
        tile = item;
        band = job.alpha_band;
    } else {
        tile = (item - job.tiles) % job.tiles;
        band = (item - job.tiles) / job.tiles; // the colour bands come before alpha
    }
    tile_scratch *s = &job.scratch[worker];
    fill_window(s, tile, band);
    const int x0 = tile * p.tile_columns;
    const int columns = p.tile_columns < job.width - x0 ? p.tile_columns : job.width - x0;
    convolve_tile(job.conv, s, job.band_height, columns, band == job.alpha_band);
    for (int y = 0; y < job.band_height; y++) {
        const float *blurred = s->output + size_t(y) * size_t(p.tile_columns);
        float *coverage =
            job.coverage ? job.coverage + size_t(y) * size_t(job.width) + x0 : nullptr;
        const int row = job.band_top + y;
        for (int x = 0; x < columns; x++) {
            float v = blurred[x];
            if (band == job.alpha_band) {
                coverage[x] = v;
                v = std::fabs(v) <= hidden_below ? 0.0f : v * job.top;
            } else if (coverage) {
                v = std::fabs(coverage[x]) <= hidden_below ? 0.0f : v / coverage[x];
            }
            put(band, row, x0 + x, v);
        }
    }
}

// Makes one band: the alpha tiles, then the colour tiles, which need them.
void make_band() {
    if (job.alpha_band >= 0) {
        run_task(&job.pool, blur_tile, nullptr, job.tiles);
        run_task(
            &job.pool,
            [](void *, int item, int worker) { blur_tile(nullptr, item + job.tiles, worker); },
            nullptr, job.tiles * (job.bands - 1));
    } else {
        run_task(&job.pool, blur_tile, nullptr, job.tiles * job.bands);
    }
}

void *read_rows(void *) {
    reading_picture(true); // this thread does nothing but the loader's work
    VipsRegion *region = vips_region_new(job.source->image);
    const int chunk = 16;
    for (int y = 0; y < job.height;) {
        int count;
        {
            std::unique_lock<std::mutex> hold(job.lock);
            job.changed.wait(hold, [&] { return job.stopping || y < job.keep_from + job.in_rows; });
            if (job.stopping) break;
            count = job.keep_from + job.in_rows - y; // as many as the ring has room for
        }
        if (count > chunk) count = chunk;
        if (count > job.height - y) count = job.height - y;
        VipsRect rows = {0, y, job.width, count};
        if (vips_region_prepare(region, &rows) != 0) {
            picture_unreadable(*job.source, library_reason());
            std::lock_guard<std::mutex> hold(job.lock);
            job.failed = true;
            job.changed.notify_all();
            break;
        }
        for (int i = 0; i < count; i++)
            std::memcpy(job.in_ring + size_t((y + i) % job.in_rows) * job.in_row_bytes,
                        VIPS_REGION_ADDR(region, 0, y + i), job.in_row_bytes);
        std::lock_guard<std::mutex> hold(job.lock);
        y += count;
        job.read_rows = y;
        job.changed.notify_all();
    }
    g_object_unref(region);
    return nullptr;
}

void *make_rows(void *) {
    // The kernel's transform, while the first rows are read.
    if (!prepare_convolver(&job.conv, *job.kernel, job.conv.plan, job.alpha_band >= 0)) {
        note_failure(job.source->subject,
                     "not enough memory to blur it (for the kernel's transform)");
        std::lock_guard<std::mutex> hold(job.lock);
        job.failed = true;
        job.changed.notify_all();
        return nullptr;
    }
    const convolution_plan &p = job.conv.plan;
    const int up = p.kernel_rows - 1 - p.origin_y;
    for (int y0 = 0; y0 < job.height; y0 += p.band_rows) {
        const int rows = job.height - y0 < p.band_rows ? job.height - y0 : p.band_rows;
        const int last_needed = clamp(y0 + rows - 1 + p.origin_y, 0, job.height - 1);
        {
            std::unique_lock<std::mutex> hold(job.lock);
            job.changed.wait(hold, [&] {
                return job.stopping || job.failed ||
                       (job.read_rows > last_needed && y0 + rows <= job.taken_from + job.out_rows);
            });
            if (job.stopping || job.failed) break;
        }
        job.band_top = y0;
        job.band_height = rows;
        make_band();
        std::lock_guard<std::mutex> hold(job.lock);
        job.made_rows = y0 + rows;
        job.keep_from = clamp(y0 + rows - up, 0, job.height - 1);
        job.changed.notify_all();
    }
    return nullptr;
}

int generate(VipsRegion *out, void *, void *, void *, gboolean *) {
    const VipsRect &r = out->valid;
    {
        std::unique_lock<std::mutex> hold(job.lock);
        if (r.top < job.taken_from || r.height > job.out_rows - job.conv.plan.band_rows) {
            note_failure(job.source->subject, "the saver asked for rows out of order");
            job.failed = true;
            job.changed.notify_all();
            return -1;
        }
        job.taken_from = r.top;
        job.changed.notify_all();
        job.changed.wait(
            hold, [&] { return job.failed || job.stopping || job.made_rows >= r.top + r.height; });
        if (job.failed || job.stopping) return -1;
    }
    const size_t offset = size_t(r.left) * size_t(job.out_bands) * size_t(job.out_size);
    const size_t bytes = size_t(r.width) * size_t(job.out_bands) * size_t(job.out_size);
    for (int y = r.top; y < r.top + r.height; y++)
        std::memcpy(VIPS_REGION_ADDR(out, r.left, y),
                    job.out_ring + size_t(y % job.out_rows) * job.out_row_bytes + offset, bytes);
    return 0;
}

void *allocate(size_t bytes, const char *what) {
    void *block = std::malloc(bytes ? bytes : 1);
    if (!block)
        fail(job.source->subject, "not enough memory to blur it (%zu MiB for %s)", bytes >> 20,
             what);
    return block;
}

} // namespace

VipsImage *blurred_image(const picture &p, const blur_kernel &kernel, const output_plan &plan) {
    blur_job &j = job;
    j.source = &p;
    j.width = p.image->Xsize;
    j.height = p.image->Ysize;
    j.bands = p.bands;
    j.alpha_band = p.alpha ? p.bands - 1 : -1;
    j.wide = p.sixteen;
    j.top = p.sixteen ? 65535.0f : 255.0f;
    j.out_bands = plan.bands;
    j.out_size = plan.sixteen ? 2 : 1;
    j.out_top = plan.sixteen ? 65535.0f : 255.0f;
    j.scale = j.out_top / j.top;
    for (int b = 0; b < 4; b++)
        j.target_count[b] = 0;
    for (int k = 0; k < plan.bands; k++) {
        const int from = plan.source_band[k];
        j.targets[from][j.target_count[from]++] = k;
    }
    const size_t budget = size_t(1) << 30;
    const convolution_plan cp = plan_convolution(
        j.width, j.height, kernel, j.bands, usable_cores() < 256 ? usable_cores() : 256, budget);
    j.kernel = &kernel;
    j.conv.plan = cp;
    j.conv.window_stride = window_stride(cp);
    for (int w = 0; w < cp.workers; w++)
        if (!make_scratch(&j.scratch[w], cp, p.alpha))
            fail(p.subject, "not enough memory to blur it (its tiles, %d at once)", cp.workers);
    j.tiles = (j.width + cp.tile_columns - 1) / cp.tile_columns;
    j.in_row_bytes = size_t(j.width) * size_t(j.bands) * (p.sixteen ? 2 : 1);
    const int reach = window_rows(cp) + cp.band_rows;
    j.in_rows = reach < j.height ? reach : j.height;
    j.in_ring =
        static_cast<unsigned char *>(allocate(j.in_row_bytes * size_t(j.in_rows), "rows read"));
    j.out_row_bytes = size_t(j.width) * size_t(j.out_bands) * size_t(j.out_size);
    // A band ahead of the saver, and room for what it asks for at once.
    const int made = 2 * cp.band_rows + 256;
    j.out_rows = made < j.height + 256 ? made : j.height + 256;
    j.out_ring =
        static_cast<unsigned char *>(allocate(j.out_row_bytes * size_t(j.out_rows), "rows made"));
    j.coverage = p.alpha ? static_cast<float *>(allocate(
                               sizeof(float) * size_t(cp.band_rows) * size_t(j.width), "its alpha"))
                         : nullptr;
    j.read_rows = j.keep_from = j.made_rows = j.taken_from = 0;
    j.stopping = j.failed = false;

    VipsImage *out = vips_image_new();
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, p.image, nullptr) != 0)
        fail(p.subject, "%s", library_reason());
    out->Bands = plan.bands;
    out->BandFmt = plan.sixteen ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
    out->Type = p.cmyk ? VIPS_INTERPRETATION_CMYK
                : plan.bands >= 3
                    ? (plan.sixteen ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB)
                    : (plan.sixteen ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W);
    if (vips_image_generate(out, nullptr, generate, nullptr, nullptr, nullptr) != 0)
        fail(p.subject, "%s", library_reason());
    start_pool(&j.pool, cp.workers, p.subject);
    j.reader = start_thread(read_rows, nullptr, p.subject);
    j.maker = start_thread(make_rows, nullptr, p.subject);
    return out;
}

void stop_blur() {
    {
        std::lock_guard<std::mutex> hold(job.lock);
        job.stopping = true;
    }
    job.changed.notify_all();
    pthread_join(job.reader, nullptr);
    pthread_join(job.maker, nullptr);
    stop_pool(&job.pool);
}
