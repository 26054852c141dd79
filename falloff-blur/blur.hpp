// falloff-blur's chief header: what the command line asks for, the kernel
// read back from falloff's PGM, the picture and what it was, the output's
// plan, and the steps between them. The entry (entry.cpp) runs them in
// this order: read_command_line, open_target, open_kernel, open_picture,
// plan_output, read_kernel, blurred_image, save_output, finish_target.
#pragma once

#include "bytes.hpp"
#include "pnm.hpp"

#include <cstdint>

#include <vips/vips.h>

// The whole run: returns 0 once OUTPUT is written; every failure ends the
// run where it is found.
int blur_main(int argc, char **argv);

// What the command line asks for.
struct blur_request {
    const char *kernel; // KERNEL: a path, or "-" for standard input
    const char *input;  // INPUT: a path, or "-" for standard input (not both "-")
    const char *output; // OUTPUT: a path, or "-" for standard output
    const char *format; // -format NAME as given; null without it
    int quality;        // -quality N, 1 to 100; 0 without it
};

// Reads the command line; answers --help and --version (status 0) and
// refuses misuse with the usage report (status 2) itself. Returns only a
// request to run: options before the operands, "--" ending them.
blur_request read_command_line(int argc, char **argv);

// The formats read and written. A PNM is a PBM, PGM or PPM as it comes.
enum image_format {
    format_none,
    format_png,
    format_jpeg,
    format_tiff,
    format_webp,
    format_gif,
    format_pgm,
    format_ppm,
    format_pnm,
};

// The name of a format as the messages and -format give it ("png", ...).
const char *format_name(image_format format);

// The output's format: -format NAME (any case, "jpg" and "tif" too), else
// OUTPUT's extension, else PNG for "-". Fails for a name or an extension
// that names none.
image_format output_format(const blur_request &request);

// Where the output goes, as open_target found it.
struct output_target {
    const char *subject;   // OUTPUT as the user wrote it, or "standard output"
    int fd;                // where the bytes go: the temporary file, or the target itself
    bool replace;          // written to a temporary file that finish_target renames
    char final_path[4096]; // replace: the file it becomes (a symbolic link resolved)
    char temporary[4096];  // replace: the temporary file beside it
    bool existed;          // replace: a file was there, whose mode and owner it takes
    unsigned mode;         // existed: its permission bits, without setuid, setgid, sticky
    unsigned owner, group; // existed: its owner and group, kept when run as root
    bool seekable;         // fd can seek and read back (a regular file)
};

// Opens OUTPUT for writing before any work is done, so that a target the
// user may not write, a dangling or looping link, or a folder where no file
// can be made is refused at once, naming OUTPUT. A regular file (or one
// that does not exist) gets a temporary file beside it, removed on any
// failure and on SIGINT, SIGTERM and SIGHUP; standard output, a device or a
// FIFO is written in place.
output_target open_target(const char *output);

// Renames the temporary file onto the target once the output is whole,
// with the old file's permission bits (and owner and group, as root), or
// the umask's default for a new file. Fails, naming OUTPUT, where that
// cannot be done; for a target written in place, checks its close.
void finish_target(output_target *target);

// A kernel file whose header has been read: falloff's PGM, plain (P2) or
// binary (P5), at any maximum grey value.
struct kernel_file {
    const char *subject; // KERNEL as the user wrote it, or "standard input"
    byte_source source;
    pnm_reader reader; // its header read; its levels next
};

// Opens KERNEL and reads its header; fails with a line that says what a
// kernel is and where one comes from where it is no PGM.
void open_kernel(kernel_file *file, const char *path);

// The kernel read back: a level g is g - maxval / 2 (the zero level,
// integer division), the whole normalised to sum 1, each output pixel the
// sum of cells[i][j] * picture[y + origin_y - i][x + origin_x - j], the
// picture's edges extended.
struct blur_kernel {
    int32_t columns;  // cells across, at least 1
    int32_t rows;     // cells down, at least 1
    int32_t origin_x; // the column of the cell on the output pixel
    int32_t origin_y; // its row: (rows - 1) / 2 of the file's rows, less those folded
    float *cells;     // columns * rows values, row-major; release with std::free
};

// Reads the kernel's levels, every one checked, and folds the rows and
// columns that lie wholly beyond a width x height picture's edge onto the
// last that reaches it: such cells only ever read the edge, so the kernel
// never needs more than 2 * width - 1 by 2 * height - 1 cells. Fails,
// naming KERNEL, for any fault of the file, and for a kernel that reads
// back as zero.
blur_kernel read_kernel(kernel_file *file, int width, int height);

// The picture, opened and checked: its samples come lazily, top to bottom.
struct picture {
    const char *subject; // INPUT as the user wrote it, or "standard input"
    image_format format; // what it is (format_pnm for any PBM, PGM or PPM)
    VipsImage *image;    // its samples: 8 or 16 bits, 1 to 4 bands; one reference
    int bands;           // samples a pixel
    bool alpha;          // the last band is alpha
    bool cmyk;           // the colour bands are cyan, magenta, yellow and black
    bool sixteen;        // 16 bits a sample, else 8
    int orientation;     // its EXIF orientation, 1 to 8 (1: as stored)
    int quality;         // a JPEG's quality, estimated from its tables; 0 otherwise
    bool subsampled;     // a JPEG's chroma is 4:2:0
    bool lossy;          // a JPEG, or a lossy WebP
    int compression;     // a TIFF's compression as libvips writes it; -1 otherwise
};

// Opens INPUT: JPEG, PNG, TIFF, WebP and GIF through libvips' own loaders,
// PBM, PGM and PPM by this program; every other format is refused, naming
// it. Refused too: more than one page or frame, more than four bands,
// samples that are not 8 or 16 bits, more than picture_pixel_limit pixels
// (from its header). The check of its structure starts here, beside the
// work, and check_picture gives its verdict.
picture open_picture(const char *path);

// The most pixels a picture may have: 2^30.
constexpr uint64_t picture_pixel_limit = uint64_t(1) << 30;

// Notes that the picture's samples could not be read, for the reason
// given, or for the one its check found, which says more.
void picture_unreadable(const picture &p, const char *reason);

// Waits for the check of the picture's structure alone: false, with the
// failure noted, where it found the file cut short or damaged.
bool picture_structure_sound(const picture &p);

// Waits for the check of the picture's structure (every byte of it) and
// looks for any complaint its loader made, even one it went on after:
// false, with the failure noted, where either found a fault.
bool check_picture(const picture &p);

// How the output is made from the picture.
struct output_plan {
    image_format format; // what is written
    int bands;           // samples an output pixel
    int source_band[4];  // for each output band, the blurred band it takes
    bool alpha;          // the last output band is alpha
    bool sixteen;        // 16 bits a sample, else 8 (16-bit samples scaled by 255 / 65535)
    bool turn;           // turn the pixels as the orientation says (the format holds none)
    int quality;         // JPEG and lossy WebP: -quality, the source's, or 92
    bool subsample;      // JPEG: 4:2:0 chroma, else 4:4:4
    bool lossless;       // WebP: lossless
    int compression;     // TIFF: a VipsForeignTiffCompression
};

// What format can take of p: fails, naming OUTPUT, where it takes none.
output_plan plan_output(const picture &p, image_format format, const blur_request &request,
                        const char *subject);

// The blurred picture as plan says, made as a saver asks for its rows: in
// bands of rows on every core, the picture read ahead on a thread of its
// own. Colour under alpha is weighted by it. A failure is noted, naming
// the picture or saying what was being done.
VipsImage *blurred_image(const picture &p, const blur_kernel &kernel, const output_plan &plan);

// Stops the blur's threads once the saver is done with its image.
void stop_blur();

// Writes image to target as plan says, with the picture's metadata (the
// EXIF thumbnail dropped), every write checked, and the last bytes held
// back until the picture's check has passed. Fails, naming the file the
// failure concerns.
void save_output(VipsImage *image, const picture &p, const output_plan &plan,
                 output_target *target);
