// Each picture format's own structure, walked byte by byte where libvips'
// loaders do not look: a file cut short anywhere, or damaged, is found
// here even where its loader would have decoded it without a word. And
// what a saver of the same format keeps of it, from its header. Each walk
// keeps its state to itself: any number may run at once.
#pragma once

#include "read/bytes.hpp"

#include <cstddef>
#include <cstdint>

// The TIFF (and EXIF) tags of who made a picture and with what, which a
// blurred picture keeps: Make, Model, Software, DateTime, Artist and
// Copyright.
constexpr int camera_tag_count = 6;
constexpr unsigned camera_tags[camera_tag_count] = {271, 272, 305, 306, 315, 33432};

// What the header says, for the blur and for a saver of the same format.
struct source_facts {
    int quality;      // JPEG: its quality as its tables show it, 1 to 100; else 0
    bool subsampled;  // JPEG: chroma at 4:2:0
    bool progressive; // JPEG: progressive (its scans refine the whole picture in turn)
    bool interlaced;  // PNG: interlaced (Adam7)
    char camera[camera_tag_count][256]; // TIFF: each of camera_tags' values, "" for none
    bool unitless;          // TIFF: no resolution, or one of no unit (ResolutionUnit 1): a ratio
    bool lossy;             // a JPEG, or a WebP of lossy frames
    int compression;        // TIFF: its VipsForeignTiffCompression where libvips writes it, else -1
    uint32_t canvas_width;  // GIF: the screen and every frame within it
    uint32_t canvas_height; //
};

// A reason, "cut short: ..." or "damaged: ...", written by a walk.
struct check_reason {
    char text[512];
};

// A walk of one format: false, with the reason, for a file cut short or
// damaged. The facts it finds go into facts.
using format_walk = bool (*)(const byte_source &source, source_facts *facts, check_reason *why);

// From the header alone: a JPEG's quantisation tables and sampling, and
// whether it is progressive; a TIFF's compression and camera tags; whether
// a WebP is lossy; whether a PNG is interlaced.
bool jpeg_facts(const byte_source &source, source_facts *facts, check_reason *why);
bool tiff_facts(const byte_source &source, source_facts *facts, check_reason *why);
bool webp_facts(const byte_source &source, source_facts *facts, check_reason *why);
bool png_facts(const byte_source &source, source_facts *facts, check_reason *why);

// Every byte: a PNG's chunks, their CRCs, its image data inflated to its
// end and its Adler-32, its IEND, no animation; a JPEG's segments and scans
// up to its end-of-image marker, and every scan decoded by libjpeg with
// each of its warnings taken for damage; a GIF's blocks up to its trailer,
// each frame within the screen and coding every pixel it covers; a TIFF's
// directory, every count within the file and every strip or tile; a WebP's
// chunks within its RIFF size.
bool check_png(const byte_source &source, source_facts *facts, check_reason *why);
bool check_jpeg(const byte_source &source, source_facts *facts, check_reason *why);
bool check_gif(const byte_source &source, source_facts *facts, check_reason *why);
bool check_tiff(const byte_source &source, source_facts *facts, check_reason *why);
bool check_webp(const byte_source &source, source_facts *facts, check_reason *why);

// The boxes of a HEIF or AVIF file (each within the file, its ftyp first,
// its meta box, every extent of its item locations within the file) and
// of a JPEG XL container (each within the file, a codestream among them).
bool check_heif(const byte_source &source, source_facts *facts, check_reason *why);
bool check_jxl(const byte_source &source, source_facts *facts, check_reason *why);

// Writes a reason; returns false.
bool reason(check_reason *why, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The parts the walks share: bytes taken in order, numbers of either order.
bool take(byte_stream *s, void *out, size_t count);
uint32_t big_endian(const unsigned char *b);
uint32_t little_endian(const unsigned char *b);

// "cut short: it ends before BEFORE", or the stream's read error.
bool cut_short(const byte_stream *s, check_reason *why, const char *before);

// A byte_stream of its own for a walk (64 KiB: not on a thread's stack);
// null where memory runs out. Free with std::free.
byte_stream *new_stream(const byte_source &source, uint64_t offset);
