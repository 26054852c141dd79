// The output: its format, what it can take of the picture, and the saver
// that writes it with the picture's metadata.
#include "blur.hpp"
#include "exif.hpp"
#include "report.hpp"
#include "target.hpp"

#include <cctype>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace {

struct format_entry {
    const char *name;
    image_format format;
};

const format_entry names[] = {
    {"png", format_png},  {"jpeg", format_jpeg}, {"jpg", format_jpeg}, {"tiff", format_tiff},
    {"tif", format_tiff}, {"webp", format_webp}, {"gif", format_gif},  {"pgm", format_pgm},
    {"ppm", format_ppm},  {"pnm", format_pnm},
};

const char format_list[] = "png, jpeg, tiff, webp, gif, pgm, ppm or pnm";

image_format named(const char *name) {
    for (const format_entry &e : names)
        if (strcasecmp(e.name, name) == 0) return e.format;
    return format_none;
}

const char *upper(image_format f) {
    switch (f) {
    case format_png:
        return "PNG";
    case format_jpeg:
        return "JPEG";
    case format_tiff:
        return "TIFF";
    case format_webp:
        return "WebP";
    case format_gif:
        return "GIF";
    case format_pgm:
        return "PGM";
    case format_ppm:
        return "PPM";
    case format_pnm:
        return "PNM";
    default:
        return "?";
    }
}

} // namespace

const char *format_name(image_format format) {
    for (const format_entry &e : names)
        if (e.format == format) return e.name;
    return "none";
}

image_format output_format(const blur_request &request) {
    if (request.format) {
        const image_format f = named(request.format);
        if (f == format_none)
            fail("-format", "\"%s\" is not one of %s", request.format, format_list);
        return f;
    }
    if (std::strcmp(request.output, "-") == 0) return format_png;
    const char *slash = std::strrchr(request.output, '/');
    const char *dot = std::strrchr(slash ? slash : request.output, '.');
    const image_format f = dot ? named(dot + 1) : format_none;
    struct stat about; // a device or a FIFO is written as standard output is
    if (f == format_none && !dot && stat(request.output, &about) == 0 && !S_ISREG(about.st_mode) &&
        !S_ISDIR(about.st_mode))
        return format_png;
    if (f == format_none)
        fail(request.output, "its name says no format: name one with -format (%s)", format_list);
    return f;
}

output_plan plan_output(const picture &p, image_format format, const blur_request &request,
                        const char *subject) {
    output_plan plan = {};
    plan.format = format;
    const int colours = p.bands - (p.alpha ? 1 : 0);
    const bool holds_cmyk = format == format_jpeg || format == format_tiff;
    if (p.cmyk && !holds_cmyk)
        fail(subject, "%s holds no CMYK, and this picture is CMYK: write JPEG or TIFF",
             upper(format));
    const bool anymap = format == format_pgm || format == format_ppm || format == format_pnm;
    if (anymap && p.alpha)
        fail(subject, "%s holds no alpha, and this picture has it: write PNG, TIFF or WebP",
             upper(format));
    if (format == format_pgm && colours > 1)
        fail(subject, "PGM holds grey only, and this picture is colour: write PPM, PNG or TIFF");
    plan.alpha = p.alpha && format != format_jpeg; // JPEG leaves alpha out, as ImageMagick does
    plan.bands = 0;
    const int colour_out =
        format == format_ppm && colours == 1 ? 3 : colours; // PPM: grey as colour
    for (int k = 0; k < colour_out; k++)
        plan.source_band[plan.bands++] = colours == 1 ? 0 : k;
    if (plan.alpha) plan.source_band[plan.bands++] = p.bands - 1;
    const bool holds_sixteen = format == format_png || format == format_tiff || anymap;
    plan.sixteen = p.sixteen && holds_sixteen;
    plan.turn = p.orientation > 1 && (anymap || format == format_gif);
    const int source_quality = p.format == format_jpeg && p.quality > 0 ? p.quality : 92;
    plan.quality = request.quality ? request.quality : source_quality;
    plan.subsample = p.format == format_jpeg && p.subsampled;
    plan.lossless = !p.lossy && !request.quality;
    plan.compression = p.format == format_tiff && p.compression >= 0
                           ? p.compression
                           : int(VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE);
    return plan;
}

namespace {

// The image as the saver gets it: the metadata to keep, the pixels turned
// where the format holds no orientation.
VipsImage *prepared(VipsImage *image, const picture &p, const output_plan &plan) {
    drop_exif_thumbnail(image);
    // libvips 8.14 writes a TIFF's IPTC cut short (11 bytes of a JPEG's
    // Photoshop resource): none is better than a broken one.
    if (plan.format == format_tiff) vips_image_remove(image, VIPS_META_IPTC_NAME);
    if (!plan.turn) {
        keep_orientation(image);
        return image;
    }
    // Turning needs the whole picture: made first, in memory.
    VipsImage *whole = vips_image_copy_memory(image);
    if (!whole) return nullptr;
    VipsImage *turned = nullptr;
    const int status = vips_autorot(whole, &turned, nullptr);
    g_object_unref(whole);
    (void)p;
    return status == 0 ? turned : nullptr;
}

int save(VipsImage *image, const output_plan &plan, VipsTarget *to, const output_target &target) {
    switch (plan.format) {
    case format_png:
        return vips_pngsave_target(image, to, nullptr);
    case format_jpeg:
        return vips_jpegsave_target(
            image, to, "Q", plan.quality, "subsample_mode",
            plan.subsample ? VIPS_FOREIGN_SUBSAMPLE_ON : VIPS_FOREIGN_SUBSAMPLE_OFF, nullptr);
    case format_webp:
        return vips_webpsave_target(image, to, "Q", plan.quality, "lossless", plan.lossless,
                                    nullptr);
    case format_gif:
        return vips_gifsave_target(image, to, nullptr);
    case format_tiff: {
        if (target.seekable)
            return vips_tiffsave_target(image, to, "compression", plan.compression, "Q",
                                        plan.quality, nullptr);
        // A pipe cannot seek back to the directory: the file is made in memory first.
        void *bytes = nullptr;
        size_t length = 0;
        if (vips_tiffsave_buffer(image, &bytes, &length, "compression", plan.compression, "Q",
                                 plan.quality, nullptr) != 0)
            return -1;
        const int status = vips_target_write(to, bytes, length) || vips_target_end(to) ? -1 : 0;
        g_free(bytes);
        return status;
    }
    default: // PGM, PPM, PNM: no comment with the date, so the same input gives the same bytes
        return vips_ppmsave_target(image, to, "strip", TRUE, "format",
                                   plan.format == format_pgm   ? VIPS_FOREIGN_PPM_FORMAT_PGM
                                   : plan.format == format_ppm ? VIPS_FOREIGN_PPM_FORMAT_PPM
                                                               : VIPS_FOREIGN_PPM_FORMAT_PNM,
                                   nullptr);
    }
}

} // namespace

void save_output(VipsImage *image, const picture &p, const output_plan &plan,
                 output_target *target) {
    VipsImage *ready = prepared(image, p, plan);
    if (!ready) {
        if (failure_noted()) fail_noted();
        fail(p.subject, "%s", library_reason());
    }
    VipsTarget *to = output_vips_target(target, p);
    const int status = save(ready, plan, to, *target);
    g_object_unref(to);
    stop_blur();
    if (failure_noted()) fail_noted();
    if (status != 0) {
        // A saver that fails on what the picture brought (a comment it
        // cannot write) is the picture's fault where its check found one.
        if (!picture_structure_sound(p)) fail_noted();
        fail(target->subject, "%s", library_reason());
    }
    if (!check_picture(p)) fail_noted();
    if (ready != image) g_object_unref(ready);
}
