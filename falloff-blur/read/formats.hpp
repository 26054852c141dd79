// The formats falloff-blur knows, one row each: those it reads and writes,
// and those it refuses by name with the way out. Everything the program
// does by format comes from its row: the names and extensions, the magic
// bytes, the loader or the program's own reader, the structure check, the
// saver and its options, and what the format holds. A new format is a row
// here, its walk in check.hpp, and cases in the test.
#pragma once

#include "read/check.hpp"

#include <cstddef>

// How a format's files start: `length` bytes at offset `at`.
struct format_magic {
    const char *bytes;
    unsigned char length, at;
};

// What a format holds, for the output's plan.
enum format_holds : unsigned {
    holds_grey = 1u << 0,         // grey pictures (else they are written as colour)
    holds_colour = 1u << 1,       // colour pictures (else one is refused)
    holds_sixteen = 1u << 2,      // 16-bit samples (else they are scaled to 8 bits)
    holds_alpha = 1u << 3,        // alpha
    leaves_out_alpha = 1u << 4,   // no alpha, and the colour is written without it (else refused)
    holds_cmyk = 1u << 5,         // CMYK
    holds_icc = 1u << 6,          // an ICC profile
    holds_exif = 1u << 7,         // EXIF data
    holds_xmp = 1u << 8,          // XMP
    holds_iptc = 1u << 9,         // IPTC
    holds_resolution = 1u << 10,  // a resolution
    holds_orientation = 1u << 11, // an orientation tag (else the pixels are turned)
    holds_float = 1u << 12,       // float samples (else they are scaled as 0 to 1 and held so)
    holds_pages = 1u << 13,       // several pages or frames, with their delays
};

// The options a saver takes from the plan, and what it needs.
enum saver_takes : unsigned {
    takes_quality = 1u << 0,          // "Q"
    takes_subsampling = 1u << 1,      // "subsample_mode": the source JPEG's
    takes_lossless = 1u << 2,         // "lossless": where the source was not lossy
    takes_compression = 1u << 3,      // "compression": the source TIFF's
    takes_ppm_format = 1u << 4,       // "format": the row's ppm_format; and "strip"
    takes_heif_compression = 1u << 7, // "compression": the row's heif_compression
    takes_interlace = 1u << 8,        // "interlace": where the source of the same format was
    mends_exif_chunks = 1u << 9,      // its saver writes eXIf twice: the second dropped
    mends_exif_header = 1u << 10,     // its saver begins EXIF with "Exif\0\0": begun with TIFF's
    mends_large_xmp = 1u << 11,       // its saver drops an XMP packet over 60000 bytes: carried
    mends_camera_tags = 1u << 12,     // its saver drops Make, Model, ...: added to the file
    gives_jpeg_exif = 1u << 13,       // its EXIF is completed with what EXIF asks of JPEG data
    checks_items = 1u << 14,          // its saver may write a file of no picture: held and checked
    needs_seeking = 1u << 5,          // it seeks back: made in memory for a pipe
    needs_the_whole = 1u << 6,        // it asks for the whole picture at once (memory)
};

struct image_format {
    const char *name;       // -format's word for it, and the code's: "png"
    const char *title;      // as the messages say it: "PNG"
    const char *a_name;     // what a file of it is: "a PNG picture"
    const char *extensions; // names OUTPUT may end in, lower case, space-separated
    format_magic magic[8];  // how its files start; none for a format only written
    const char *module;     // the libvips module its loader and saver are in, or null
    const char *loader;     // libvips' loader of it (its nickname), or null
    bool read_here;         // read by falloff-blur itself (PBM, PGM, PPM)
    bool loads_files;       // its loader takes a file's name, not a stream: a regular file only
    format_walk facts;      // what its header says, read before its loader starts; or null
    format_walk check;      // its structure, walked beside the work; or null
    bool check_first;       // walked whole before its loader sees it (a GIF's frames)
    const char *const *metadata_warnings; // its loader's warnings about metadata alone
    const char *damage_kind;              // what any other warning of its loader is taken for
    const char *saver;                    // libvips' saver of it (its nickname), or null
    int ppm_format;                       // takes_ppm_format: a VipsForeignPpmFormat
    int heif_compression;                 // takes_heif_compression: a VipsForeignHeifCompression
    unsigned takes;                       // saver_takes
    unsigned holds;                       // format_holds
    int most_across;     // the most pixels on a side it holds; 0: no limit of its own
    const char *way_out; // not read: what to do with a file of it
};

// The table, ended by a row whose name is null.
extern const image_format formats[];

// The row of a file that starts with bytes (count of them), read or
// refused; null for none known. A PBM, PGM or PPM is "pnm".
const image_format *sniffed_format(const unsigned char *bytes, size_t count);

// The written format whose name or extension is name, in any case
// ("jpg", "TIF"); null for none.
const image_format *format_named(const char *name);

// Whether f is read, written.
inline bool format_read(const image_format &f) {
    return f.loader || f.read_here;
}
inline bool format_written(const image_format &f) {
    return f.saver != nullptr;
}

// Loads the libvips module f's loader and saver are in, once, from
// libvips' own folder of modules (no other is loaded, and VIPSHOME is not
// followed), and lets its loader run; false, with the reason, where it
// cannot be loaded.
bool load_module(const image_format &f, char *why, size_t size);

// Lets libvips' loaders of the formats read through it run, and no other
// (and the savers of the formats written).
void only_our_loaders();

// Whether message, a warning of f's loader, concerns metadata alone.
bool metadata_warning(const image_format &f, const char *message);

// The formats read, as the messages list them: "JPEG, PNG, ... and PPM".
const char *formats_read();

// The formats written, as -format names them: "png, jpeg, ... or pnm".
const char *formats_written();
