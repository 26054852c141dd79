// The output: its format, what it can take of the picture, and the saver
// that writes it, called by the name and with the options its row gives,
// into a target that checks every write and holds the last bytes back.
#include "run/run.hpp"
#include "support.hpp"
#include "write/mend.hpp"
#include "write/write.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

// Drops what the output's format does not hold of the picture's metadata,
// and the EXIF thumbnail; gives it the orientation where it holds one.
void keep_metadata(VipsImage *image, const output_plan &plan);

const image_format *output_format(const char *format_option, const char *output, failure *f) {
    if (format_option) {
        const image_format *named = format_named(format_option);
        if (!named) note(f, "-format", "\"%s\" is not one of %s", format_option, formats_written());
        return named;
    }
    if (std::strcmp(output, "-") == 0 || stream_behind(output) >= 0) return format_named("png");
    const char *slash = std::strrchr(output, '/');
    const char *dot = std::strrchr(slash ? slash : output, '.');
    const image_format *named = dot ? format_named(dot + 1) : nullptr;
    struct stat about; // a device or a FIFO is written as standard output is
    if (!named && !dot && stat(output, &about) == 0 && !S_ISREG(about.st_mode) &&
        !S_ISDIR(about.st_mode))
        return format_named("png");
    if (!named)
        note(f, output, "its name says no format: name one with -format (%s)", formats_written());
    return named;
}

bool saver_ready(const image_format &format, const char *subject, failure *f) {
    char why[512];
    if (!load_module(format, why, sizeof why)) return note(f, subject, "%s", why);
    return true;
}

bool plan_output(const picture &p, const image_format &format, const output_wishes &wishes,
                 const char *subject, output_plan *plan, failure *f) {
    const int quality = wishes.quality;
    *plan = {};
    plan->format = &format;
    const unsigned holds = format.holds;
    const int colours = p.bands - (p.alpha ? 1 : 0);
    // A colour to lay alpha on, where the output holds none.
    const bool flatten = p.alpha && wishes.background && !(holds & holds_alpha);
    if (p.cmyk && !(holds & holds_cmyk))
        return note(f, subject, "%s holds no CMYK, and this picture is CMYK: write JPEG or TIFF",
                    format.title);
    if (p.alpha && !flatten && !(holds & (holds_alpha | leaves_out_alpha)))
        return note(f, subject,
                    "%s holds no alpha, and this picture has it: write PNG, TIFF or WebP, or lay "
                    "it on a colour with -background",
                    format.title);
    if (colours > 1 && !(holds & holds_colour))
        return note(f, subject,
                    "%s holds grey only, and this picture is colour: write PPM, PNG or TIFF",
                    format.title);
    if (p.pages > 1 && !(holds & holds_pages))
        return note(f, subject,
                    "%s holds one picture, and this one has %d pages: blur one with -page N, or "
                    "write TIFF, GIF or WebP",
                    format.title, p.pages);
    plan->alpha = p.alpha && (holds & holds_alpha); // JPEG leaves alpha out, as ImageMagick does
    blurred_samples &s = plan->samples;
    const int colour_out =
        colours == 1 && !(holds & holds_grey) ? 3 : colours; // PPM: grey as colour
    for (int k = 0; k < colour_out; k++) {
        s.source_band[s.bands] = colours == 1 ? 0 : k;
        // The background's grey, where the picture is grey: its luminance.
        const double grey =
            (0.2126 * wishes.colour[0] + 0.7152 * wishes.colour[1] + 0.0722 * wishes.colour[2]) /
            65535.0;
        s.background[s.bands++] =
            float(colours == 1 ? grey : double(wishes.colour[k < 3 ? k : 2]) / 65535.0);
    }
    if (plan->alpha) s.source_band[s.bands++] = p.bands - 1;
    s.flatten = flatten;
    s.kind = p.samples == floats && (holds & holds_float)         ? floats
             : p.samples != eight_bits && (holds & holds_sixteen) ? sixteen_bits
                                                                  : eight_bits;
    plan->strip = wishes.strip;
    plan->turn = p.orientation > 1 && (!(holds & holds_orientation) || wishes.strip);
    const bool from_jpeg = std::strcmp(p.format->name, "jpeg") == 0;
    const int source_quality = from_jpeg && p.facts.quality > 0 ? p.facts.quality : 92;
    plan->quality = quality ? quality : source_quality;
    plan->subsample = from_jpeg && p.facts.subsampled;
    plan->lossless = !p.facts.lossy && !quality;
    plan->compression = std::strcmp(p.format->name, "tiff") == 0 && p.facts.compression >= 0
                            ? p.facts.compression
                            : int(VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE);
    // A progressive JPEG stays progressive, an interlaced PNG interlaced.
    plan->interlace = p.format == &format && (p.facts.progressive || p.facts.interlaced);
    plan->camera = p.facts.camera;
    plan->unitless = p.facts.unitless;
    plan->resolution_of_exif = !(p.format->holds & holds_resolution);
    const int across = p.image->Xsize > p.page_height ? p.image->Xsize : p.page_height;
    if (format.most_across && across > format.most_across)
        return note(f, subject,
                    "a picture of %d x %d pixels, and %s holds at most %d on a side: write PNG or "
                    "TIFF",
                    p.image->Xsize, p.page_height, format.title, format.most_across);
    return true;
}

namespace {

// The libvips target's state: the bytes not yet written, and whose they are.
struct sink {
    output_target *target;
    picture *source;
    failure *failed;
    const image_format *format;
    int width, height;     // of the picture written
    unsigned char *buffer; // size bytes
    size_t size;
    size_t used;
    mender mending; // what the saver writes, mended first
};

enum { sink_size = 1 << 20 };

bool drain(sink *s) {
    if (s->used && !write_fully(s->target->fd, s->buffer, s->used))
        return note(s->failed, s->target->subject, "%s", write_failure());
    s->used = 0;
    return true;
}

// Bytes into the sink's buffer, a full buffer written before more comes.
bool put_bytes(void *user, const unsigned char *at, size_t length) {
    sink *s = static_cast<sink *>(user);
    for (size_t left = length; left > 0;) {
        if (s->used == s->size && !drain(s)) return false;
        size_t n = s->size - s->used;
        if (n > left) n = left;
        std::memcpy(s->buffer + s->used, at, n);
        s->used += n;
        at += n;
        left -= n;
    }
    return true;
}

gint64 on_write(VipsTargetCustom *, const void *data, gint64 length, void *user) {
    sink *s = static_cast<sink *>(user);
    if (!mend(&s->mending, static_cast<const unsigned char *>(data), size_t(length), put_bytes,
              s)) {
        note(s->failed, s->target->subject, "not enough memory to write it");
        return -1;
    }
    return length;
}

gint64 on_seek(VipsTargetCustom *, gint64 offset, int whence, void *user) {
    sink *s = static_cast<sink *>(user);
    if (!s->target->seekable || !drain(s)) return -1;
    return gint64(lseek(s->target->fd, off_t(offset), whence));
}

gint64 on_read(VipsTargetCustom *, void *buffer, gint64 length, void *user) {
    sink *s = static_cast<sink *>(user);
    if (!s->target->seekable || !drain(s)) return -1;
    ssize_t n;
    do
        n = read(s->target->fd, buffer, size_t(length));
    while (n < 0 && errno == EINTR);
    return n;
}

// The last bytes go out only once the picture has been judged sound, so
// that a failed run never leaves a whole-looking output, even on a pipe.
int on_end(VipsTargetCustom *, void *user) {
    sink *s = static_cast<sink *>(user);
    if (!mend_end(&s->mending, put_bytes, s)) {
        if (s->mending.no_picture)
            note(s->failed, s->target->subject,
                 "%s's encoder made no picture of %d x %d pixels (a size it cannot code): write "
                 "%s, PNG or TIFF",
                 s->format->title, s->width, s->height,
                 s->format->heif_compression == VIPS_FOREIGN_HEIF_COMPRESSION_AV1 ? "JPEG"
                                                                                  : "AVIF");
        return -1;
    }
    if (!picture_sound(s->source)) return -1;
    return drain(s) ? 0 : -1;
}

// A libvips target onto target->fd through the sink's buffer.
VipsTarget *sink_target(sink *s) {
    VipsTargetCustom *custom = vips_target_custom_new();
    g_signal_connect(custom, "write", G_CALLBACK(on_write), s);
    g_signal_connect(custom, "seek", G_CALLBACK(on_seek), s);
    g_signal_connect(custom, "read", G_CALLBACK(on_read), s);
    g_signal_connect(custom, "end", G_CALLBACK(on_end), s);
    return VIPS_TARGET(custom);
}

// The saver of plan's format, by its name, with the options its row takes.
int save(VipsImage *image, const output_plan &plan, VipsTarget *to) {
    const image_format &f = *plan.format;
    VipsOperation *saver = vips_operation_new(f.saver);
    if (!saver) return -1;
    g_object_set(saver, "in", image, "target", to, nullptr);
    if (f.takes & takes_quality) g_object_set(saver, "Q", plan.quality, nullptr);
    if (f.takes & takes_subsampling)
        g_object_set(saver, "subsample_mode",
                     plan.subsample ? VIPS_FOREIGN_SUBSAMPLE_ON : VIPS_FOREIGN_SUBSAMPLE_OFF,
                     nullptr);
    if (f.takes & takes_lossless) g_object_set(saver, "lossless", plan.lossless, nullptr);
    if (f.takes & takes_compression) g_object_set(saver, "compression", plan.compression, nullptr);
    if (f.takes & takes_heif_compression)
        g_object_set(saver, "compression", f.heif_compression, nullptr);
    if ((f.takes & takes_interlace) && plan.interlace)
        g_object_set(saver, "interlace", TRUE, nullptr);
    // PGM, PPM, PNM: no comment with the date, so the same input gives the same bytes.
    if (f.takes & takes_ppm_format)
        g_object_set(saver, "format", f.ppm_format, "strip", TRUE, nullptr);
    const int status = vips_cache_operation_buildp(&saver);
    vips_object_unref_outputs(VIPS_OBJECT(saver));
    g_object_unref(saver);
    return status;
}

// The camera tags a TIFF takes from the picture, into its first directory
// (fd, or the block *bytes of *length bytes).
bool keep_camera_tags(const output_plan &plan, int fd, unsigned char **bytes, size_t *length) {
    if (!(plan.format->takes & mends_camera_tags) || plan.strip) return true;
    const char *values[camera_tag_count];
    for (int k = 0; k < camera_tag_count; k++)
        values[k] = plan.camera[k];
    return add_tiff_tags(fd, bytes, length, camera_tags, values, camera_tag_count);
}

// A saver that seeks back (TIFF's, to its directory) writes to memory where
// the output cannot seek, and the bytes go out from there.
int save_through_memory(VipsImage *image, const output_plan &plan, VipsTarget *to) {
    VipsTarget *memory = vips_target_new_to_memory();
    if (!memory) return -1;
    int status = save(image, plan, memory);
    if (status == 0) {
        VipsBlob *blob = nullptr;
        g_object_get(memory, "blob", &blob, nullptr);
        size_t length = 0;
        const void *made = blob ? vips_blob_get(blob, &length) : nullptr;
        unsigned char *bytes =
            made ? static_cast<unsigned char *>(std::malloc(length ? length : 1)) : nullptr;
        if (bytes) std::memcpy(bytes, made, length);
        status = bytes && keep_camera_tags(plan, -1, &bytes, &length) &&
                         vips_target_write(to, bytes, length) == 0 && vips_target_end(to) == 0
                     ? 0
                     : -1;
        std::free(bytes);
        if (blob) vips_area_unref(VIPS_AREA(blob));
    }
    g_object_unref(memory);
    return status;
}

// The image as the saver gets it: the pixels turned where the format holds
// no orientation (which needs the whole picture, made first in memory),
// then the metadata to keep.
VipsImage *prepared(VipsImage *image, const output_plan &plan) {
    VipsImage *ready = image;
    g_object_ref(ready);
    if (plan.turn) {
        VipsImage *whole = vips_image_copy_memory(image);
        g_object_unref(ready);
        if (!whole) return nullptr;
        const int status = vips_autorot(whole, &ready, nullptr);
        g_object_unref(whole);
        if (status != 0) return nullptr;
    }
    keep_metadata(ready, plan);
    return ready;
}

// The rows the saver has had, on a terminal (show_progress).
void on_eval(VipsImage *image, VipsProgress *progress, void *user) {
    const picture *p = static_cast<const picture *>(user);
    if (!progress || image->Xsize <= 0) return;
    char name[4096 * 4 + 8], text[sizeof name + 96];
    std::snprintf(text, sizeof text, "%s: %s: %lld of %d rows blurred", program_name,
                  quote_name(name, sizeof name, p->subject),
                  (long long)(progress->npels / image->Xsize), image->Ysize);
    show_progress(text);
}

} // namespace

bool save_output(VipsImage *image, picture *p, const output_plan &plan, output_target *target,
                 failure *f) {
    char why[512];
    VipsImage *ready = prepared(image, plan);
    if (!ready) {
        if (noted(f)) return false;
        return note(f, p->subject, "%s", library_reason(why, sizeof why, "libvips"));
    }
    // An XMP packet libvips' JPEG writer would drop (over 60000 bytes):
    // carried by the mender instead.
    unsigned char *xmp = nullptr;
    size_t xmp_length = 0;
    const void *packet = nullptr;
    if ((plan.format->takes & mends_large_xmp) &&
        vips_image_get_typeof(ready, VIPS_META_XMP_NAME) &&
        vips_image_get_blob(ready, VIPS_META_XMP_NAME, &packet, &xmp_length) == 0 &&
        xmp_length > 60000) {
        xmp = static_cast<unsigned char *>(std::malloc(xmp_length));
        if (xmp) std::memcpy(xmp, packet, xmp_length);
        vips_image_remove(ready, VIPS_META_XMP_NAME);
    }
    sink s = {target,
              p,
              f,
              plan.format,
              ready->Xsize,
              vips_image_get_page_height(ready),
              static_cast<unsigned char *>(std::malloc(sink_size)),
              sink_size,
              0,
              {}};
    if (!s.buffer || (xmp_length > 60000 && !xmp)) {
        g_object_unref(ready);
        std::free(s.buffer);
        return note(f, target->subject, "not enough memory to write it");
    }
    start_mender(&s.mending, plan.format->takes, xmp, xmp ? xmp_length : 0);
    vips_image_set_progress(ready, TRUE);
    g_signal_connect(ready, "eval", G_CALLBACK(on_eval), p);
    VipsTarget *to = sink_target(&s);
    const bool memory = (plan.format->takes & needs_seeking) && !target->seekable;
    int status = memory ? save_through_memory(ready, plan, to) : save(ready, plan, to);
    g_object_unref(to);
    g_object_unref(ready);
    end_mender(&s.mending);
    end_progress();
    std::free(s.buffer);
    std::free(xmp);
    if (status == 0 && !memory && !keep_camera_tags(plan, target->fd, nullptr, nullptr))
        return note(f, target->subject, "its camera tags cannot be written: %s", write_failure());
    if (status == 0) return picture_sound(p);
    if (noted(f)) return false;
    // A saver that fails on what the picture brought (a comment it cannot
    // write) is the picture's fault where its check found one.
    if (!picture_sound(p)) return false;
    return note(f, target->subject, "%s", library_reason(why, sizeof why, "libvips"));
}
