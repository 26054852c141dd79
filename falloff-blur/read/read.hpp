// read/: what falloff-blur reads. A file's bytes (bytes.hpp); the formats
// it knows (formats.hpp); each format's structure walked (check.hpp); PBM,
// PGM and PPM read by the numbers (pnm.hpp); and here the picture, opened
// through its loader and judged, and the kernel, read back from falloff's
// PGM and folded to a picture's reach.
#pragma once

#include "read/bytes.hpp"
#include "read/check.hpp"
#include "read/formats.hpp"
#include "read/pnm.hpp"
#include "run/run.hpp"

#include <cstdint>
#include <mutex>

#include <pthread.h>
#include <vips/vips.h>

// The most pixels a picture may have: 2^30.
constexpr uint64_t picture_pixel_limit = uint64_t(1) << 30;

struct pnm_picture;

// What a sample is: 8 or 16 bits unsigned, or a 32-bit float (values of
// 0 to 1 the range of an integer's, any value kept).
enum sample_kind { eight_bits, sixteen_bits, floats };

// A picture, opened and checked: its samples come lazily, top to bottom.
// Made in place by open_picture (it holds locks); ended by close_picture.
struct picture {
    const char *subject;        // INPUT as the user wrote it, or "standard input"
    failure *failed;            // where its failures are noted
    const image_format *format; // what it is
    byte_source source;         // its bytes, read again by its check
    source_facts facts;         // what its header says
    VipsImage *image;           // its samples: 8 or 16 bits or float, 1 to 4 bands; one reference
    int bands;                  // samples a pixel
    bool alpha;                 // the last band is alpha
    bool cmyk;                  // the colour bands are cyan, magenta, yellow and black
    sample_kind samples;        // what its samples are
    int pages;                  // its pages (or frames), one above the next,
    int page_height;            // each of page_height rows
    int orientation;            // its EXIF orientation, 1 to 8 (1: as stored)
    library_complaints complaints; // what its loader's libraries logged
    pnm_picture *pnm;              // read here (PBM, PGM, PPM): the reader
    // The check of its structure, on a thread of its own.
    std::mutex check_lock;
    pthread_t checker;
    bool check_started, check_joined, sound;
    check_reason why;
};

// Opens INPUT into *p: the formats of the table through libvips' own
// loaders, PBM, PGM and PPM by this program; every other format is refused,
// naming it and the way out. Every page (or frame) of it, each of the same
// size, or page `page` alone (from 1; 0: every one). Refused too: more than
// four bands, samples that are not 8 or 16 bits or float, more than
// pixel_limit pixels in all (from its header). The check of its structure
// starts beside the work (or, for a GIF, runs whole first). False, noted
// in f.
bool open_picture(picture *p, const char *path, int page, uint64_t pixel_limit, failure *f);

// Notes that the picture's samples could not be read, for the reason
// given, or for the one its check found, which says more. Returns false.
bool picture_unreadable(picture *p, const char *why);

// Waits for the check of the picture's structure (every byte of it) and
// judges what its loader's libraries logged, even where they went on: a
// warning about metadata alone is passed over, any other is damage. False,
// with the failure noted, where either found a fault.
bool picture_sound(picture *p);

// Waits for the check, and lets go of the picture's image and bytes.
void close_picture(picture *p);

// A kernel file read whole: falloff's PGM, plain (P2) or binary (P5), at
// any maximum grey value; its levels held, 16 bits each.
struct kernel_levels {
    const char *subject; // KERNEL as the user wrote it, or "standard input"
    int64_t columns, rows;
    uint32_t maxval;
    uint16_t *levels; // columns * rows of them, row-major
};

// Reads a kernel whole from source into *k (subject: what k names it),
// every level checked. False, with the reason in why and nothing left
// allocated, for any fault of the file (with a reason that says what a
// kernel is where it is no PGM), and for one whose levels read back as
// zero. Ends no run: the fuzzers call it in-process.
bool read_kernel_levels(const byte_source &source, const char *subject, kernel_levels *k,
                        check_reason *why);

// Reads KERNEL whole, as read_kernel_levels does; fails, naming it, where
// it cannot be opened or read_kernel_levels finds a fault.
kernel_levels read_kernel(const char *path);

// Where standard error is a terminal, one line when most of k's cells read
// back as the zero level, as those of a large kernel made at falloff's
// default maximum grey value do: the blur reaches less far than the kernel
// is wide, and -maxval 65535 keeps them. The kernel is blurred with as it
// is; elsewhere (a script, a log) nothing is said.
void advise_on_kernel(const kernel_levels &k);

// What lies beyond a picture's edges, for the blur: its edge pixels again
// (extend), the picture reflected about them (mirror: ...cba|abc...), or
// the picture again beside itself (wrap).
enum edge_rule { edge_extend, edge_mirror, edge_wrap };

// The kernel as a picture is blurred with: a level g is g - maxval / 2 (the
// zero level, integer division), the whole normalised to sum 1, each output
// pixel the sum of cells[i][j] * picture[y + origin_y - i][x + origin_x - j],
// the picture's edges extended.
struct blur_kernel {
    int32_t columns;  // cells across, at least 1
    int32_t rows;     // cells down, at least 1
    int32_t origin_x; // the column of the cell on the output pixel
    int32_t origin_y; // its row: (rows - 1) / 2 of the file's rows, less those folded
    float *cells;     // columns * rows values, row-major; release with std::free
};

// The kernel for a width x height picture (a page) under edge: the cells
// that only ever read what another reads folded onto it, so that it never
// needs more than the picture's reach. Under extend, the rows and columns
// wholly beyond its edge onto the last that reaches it (at most 2 * width -
// 1 by 2 * height - 1 cells); under wrap, offsets a width apart onto one (at
// most width by height); under mirror, offsets 2 * width apart (at most
// 2 * width by 2 * height). False, noted in f naming subject, where memory
// runs out.
bool fold_kernel(const kernel_levels &k, int width, int height, edge_rule edge, blur_kernel *out,
                 const char *subject, failure *f);
