// The table of formats, and what is looked up in it.
#include "read/formats.hpp"
#include "read/pnm.hpp"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <strings.h>

#include <dlfcn.h>
#include <gmodule.h>
#include <vips/vips.h>

namespace {

// A PNG reader's warnings about chunks nothing is drawn from (and that no
// output carries as they are): the picture is whole without them. A bad
// iCCP (its colours), tRNS (its alpha) or PLTE is damage.
const char *const png_metadata[] = {"tIME",
                                    "Ignoring invalid time value",
                                    "gAMA",
                                    "cHRM",
                                    "sRGB",
                                    "bKGD",
                                    "hIST",
                                    "sBIT",
                                    "pHYs",
                                    "oFFs",
                                    "pCAL",
                                    "sCAL",
                                    "sPLT",
                                    "malformed sPLT chunk",
                                    "eXIf",
                                    "tEXt",
                                    "zTXt",
                                    "iTXt",
                                    "Interlace handling should be turned on",
                                    nullptr};

// A TIFF reader's warnings about tags it does not know (private ones, a
// GeoTIFF's) or that it sets aside: the layout and samples stand apart.
const char *const tiff_metadata[] = {"Unknown field with tag",
                                     "ASCII value for tag",
                                     "Incorrect count for field",
                                     "Wrong data type",
                                     "Invalid TIFF directory; tags are not sorted",
                                     nullptr};

// A JPEG reader's warnings about its JFIF header's version and thumbnail.
const char *const jpeg_metadata[] = {"Warning: unknown JFIF revision number",
                                     "Warning: thumbnail image size does not match", nullptr};

// A HEIF reader's remark about a colour description it does not carry.
const char *const heif_metadata[] = {"heifload: ignoring nclx profile", nullptr};

// Holds the terminator alone, so metadata_warning's loop ends at once and says false: in the rows
// that use it, no warning of the loader is set aside as being about metadata.
const char *const none[] = {nullptr};

// The bits the PNG and JPEG rows have in common. IPTC stays out because the PNG row does not hold
// it, and the TIFF row spells its own bits out because it lacks EXIF.
const unsigned photo_metadata = holds_icc | holds_exif | holds_xmp | holds_resolution;

// A format refused by name: how its files start, and the way out.
constexpr image_format refused(const char *name, const char *title, const char *a_name,
                               std::initializer_list<format_magic> magic, const char *way_out) {
    // Zeroing leaves loader and saver null and read_here false, so format_read and format_written
    // both say no to the row, while sniffed_format can still find it by its magic. The magic slots
    // left unfilled keep null bytes, which is what ends the scan of a row.
    image_format f = {};
    f.name = name;
    f.title = title;
    f.a_name = a_name;
    f.extensions = "";
    // Counts the slots filled. image_format has eight of them, so a caller may give at most eight
    // signatures.
    int i = 0;
    for (const format_magic &m : magic)
        f.magic[i++] = m;
    f.metadata_warnings = none;
    // Set to -1 rather than left at the zero of the initialiser, because zero is itself a value of
    // VipsForeignPpmFormat (PBM).
    f.ppm_format = -1;
    f.heif_compression = -1;
    f.way_out = way_out;
    return f;
}

} // namespace

// clang-format off
const image_format formats[] = {
    // name, title, a file of it, extensions, magic;
    // module, loader, read here, loads files, facts, check, checked first, metadata warnings, what other
    // warnings are; saver, PNM format, HEIF compression, saver's options, what it holds, most
    // pixels across, way out
    {"png", "PNG", "a PNG picture", "png", {{"\x89PNG\r\n\x1a\n", 8, 0}},
     nullptr, "pngload_source", false, false, png_facts, check_png, false, png_metadata,
     "a warning about a chunk its pixels, transparency or colours depend on",
     "pngsave_target", -1, -1, takes_interlace | mends_exif_chunks,
     holds_grey | holds_colour | holds_sixteen | holds_alpha | photo_metadata | holds_orientation,
     0, nullptr},
    {"jpeg", "JPEG", "a JPEG picture", "jpg jpeg", {{"\xff\xd8\xff", 3, 0}},
     nullptr, "jpegload_source", false, false, jpeg_facts, check_jpeg, false, jpeg_metadata,
     "a warning about its compressed data",
     "jpegsave_target", -1, -1, takes_quality | takes_subsampling | takes_interlace | mends_large_xmp |
         gives_jpeg_exif,
     holds_grey | holds_colour | leaves_out_alpha | holds_cmyk | photo_metadata | holds_iptc |
         holds_orientation,
     65535, nullptr},
    {"tiff", "TIFF", "a TIFF picture", "tif tiff", {{"II*\0", 4, 0}, {"MM\0*", 4, 0}},
     nullptr, "tiffload_source", false, false, tiff_facts, check_tiff, false, tiff_metadata,
     "a warning about its layout or samples",
     "tiffsave_target", -1, -1,
     takes_compression | takes_quality | needs_seeking | mends_camera_tags,
     holds_grey | holds_colour | holds_sixteen | holds_alpha | holds_cmyk | holds_icc | holds_xmp |
         holds_resolution | holds_orientation | holds_float | holds_pages,
     0, nullptr},
    {"webp", "WebP", "a WebP picture", "webp", {{"WEBP", 4, 8}},
     nullptr, "webpload_source", false, false, webp_facts, check_webp, false, none, "a warning of its reader",
     "webpsave_target", -1, -1, takes_quality | takes_lossless | needs_the_whole | mends_exif_header,
     holds_grey | holds_colour | holds_alpha | holds_icc | holds_exif | holds_xmp | holds_pages,
     16383, nullptr},
    {"gif", "GIF", "a GIF picture", "gif", {{"GIF87a", 6, 0}, {"GIF89a", 6, 0}},
     nullptr, "gifload_source", false, false, nullptr, check_gif, true, none, "a warning of its reader",
     "gifsave_target", -1, -1, needs_the_whole,
     holds_grey | holds_colour | holds_alpha | holds_pages,
     65535, nullptr},
    {"heic", "HEIF", "a HEIF picture", "heic heif",
     {{"ftypheic", 8, 4}, {"ftypheix", 8, 4}, {"ftypheim", 8, 4}, {"ftypheis", 8, 4},
      {"ftyphevc", 8, 4}, {"ftyphevx", 8, 4}, {"ftypmif1", 8, 4}, {"ftypmsf1", 8, 4}},
     "heif", "heifload_source", false, false, nullptr, check_heif, false, heif_metadata,
     "a warning of its reader",
     "heifsave_target", -1, VIPS_FOREIGN_HEIF_COMPRESSION_HEVC,
     takes_quality | takes_heif_compression | checks_items,
     holds_colour | holds_alpha | holds_icc | holds_exif | holds_xmp,
     0, nullptr},
    {"avif", "AVIF", "an AVIF picture", "avif", {{"ftypavif", 8, 4}, {"ftypavis", 8, 4}},
     "heif", "heifload_source", false, false, nullptr, check_heif, false, heif_metadata,
     "a warning of its reader",
     "heifsave_target", -1, VIPS_FOREIGN_HEIF_COMPRESSION_AV1,
     takes_quality | takes_heif_compression | checks_items,
     holds_colour | holds_alpha | holds_icc | holds_exif | holds_xmp,
     0, nullptr},
    {"jxl", "JPEG XL", "a JPEG XL picture", "jxl",
     {{"\xff\x0a", 2, 0}, {"\0\0\0\x0cJXL \x0d\x0a\x87\x0a", 12, 0}},
     "jxl", "jxlload_source", false, false, nullptr, check_jxl, false, none, "a warning of its reader",
     "jxlsave_target", -1, -1, takes_quality,
     holds_grey | holds_colour | holds_sixteen | holds_alpha | holds_icc,
     0, nullptr},
    {"exr", "OpenEXR", "an OpenEXR picture", "", {{"\x76\x2f\x31\x01", 4, 0}},
     nullptr, "openexrload", false, true, nullptr, nullptr, false, none, "a warning of its reader",
     nullptr, -1, -1, 0, 0, 0, nullptr},
    {"pgm", "PGM", "a PGM image", "pgm", {},
     nullptr, nullptr, false, false, nullptr, nullptr, false, none, nullptr,
     "ppmsave_target", VIPS_FOREIGN_PPM_FORMAT_PGM, -1, takes_ppm_format,
     holds_grey | holds_sixteen,
     0, nullptr},
    {"ppm", "PPM", "a PPM image", "ppm", {},
     nullptr, nullptr, false, false, nullptr, nullptr, false, none, nullptr,
     "ppmsave_target", VIPS_FOREIGN_PPM_FORMAT_PPM, -1, takes_ppm_format,
     holds_colour | holds_sixteen,
     0, nullptr},
    {"pnm", "PNM", "a PNM image", "pnm",
     {{"P1", 2, 0}, {"P2", 2, 0}, {"P3", 2, 0}, {"P4", 2, 0}, {"P5", 2, 0}, {"P6", 2, 0}},
     nullptr, nullptr, true, false, nullptr, nullptr, false, none, nullptr,
     "ppmsave_target", VIPS_FOREIGN_PPM_FORMAT_PNM, -1, takes_ppm_format,
     holds_grey | holds_colour | holds_sixteen,
     0, nullptr},
    refused("bigtiff", "BigTIFF", "a BigTIFF picture", {{"II+\0", 4, 0}, {"MM\0+", 4, 0}},
            "save it as a TIFF under 4 GB, or as PNG, first"),
    refused("bmp", "BMP", "a BMP picture", {{"BM", 2, 0}}, "save it as PNG first"),
    refused("jp2", "JPEG 2000", "a JPEG 2000 picture",
            {{"\0\0\0\x0cjP  ", 8, 0}, {"\xff\x4f\xff\x51", 4, 0}}, "convert it to PNG or TIFF first"),
    refused("pdf", "PDF", "a PDF document", {{"%PDF", 4, 0}}, "render its page to PNG first"),
    refused("svg", "SVG", "an SVG drawing", {{"<svg", 4, 0}}, "render it to PNG first"),
    refused("xml", "XML", "an XML file (SVG?)", {{"<?xml", 5, 0}}, "render a drawing to PNG first"),
    refused("psd", "Photoshop", "a Photoshop document", {{"8BPS", 4, 0}}, "save it as TIFF or PNG first"),
    refused("fits", "FITS", "a FITS file", {{"SIMPLE  =", 9, 0}}, "save it as a 16-bit TIFF first"),
    refused("hdr", "Radiance HDR", "a Radiance HDR picture", {{"#?RADIANCE", 10, 0}, {"#?RGBE", 6, 0}},
            "save it as a 16-bit TIFF or PNG first"),
    refused("vips", "VIPS", "a VIPS image", {{"\x08\xf2\xa6\xb6", 4, 0}, {"\xb6\xa6\xf2\x08", 4, 0}},
            "save it as TIFF first (vips copy in.v out.tif)"),
    refused("matlab", "MATLAB", "a MATLAB file", {{"MATLAB", 6, 0}}, "save its picture as TIFF first"),
    refused("ico", "Windows icon", "a Windows icon", {{"\0\0\1\0", 4, 0}}, "save it as PNG first"),
    refused("qoi", "QOI", "a QOI picture", {{"qoif", 4, 0}}, "save it as PNG first"),
    refused("pam", "PAM", "a PAM image", {{"P7", 2, 0}}, "save it as PNG, PGM or PPM first"),
    refused("pfm", "PFM", "a PFM image", {{"PF", 2, 0}, {"Pf", 2, 0}},
            "save it as a 16-bit TIFF or PNG first"),
    {},
};
// clang-format on

const image_format *sniffed_format(const unsigned char *bytes, size_t count) {
    // Rows are tried in table order and the first match wins, so a signature that is the beginning
    // of another row's longer one would have to stand after it. The walk ends at the row whose
    // name is null, which must stay last.
    for (const image_format *f = formats; f->name; f++)
        for (const format_magic &m : f->magic) {
            // A null bytes marks the end of a row's signatures. The pgm and ppm rows have none and
            // are left here at once, so a file starting with "P5" comes out as the pnm row. A row
            // with all eight slots filled, as heic, ends with the array instead.
            if (!m.bytes) break;
            // The length is tested first so that memcmp stays within the count bytes given: WebP's
            // signature needs 8 + 4 = 12 of them. With fewer, that signature is passed over and
            // shorter ones can still match. memcmp is needed because signatures may hold zero
            // bytes, as TIFF's do, where a string comparison would stop early.
            if (count >= size_t(m.at) + m.length &&
                std::memcmp(bytes + m.at, m.bytes, m.length) == 0) {
                // "WEBP" follows a RIFF header
                if (m.at == 8 && std::memcmp(bytes, "RIFF", 4) != 0) continue;
                // This may be a row that is only refused: a file starting with "BM" gives the bmp
                // row, with its way_out. The caller has to ask format_read before using the
                // loader. The pointer is into the static table and is not to be freed.
                return f;
            }
        }
    return nullptr;
}

// Compares the whole word, without a dot, first with the row's name and then with each of its
// extensions. "TIF" is not "tiff", but it matches the first word of "tif tiff" and gives the tiff
// row. The name must not be null.
const image_format *format_named(const char *name) {
    for (const image_format *f = formats; f->name; f++) {
        // Without this, "bmp" would give a row that has no saver; with it, the answer is null, as
        // for an unknown word.
        if (!format_written(*f)) continue;
        if (strcasecmp(f->name, name) == 0) return f;
        // strtok_r writes into the string it splits, and the table's strings are constants, hence
        // a copy. A list of 64 characters or more would lose its end here without notice, and the
        // extensions cut off would not be found.
        char extensions[64];
        std::snprintf(extensions, sizeof extensions, "%s", f->extensions);
        char *rest = nullptr;
        // strtok_r keeps its place in rest, where strtok would keep it in state shared between
        // threads.
        for (char *e = strtok_r(extensions, " ", &rest); e; e = strtok_r(nullptr, " ", &rest))
            if (strcasecmp(e, name) == 0) return f;
    }
    return nullptr;
}

// A warning counts only if it begins with one of the row's prefixes, in the same case. For PNG, a
// message starting with "gAMA" is metadata, whatever follows; one starting with "iCCP" matches no
// prefix and gives false. Adding a prefix therefore hides each warning that starts with it.
bool metadata_warning(const image_format &f, const char *message) {
    // The list ends at its null entry, which must not be left out. The first test lets a row have
    // no list at all.
    for (const char *const *prefix = f.metadata_warnings; prefix && *prefix; prefix++)
        if (std::strncmp(message, *prefix, std::strlen(*prefix)) == 0) return true;
    return false;
}

namespace {

// "a, b, c and d" of the rows chosen, each as take says it.
const char *listed(char *out, size_t size, bool (*chosen)(const image_format &),
                   const char *(*take)(const image_format &), const char *last) {
    // The rows are counted beforehand because the word before the last one differs, and the second
    // pass has to know when it has reached it.
    int count = 0;
    for (const image_format *f = formats; f->name; f++)
        count += chosen(*f);
    // Appending starts at strlen(out), so the text must be a valid empty string before the first
    // row; it is also the result where no row is chosen.
    out[0] = '\0';
    int at = 0;
    for (const image_format *f = formats; f->name; f++) {
        if (!chosen(*f)) continue;
        at++;
        // With four rows and " or " as last, the pieces are "a", ", b", ", c" and " or d". The
        // first position is tested before the last, so a single row gets no separator.
        const char *between = at == 1 ? "" : at == count ? last : ", ";
        // The size passed is what is left of the buffer, so a list too long for it is cut short
        // and still ends in a zero. A table that outgrows the callers' 256 bytes needs larger
        // buffers.
        std::snprintf(out + std::strlen(out), size - std::strlen(out), "%s%s", between, take(*f));
    }
    return out;
}

} // namespace

const char *formats_read() {
    static char text[256];
    // Built at the first call, and once even if threads arrive together, as a static local is. The
    // last separator is a plain comma because the pnm row, the last one read, brings its own
    // "and": "..., OpenEXR, PBM, PGM and PPM". A readable row added after it would spoil the
    // sentence.
    static const char *made = listed(
        text, sizeof text, format_read,
        [](const image_format &f) { return f.read_here ? "PBM, PGM and PPM" : f.title; }, ", ");
    // Points into the static buffer: valid until the program ends, shared by its callers, and not
    // theirs to free.
    return made;
}

const char *formats_written() {
    static char text[256];
    // Takes name rather than title, so that each word listed is one format_named accepts. The exr
    // row is left out, having no saver.
    static const char *made = listed(
        text, sizeof text, format_written, [](const image_format &f) { return f.name; }, " or ");
    return made;
}

// Blocks broadly, then opens the table's own operations, so the order matters: the other way
// round, the class-wide block would undo the openings. It can be called again, and load_module
// does so. libvips must have been started, since the operations are looked up among its registered
// types.
void only_our_loaders() {
    vips_block_untrusted_set(TRUE);
    // Reaches the loader class and those below it that are registered at this moment. Loaders that
    // a module registers later are not covered until this runs again.
    vips_operation_block_set("VipsForeignLoad", TRUE);
    // Each format's loader, and its saver (a module's may be marked
    // untrusted, as every loader of a format it does not read is).
    for (const image_format *f = formats; f->name; f++)
        for (const char *operation : {f->loader, f->saver}) {
            // The type is 0 where libvips has no such operation, for instance while the module it
            // lives in is not loaded; that entry is then passed over. Rows with a null loader or
            // saver take the same way.
            const GType type = operation ? vips_type_find("VipsOperation", operation) : 0;
            // The table holds nicknames such as "pngload_source", while the block is set by class
            // name, hence g_type_name. Only the operation named is opened: the loaders of the same
            // format from a file or a buffer stay blocked unless a row names them.
            if (type) vips_operation_block_set(g_type_name(type), FALSE);
        }
}

// Writes to why only when it returns false. A row without a module needs nothing loaded and
// returns before the lock is taken.
bool load_module(const image_format &f, char *why, size_t size) {
    if (!f.module) return true;
    static std::mutex lock;
    // Held until the return, so that two threads cannot both find the operations absent and both
    // open the module and reset the blocks.
    std::lock_guard<std::mutex> hold(lock);
    // Either operation being registered shows that the module is in, or that libvips has it built
    // in. The heic and avif rows share the heif module, so loading it for one makes the other
    // return here, with the block states left as they are.
    const bool loaded = (f.loader && vips_type_find("VipsOperation", f.loader)) ||
                        (f.saver && vips_type_find("VipsOperation", f.saver));
    if (loaded) return true;
    // libvips' modules lie in its own folder: vips-modules-MAJOR.MINOR
    // beside the library itself, wherever that was loaded from.
    Dl_info library;
    // Asks the dynamic linker which library file holds vips_init, so the folder follows the
    // libvips actually running rather than a configured path.
    if (!dladdr(reinterpret_cast<void *>(vips_init), &library) || !library.dli_fname)
        return std::snprintf(why, size, "libvips' own folder cannot be found"), false;
    char folder[4096];
    std::snprintf(folder, sizeof folder, "%s", library.dli_fname);
    // Cuts the file name off, leaving the folder. A library name without a slash has no folder to
    // keep, and "." is used below.
    char *slash = std::strrchr(folder, '/');
    if (slash) *slash = '\0';
    // Larger than folder by 504 bytes, so that even a folder filling its buffer leaves room for
    // the module directory and file name.
    char path[4600];
    std::snprintf(path, sizeof path, "%s/vips-modules-%d.%d/vips-%s.so", slash ? folder : ".",
                  vips_version(0), vips_version(1), f.module);
    // The handle is not kept and the module is never closed here: the types it registers point to
    // code inside it, so it has to stay loaded. G_MODULE_BIND_LOCAL keeps its symbols from being
    // used to resolve those of other libraries.
    if (!g_module_open(path, GModuleFlags(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL)))
        return std::snprintf(why, size, "libvips' %s module does not load (%s)", f.module,
                             g_module_error()),
               false;
    only_our_loaders(); // the module's loaders among them, blocked with the rest but its own
    return true;
}
