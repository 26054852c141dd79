// The picture: sniffed, opened by libvips' loader of its format or read
// as PBM, PGM or PPM here, refused where the blur cannot hold it, and
// checked byte by byte beside the work.
#include "blur.hpp"
#include "check.hpp"
#include "report.hpp"
#include "sniff.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// The check of the picture's structure, on a thread of its own.
struct structure_check {
    std::thread thread;
    bool started, joined, sound;
    check_reason why;
    byte_source source;
    image_format format;
};

structure_check checking;

// The libvips image of a PBM, PGM or PPM, made row by row as it is read
// (in order, as the blur reads it), its levels scaled to the whole range
// of 8 or 16 bits.
struct pnm_picture {
    const char *subject;
    pnm_reader reader;
    uint32_t *levels; // one row's
    int next_row;
    std::mutex lock;
};

int generate_pnm(VipsRegion *out, void *, void *a, void *, gboolean *) {
    pnm_picture *p = static_cast<pnm_picture *>(a);
    std::lock_guard<std::mutex> hold(p->lock);
    const VipsRect &r = out->valid;
    const pnm_header &h = p->reader.header;
    const uint32_t samples = h.columns * uint32_t(h.channels);
    if (r.left != 0 || uint32_t(r.width) != h.columns || r.top != p->next_row) {
        note_failure(p->subject, "rows asked for out of order");
        return -1;
    }
    const bool pbm = h.kind == '1' || h.kind == '4';
    const uint32_t top = h.maxval > 255 ? 65535 : 255;
    for (int y = r.top; y < r.top + r.height; y++, p->next_row++) {
        if (!read_pnm_samples(&p->reader, p->levels, samples) ||
            (uint32_t(y) + 1 == h.rows && !read_pnm_end(&p->reader))) {
            note_failure(p->subject, "%s", p->reader.why);
            return -1;
        }
        VipsPel *row = VIPS_REGION_ADDR(out, 0, y);
        for (uint32_t i = 0; i < samples; i++) {
            const uint32_t v = p->levels[i];
            const uint32_t scaled =
                pbm ? (v ? 0 : 255)
                    : uint32_t((uint64_t(v) * top + h.maxval / 2) / h.maxval); // rounded
            if (top == 255) {
                row[i] = VipsPel(scaled);
            } else {
                reinterpret_cast<uint16_t *>(row)[i] = uint16_t(scaled);
            }
        }
    }
    return 0;
}

VipsImage *open_pnm(const char *subject, const byte_source &source) {
    static pnm_picture p; // a run reads one picture
    p.subject = subject;
    p.next_row = 0;
    if (!read_pnm_header(&p.reader, &source)) fail(subject, "%s", p.reader.why);
    const pnm_header &h = p.reader.header;
    if (uint64_t(h.columns) * h.rows > picture_pixel_limit)
        fail(subject, "a picture of %u x %u pixels, more than the %llu pixels falloff-blur takes",
             h.columns, h.rows, (unsigned long long)picture_pixel_limit);
    p.levels = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t) * h.columns * h.channels));
    if (!p.levels) fail(subject, "not enough memory for a row of %u pixels", h.columns);
    const bool sixteen = h.maxval > 255 && h.kind != '1' && h.kind != '4';
    const VipsInterpretation kind =
        h.channels == 3 ? (sixteen ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB)
                        : (sixteen ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W);
    VipsImage *image = vips_image_new();
    vips_image_init_fields(image, int(h.columns), int(h.rows), h.channels,
                           sixteen ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, kind,
                           1.0, 1.0);
    VipsImage *none[] = {nullptr};
    if (vips_image_pipeline_array(image, VIPS_DEMAND_STYLE_THINSTRIP, none) != 0 ||
        vips_image_generate(image, nullptr, generate_pnm, nullptr, &p, nullptr) != 0)
        fail(subject, "%s", library_reason());
    return image;
}

// Opens a picture through the one libvips loader of its format, checking
// as strictly as the loader can, and reading it lazily from the top.
VipsImage *open_with_libvips(const char *subject, const byte_source &source, image_format format) {
    VipsSource *from = source.memory ? vips_source_new_from_memory(source.memory, source.size)
                                     : vips_source_new_from_descriptor(source.fd);
    if (!from) fail(subject, "%s", library_reason());
    // Each format's one loader, the same options for all.
    using loader = int (*)(VipsSource *, VipsImage **, ...);
    static const struct {
        image_format format;
        loader load;
    } loaders[] = {{format_jpeg, vips_jpegload_source},
                   {format_png, vips_pngload_source},
                   {format_tiff, vips_tiffload_source},
                   {format_webp, vips_webpload_source},
                   {format_gif, vips_gifload_source}};
    VipsImage *image = nullptr;
    int status = -1;
    reading_picture(true);
    for (const auto &l : loaders)
        if (l.format == format)
            status = l.load(from, &image, "fail_on", VIPS_FAIL_ON_WARNING, "access",
                            VIPS_ACCESS_SEQUENTIAL, nullptr);
    reading_picture(false);
    g_object_unref(from);
    if (status != 0) fail(subject, "%s", library_reason());
    return image;
}

// Refuses, naming the picture, what the blur cannot hold.
void refuse_what_cannot_be_blurred(const picture &p) {
    VipsImage *im = p.image;
    if (uint64_t(im->Xsize) * uint64_t(im->Ysize) > picture_pixel_limit)
        fail(p.subject, "a picture of %d x %d pixels, more than the %llu pixels falloff-blur takes",
             im->Xsize, im->Ysize, (unsigned long long)picture_pixel_limit);
    const int pages = vips_image_get_n_pages(im);
    if (pages > 1)
        fail(p.subject, "%s of %d %s: one picture goes in and one comes out",
             p.format == format_tiff  ? "a TIFF"
             : p.format == format_gif ? "an animated GIF"
                                      : "an animated WebP",
             pages, p.format == format_tiff ? "pages" : "frames");
    if (im->Coding != VIPS_CODING_NONE)
        fail(p.subject, "samples coded as %s: only plain 8- and 16-bit samples are blurred",
             vips_enum_nick(VIPS_TYPE_CODING, im->Coding));
    if (im->Bands > 4)
        fail(p.subject,
             "%d bands: at most four (grey, grey and alpha, RGB, RGBA or CMYK) are "
             "blurred",
             im->Bands);
    switch (im->BandFmt) {
    case VIPS_FORMAT_UCHAR:
    case VIPS_FORMAT_USHORT:
        return;
    case VIPS_FORMAT_CHAR:
    case VIPS_FORMAT_SHORT:
        fail(p.subject, "signed samples: only 8- and 16-bit unsigned ones are blurred");
    case VIPS_FORMAT_INT:
    case VIPS_FORMAT_UINT:
        fail(p.subject, "32-bit integer samples: only 8- and 16-bit ones are blurred");
    case VIPS_FORMAT_FLOAT:
    case VIPS_FORMAT_DOUBLE:
        fail(p.subject, "floating-point samples: only 8- and 16-bit ones are blurred");
    default:
        fail(p.subject, "complex samples: only 8- and 16-bit real ones are blurred");
    }
}

} // namespace

picture open_picture(const char *path) {
    picture p = {};
    p.subject = std::strcmp(path, "-") == 0 ? "standard input" : path;
    checking.source = open_bytes(path, p.subject); // kept: read again as the blur goes
    const byte_source &source = checking.source;
    const unsigned char *head = source.head;
    const size_t n = source.head_length;
    if (n == 0) fail(p.subject, "empty: no picture at all");
    p.format = sniffed_format(head, n);
    if (p.format == format_none) {
        const char *kind = sniffed_format_name(head, n);
        if (!kind)
            fail(p.subject, "not a picture falloff-blur reads (JPEG, PNG, TIFF, WebP, GIF, PBM, "
                            "PGM or PPM)");
        fail(p.subject,
             "%s, which falloff-blur does not read (it reads JPEG, PNG, TIFF, WebP, "
             "GIF, PBM, PGM and PPM)",
             kind);
    }
    if (p.format != format_pnm)
        hold_bytes(&checking.source); // read twice: by its loader and its check
    source_facts facts;
    check_reason why;
    if (!read_source_facts(source, p.format, &facts, &why)) fail(p.subject, "%s", why.text);
    p.quality = facts.quality;
    p.subsampled = facts.subsampled;
    p.lossy = facts.lossy;
    p.compression = facts.compression;
    p.image = p.format == format_pnm ? open_pnm(p.subject, source)
                                     : open_with_libvips(p.subject, source, p.format);
    refuse_what_cannot_be_blurred(p);
    p.bands = p.image->Bands;
    p.cmyk = p.image->Type == VIPS_INTERPRETATION_CMYK;
    p.alpha = !p.cmyk && (p.bands == 2 || p.bands == 4);
    p.sixteen = p.image->BandFmt == VIPS_FORMAT_USHORT;
    p.orientation = vips_image_get_orientation(p.image);
    checking.format = p.format;
    checking.started = true;
    checking.thread = std::thread(
        [] { checking.sound = check_structure(checking.source, checking.format, &checking.why); });
    return p;
}

namespace {

// The check's verdict, once it has ended: true for a sound file.
bool structure_sound() {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    if (checking.started && !checking.joined) {
        checking.thread.join();
        checking.joined = true;
    }
    return !checking.started || checking.sound;
}

} // namespace

void picture_unreadable(const picture &p, const char *reason) {
    // The check says more than a loader's "read error": which part, and why.
    if (!structure_sound()) note_failure(p.subject, "%s", checking.why.text);
    note_failure(p.subject, "%s", reason);
}

bool picture_structure_sound(const picture &p) {
    if (structure_sound()) return true;
    note_failure(p.subject, "%s", checking.why.text);
    return false;
}

bool check_picture(const picture &p) {
    picture_structure_sound(p);
    // A loader's complaint counts, even where it went on.
    if (vips_error_buffer()[0] || library_complained())
        note_failure(p.subject, "%s", library_reason());
    return !failure_noted();
}
