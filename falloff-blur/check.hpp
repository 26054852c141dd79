// Each picture format's own structure, walked byte by byte where libvips'
// loaders do not look: a file cut short anywhere, or damaged, is found
// here even where its loader would have decoded it without a word. And
// what a saver of the same format keeps of it, from its header.
#pragma once

#include "blur.hpp"
#include "bytes.hpp"

#include <cstddef>

// What a saver of the source's own format keeps: read from the header.
struct source_facts {
    int quality;     // JPEG: its quality as its tables show it, 1 to 100; else 0
    bool subsampled; // JPEG: chroma at 4:2:0
    bool lossy;      // a JPEG, or a WebP of lossy frames
    int compression; // TIFF: its VipsForeignTiffCompression where libvips writes it, else -1
};

// A reason, "cut short: ..." or "damaged: ...", written by a check.
struct check_reason {
    char text[256];
};

// The facts of a JPEG, TIFF or WebP from its header (for the others,
// none): false, with the reason, where the header itself is cut short or
// damaged.
bool read_source_facts(const byte_source &source, image_format format, source_facts *facts,
                       check_reason *why);

// Walks every byte of a PNG (its chunks, their CRCs, its image data
// inflated to the end and its Adler-32, its IEND, no animation), a JPEG
// (its segments and scans up to the end-of-image marker), a GIF (its
// blocks up to the trailer), a TIFF (its directory and every strip or
// tile within the file) or a WebP (its chunks within the file's RIFF
// size): false, with the reason, for a file cut short or damaged.
bool check_structure(const byte_source &source, image_format format, check_reason *why);

// Each format's own walk, for check_structure and read_source_facts.
bool check_png(const byte_source &source, check_reason *why);
bool check_jpeg(const byte_source &source, source_facts *facts, bool header_only,
                check_reason *why);
bool check_gif(const byte_source &source, check_reason *why);
bool check_tiff(const byte_source &source, source_facts *facts, check_reason *why);
bool check_webp(const byte_source &source, source_facts *facts, check_reason *why);

// Writes a reason; returns false.
bool reason(check_reason *why, const char *format, ...) __attribute__((format(printf, 2, 3)));
