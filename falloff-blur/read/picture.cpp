// The picture: sniffed, opened by libvips' loader of its format or read
// as PBM, PGM or PPM here, refused where the blur cannot hold it, and
// checked byte by byte beside the work.
#include "read/read.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

// The libvips image of a PBM, PGM or PPM, made row by row as it is read
// (in order, as the blur reads it), its levels scaled to the whole range
// of 8 or 16 bits.
struct pnm_picture {
    picture *of;
    pnm_reader reader;
    uint32_t *levels; // one row's
    int next_row;
    std::mutex lock;
};

namespace {

int generate_pnm(VipsRegion *out, void *, void *a, void *, gboolean *) {
    pnm_picture *p = static_cast<pnm_picture *>(a);
    std::lock_guard<std::mutex> hold(p->lock);
    const VipsRect &r = out->valid;
    const pnm_header &h = p->reader.header;
    const uint32_t samples = h.columns * uint32_t(h.channels);
    if (r.left != 0 || uint32_t(r.width) != h.columns || r.top != p->next_row)
        return note(p->of->failed, p->of->subject, "rows asked for out of order"), -1;
    const bool pbm = h.kind == '1' || h.kind == '4';
    const uint32_t top = h.maxval > 255 ? 65535 : 255;
    for (int y = r.top; y < r.top + r.height; y++, p->next_row++) {
        if (!read_pnm_samples(&p->reader, p->levels, samples) ||
            (uint32_t(y) + 1 == h.rows && !read_pnm_end(&p->reader)))
            return note(p->of->failed, p->of->subject, "%s", p->reader.why), -1;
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

bool too_many_pixels(picture *p, uint64_t width, uint64_t height, uint64_t limit) {
    if (width * height <= limit) return false;
    return !note(p->failed, p->subject,
                 "a picture of %llu x %llu pixels, more than the %llu pixels falloff-blur "
                 "takes: -limit PIXELS raises it",
                 (unsigned long long)width, (unsigned long long)height, (unsigned long long)limit);
}

bool open_pnm(picture *p, uint64_t limit) {
    pnm_picture *pnm = new (std::nothrow) pnm_picture;
    if (!pnm) return note(p->failed, p->subject, "not enough memory to read it");
    p->pnm = pnm;
    pnm->of = p;
    pnm->next_row = 0;
    pnm->levels = nullptr;
    if (!read_pnm_header(&pnm->reader, &p->source))
        return note(p->failed, p->subject, "%s", pnm->reader.why);
    const pnm_header &h = pnm->reader.header;
    if (too_many_pixels(p, h.columns, h.rows, limit)) return false;
    pnm->levels = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t) * h.columns * h.channels));
    if (!pnm->levels)
        return note(p->failed, p->subject, "not enough memory for a row of %u pixels", h.columns);
    const bool sixteen = h.maxval > 255 && h.kind != '1' && h.kind != '4';
    const VipsInterpretation kind =
        h.channels == 3 ? (sixteen ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB)
                        : (sixteen ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W);
    VipsImage *image = vips_image_new();
    vips_image_init_fields(image, int(h.columns), int(h.rows), h.channels,
                           sixteen ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, kind,
                           1.0, 1.0);
    p->image = image;
    VipsImage *none[] = {nullptr};
    char why[512];
    if (vips_image_pipeline_array(image, VIPS_DEMAND_STYLE_THINSTRIP, none) != 0 ||
        vips_image_generate(image, nullptr, generate_pnm, nullptr, pnm, nullptr) != 0)
        return note(p->failed, p->subject, "%s", library_reason(why, sizeof why, "libvips"));
    return true;
}

// Whether message, logged while p's loader worked, is about metadata alone.
bool harmless(const void *context, const char *message) {
    return metadata_warning(*static_cast<const picture *>(context)->format, message);
}

// Whether the loader of p's format reads pages ("page" and "n").
bool takes_pages(const picture *p) {
    const GType type = vips_type_find("VipsOperation", p->format->loader);
    if (!type) return false;
    gpointer loader = g_type_class_ref(type);
    const bool paged = g_object_class_find_property(G_OBJECT_CLASS(loader), "n") != nullptr;
    g_type_class_unref(loader);
    return paged;
}

// Pages [first, first + n) of p (n -1: from first to the last; a format
// without pages, its picture) through the one libvips loader of its
// format, as strictly as the loader can, read lazily from the top, on a
// source of its own; the loader is called by name, as the format's row
// gives it. Its libraries' complaints go to complaints (null: nowhere).
// Null where it fails, its reason in libvips' error buffer.
VipsImage *load_pages(picture *p, const char *path, int first, int n,
                      library_complaints *complaints) {
    const byte_source &source = p->source;
    const bool file = p->format->loads_files;
    VipsSource *from = file            ? nullptr
                       : source.memory ? vips_source_new_from_memory(source.memory, source.size)
                                       : vips_source_new_from_descriptor(source.fd);
    if (!file && !from) return nullptr;
    VipsOperation *load = vips_operation_new(p->format->loader);
    VipsImage *image = nullptr;
    if (load) {
        GObjectClass *takes = G_OBJECT_GET_CLASS(load);
        if (file) {
            g_object_set(load, "filename", path, nullptr);
        } else {
            g_object_set(load, "source", from, nullptr);
        }
        if (g_object_class_find_property(takes, "fail_on"))
            g_object_set(load, "fail_on", VIPS_FAIL_ON_WARNING, nullptr);
        g_object_set(load, "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
        if (g_object_class_find_property(takes, "n"))
            g_object_set(load, "page", first, "n", n, nullptr);
        // libvips holds libheif to 16384 pixels a side, fewer than this
        // program writes: the limit on pixels is this program's own, from
        // the header, before any is decoded.
        if (p->format->module && std::strcmp(p->format->module, "heif") == 0 &&
            g_object_class_find_property(takes, "unlimited"))
            g_object_set(load, "unlimited", TRUE, nullptr);
        listen_for(complaints);
        if (vips_cache_operation_buildp(&load) == 0) g_object_get(load, "out", &image, nullptr);
        listen_for(nullptr);
        vips_object_unref_outputs(VIPS_OBJECT(load));
        g_object_unref(load);
    }
    if (from) g_object_unref(from);
    return image;
}

// "23 x 20 pixels, 3 bands of 8 bits" of a page's header.
const char *page_kind(char *out, size_t size, const VipsImage *image) {
    const VipsBandFormat f = image->BandFmt;
    std::snprintf(out, size, "%d x %d pixels, %d band%s of %s", image->Xsize, image->Ysize,
                  image->Bands, image->Bands == 1 ? "" : "s",
                  f == VIPS_FORMAT_UCHAR    ? "8 bits"
                  : f == VIPS_FORMAT_USHORT ? "16 bits"
                  : f == VIPS_FORMAT_FLOAT  ? "floats"
                                            : vips_enum_nick(VIPS_TYPE_BAND_FORMAT, f));
    return out;
}

// What a loader's failure says of the picture, into out: a bare JPEG XL
// codestream has no end its walk can find, and libjxl says only "error
// JxlDecoderProcessInput" of one cut short or damaged.
const char *decoder_said(const picture *p, const char *why, char *out, size_t size) {
    if (std::strcmp(p->format->name, "jxl") == 0 && std::strstr(why, "JxlDecoder"))
        std::snprintf(out, size, "cut short or damaged: libjxl cannot decode it (%s)", why);
    else
        std::snprintf(out, size, "%s", why);
    return out;
}

// Why pages of a sound picture did not load, where its pages say so: a
// page beyond the last, or every page asked for and one unlike the first,
// which the blur cannot hold together. True, noted; false where the pages
// say nothing.
bool pages_refused(picture *p, const char *path, int page) {
    VipsImage *head = load_pages(p, path, 0, 1, nullptr);
    const int pages = head ? vips_image_get_n_pages(head) : 0;
    bool said = head && page > pages;
    if (said && pages == 1)
        note(p->failed, p->subject, "%s holds one picture, so no page %d", p->format->title, page);
    if (said && pages > 1)
        note(p->failed, p->subject, "%s of %d pages: no page %d", p->format->a_name, pages, page);
    for (int k = 1; head && !page && !said && k < pages; k++) {
        VipsImage *other = load_pages(p, path, k, 1, nullptr);
        if (!other) break;
        said = other->Xsize != head->Xsize || other->Ysize != head->Ysize ||
               other->Bands != head->Bands || other->BandFmt != head->BandFmt;
        char first[96], unlike[96];
        if (said)
            note(p->failed, p->subject,
                 "its pages are not alike (page %d is %s, page 1 %s), so they cannot be blurred "
                 "together: blur one with -page N",
                 k + 1, page_kind(unlike, sizeof unlike, other),
                 page_kind(first, sizeof first, head));
        g_object_unref(other);
    }
    if (head) g_object_unref(head);
    vips_error_clear();
    return said;
}

// The picture, every page of it one above the next, or page `page` alone
// (from 1); false, noted, where it cannot be read.
bool open_with_libvips(picture *p, const char *path, int page) {
    if (p->format->loads_files && !p->source.regular)
        return note(
            p->failed, p->subject,
            "%s is read from a file alone (its reader takes no stream): save it to one first",
            p->format->a_name);
    const bool paged = takes_pages(p);
    if (!paged && page > 1)
        return note(p->failed, p->subject, "%s holds one picture, so no page %d", p->format->title,
                    page);
    p->image = load_pages(p, path, page ? page - 1 : 0, page ? 1 : -1, &p->complaints);
    if (p->image) return true;
    char why[512];
    library_reason(why, sizeof why, "libvips");
    // Its structure says more than a loader's "read error": which part, and why.
    check_reason structure;
    source_facts facts = p->facts;
    if (p->format->check && !p->format->check_first &&
        !p->format->check(p->source, &facts, &structure))
        return note(p->failed, p->subject, "%s", structure.text);
    if (paged && pages_refused(p, path, page)) return false;
    char said[600];
    return note(p->failed, p->subject, "%s", decoder_said(p, why, said, sizeof said));
}

// Refuses, naming the picture, what the blur cannot hold; a double is
// blurred as a float.
bool blurred_as_it_is(picture *p, uint64_t limit) {
    VipsImage *im = p->image;
    if (too_many_pixels(p, uint64_t(im->Xsize), uint64_t(im->Ysize), limit)) return false;
    if (im->Coding != VIPS_CODING_NONE)
        return note(p->failed, p->subject,
                    "samples coded as %s: only plain 8- and 16-bit samples are blurred",
                    vips_enum_nick(VIPS_TYPE_CODING, im->Coding));
    if (im->Bands > 4)
        return note(p->failed, p->subject,
                    "%d bands: at most four (grey, grey and alpha, RGB, RGBA or CMYK) are blurred",
                    im->Bands);
    switch (im->BandFmt) {
    case VIPS_FORMAT_UCHAR:
    case VIPS_FORMAT_USHORT:
    case VIPS_FORMAT_FLOAT:
        return true;
    case VIPS_FORMAT_DOUBLE: {
        VipsImage *single = nullptr;
        if (vips_cast(im, &single, VIPS_FORMAT_FLOAT, nullptr) != 0) {
            char why[512];
            return note(p->failed, p->subject, "%s", library_reason(why, sizeof why, "libvips"));
        }
        g_object_unref(im);
        p->image = single;
        return true;
    }
    case VIPS_FORMAT_CHAR:
    case VIPS_FORMAT_SHORT:
        return note(p->failed, p->subject,
                    "signed samples: only 8- and 16-bit unsigned ones and floats are blurred");
    case VIPS_FORMAT_INT:
    case VIPS_FORMAT_UINT:
        return note(p->failed, p->subject,
                    "32-bit integer samples: only 8- and 16-bit ones and floats are blurred");
    default:
        return note(p->failed, p->subject,
                    "complex samples: only 8- and 16-bit ones and floats are blurred");
    }
}

// OpenEXR's alpha, which libvips 8.14's reader gives from 0 to 255 (as
// its scRGB has it), from 0 to 1 as every other float picture's: the blur
// takes full alpha in floats to be 1.
bool alpha_from_zero_to_one(picture *p) {
    double scale[4] = {1.0, 1.0, 1.0, 1.0};
    const double shift[4] = {0.0, 0.0, 0.0, 0.0};
    scale[p->bands - 1] = 1.0 / 255.0;
    VipsImage *scaled = nullptr;
    if (vips_linear(p->image, &scaled, scale, shift, p->bands, nullptr) != 0) {
        char why[512];
        return note(p->failed, p->subject, "%s", library_reason(why, sizeof why, "libvips"));
    }
    g_object_unref(p->image);
    p->image = scaled;
    return true;
}

// The format a file is, or a refusal naming what it is.
bool known_format(picture *p) {
    const unsigned char *head = p->source.head;
    const size_t n = p->source.head_length;
    if (n == 0) return note(p->failed, p->subject, "empty: no picture at all");
    p->format = sniffed_format(head, n);
    if (!p->format)
        return note(p->failed, p->subject, "not a picture falloff-blur reads (%s)", formats_read());
    if (!format_read(*p->format))
        return note(p->failed, p->subject, "%s, which falloff-blur does not read (it reads %s): %s",
                    p->format->a_name, formats_read(), p->format->way_out);
    char why[512];
    if (!load_module(*p->format, why, sizeof why)) return note(p->failed, p->subject, "%s", why);
    return true;
}

void *run_check(void *argument) {
    picture *p = static_cast<picture *>(argument);
    source_facts facts = p->facts;
    p->sound = p->format->check(p->source, &facts, &p->why);
    return nullptr;
}

} // namespace

bool open_picture(picture *p, const char *path, int page, uint64_t limit, failure *f) {
    p->subject = std::strcmp(path, "-") == 0 ? "standard input" : path;
    p->failed = f;
    p->image = nullptr;
    p->pnm = nullptr;
    p->check_started = p->check_joined = false;
    p->sound = true;
    p->facts = {};
    p->facts.compression = -1;
    p->complaints.harmless = harmless;
    p->complaints.context = p;
    if (!open_bytes(&p->source, path, p->subject, f) || !known_format(p)) return false;
    if (p->format->read_here) {
        if (!open_pnm(p, limit)) return false;
        if (page > 1) return note(f, p->subject, "it holds one picture, so no page %d", page);
    } else {
        check_reason why;
        if (!hold_bytes(&p->source, f)) return false; // read twice: by its loader and its check
        if (p->format->facts && !p->format->facts(p->source, &p->facts, &why))
            return note(f, p->subject, "%s", why.text);
        if (p->format->check_first) {
            if (!p->format->check(p->source, &p->facts, &why))
                return note(f, p->subject, "%s", why.text);
            if (too_many_pixels(p, p->facts.canvas_width, p->facts.canvas_height, limit))
                return false;
        }
        if (!open_with_libvips(p, path, page)) return false;
    }
    if (!blurred_as_it_is(p, limit)) return false;
    p->bands = p->image->Bands;
    p->cmyk = p->image->Type == VIPS_INTERPRETATION_CMYK;
    p->alpha = !p->cmyk && (p->bands == 2 || p->bands == 4);
    p->samples = p->image->BandFmt == VIPS_FORMAT_USHORT  ? sixteen_bits
                 : p->image->BandFmt == VIPS_FORMAT_FLOAT ? floats
                                                          : eight_bits;
    if (p->alpha && p->samples == floats && std::strcmp(p->format->name, "exr") == 0 &&
        !alpha_from_zero_to_one(p))
        return false;
    p->page_height = vips_image_get_page_height(p->image);
    p->pages = p->image->Ysize / p->page_height;
    p->orientation = vips_image_get_orientation(p->image);
    if (p->format->check && !p->format->check_first) {
        // Beside the work; or, where no thread can start (a limit on
        // processes), here and now.
        if (start_thread(&p->checker, "blur check", run_check, p, size_t(1) << 20) == 0) {
            p->check_started = true;
        } else {
            run_check(p);
        }
    }
    return true;
}

namespace {

// The check's verdict, once it has ended: true for a sound file.
bool structure_sound(picture *p) {
    std::lock_guard<std::mutex> hold(p->check_lock);
    if (p->check_started && !p->check_joined) {
        pthread_join(p->checker, nullptr);
        p->check_joined = true;
    }
    return p->sound;
}

} // namespace

bool picture_unreadable(picture *p, const char *why) {
    // The check says more than a loader's "read error": which part, and why.
    if (!structure_sound(p)) return note(p->failed, p->subject, "%s", p->why.text);
    char said[600];
    return note(p->failed, p->subject, "%s", decoder_said(p, why, said, sizeof said));
}

bool picture_sound(picture *p) {
    if (!structure_sound(p)) return note(p->failed, p->subject, "%s", p->why.text);
    std::lock_guard<std::mutex> hold(p->complaints.lock);
    if (p->complaints.any)
        return note(p->failed, p->subject, "damaged: %s (%s)", p->complaints.first,
                    p->format->damage_kind ? p->format->damage_kind : "a warning of its reader");
    return true;
}

void close_picture(picture *p) {
    structure_sound(p);
    if (p->image) g_object_unref(p->image);
    p->image = nullptr;
    if (p->pnm) {
        std::free(p->pnm->levels);
        delete p->pnm;
        p->pnm = nullptr;
    }
    close_bytes(&p->source);
}
