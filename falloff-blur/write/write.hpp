// write/: what falloff-blur writes. The output's format and what it can
// take of the picture (the plan); the saver, with the picture's metadata;
// and the target: a regular file replaced whole through a temporary file
// beside it, keeping its modes, owner, access control list and extended
// attributes; a stream or a device written in place; every write checked.
#pragma once

#include "blur/blur.hpp"
#include "read/read.hpp"

#include <vips/vips.h>

// The descriptor of this process that path names, following its symbolic
// links, where it is one (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N, /proc/thread-self/fd/N, /proc/PID/fd/N); else -1.
int stream_behind(const char *path);

// The output's format: -format NAME (any case, "jpg" and "tif" too), else
// OUTPUT's extension, else PNG for "-", a stream named as one, and a
// device or FIFO named without one. Null, noted in f, for a name or an extension that names none.
const image_format *output_format(const char *format_option, const char *output, failure *f);

// Loads the libvips module format's saver is in, where it is in one:
// false, noted in f naming subject, where it cannot be loaded.
bool saver_ready(const image_format &format, const char *subject, failure *f);

// How the output is made from the picture.
struct output_plan {
    const image_format *format; // what is written
    blurred_samples samples;    // its pixels' samples
    bool alpha;                 // the last output band is alpha
    bool turn;                  // turn the pixels as the orientation says (the format holds none,
                                // or -strip drops it)
    bool strip;                 // -strip: no EXIF, XMP or IPTC, the colour profile kept
    int quality;                // JPEG and lossy WebP: -quality, the source's, or 92
    bool subsample;             // JPEG: 4:2:0 chroma, else 4:4:4
    bool lossless;              // WebP: lossless
    int compression;            // TIFF: a VipsForeignTiffCompression
    bool interlace;             // JPEG: progressive; PNG: interlaced (as the source was)
    const char (*camera)[256];  // the picture's camera tags (see camera_tags), "" for none
    bool unitless;              // a TIFF of no resolution, or one of no unit
    bool resolution_of_exif;    // the source's format holds none: its EXIF's is the picture's
};

// What the command line asks of the output.
struct output_wishes {
    int quality;        // -quality, 1 to 100; 0: none
    bool strip;         // -strip
    bool background;    // -background given
    uint16_t colour[3]; // its colour, 16-bit levels
};

// What format can take of p, as wishes asks: false, noted in f naming
// subject (the output), where it takes none.
bool plan_output(const picture &p, const image_format &format, const output_wishes &wishes,
                 const char *subject, output_plan *plan, failure *f);

// Where the output goes, as open_target found it.
struct output_target {
    const char *subject;   // OUTPUT as the user wrote it, or "standard output"
    int fd;                // where the bytes go: the temporary file, or the target itself
    bool replace;          // written to a temporary file that finish_target renames
    char final_path[4096]; // replace: the file it becomes (a symbolic link resolved)
    char temporary[4096];  // replace: the temporary file beside it
    int slot;              // replace: its record in the_run (for a signal to remove)
    bool existed;          // replace: a file was there, whose modes and owner it takes
    unsigned mode;         // existed: its permission bits, without setuid, setgid, sticky
    unsigned owner, group; // existed: its owner and group
    bool seekable;         // fd can seek and read back (a temporary file)
};

// Opens OUTPUT for writing before any work is done, so that a target the
// user may not write, a dangling or looping link, or a folder where no file
// can be made is refused at once, naming OUTPUT. A regular file (or one
// that does not exist) gets a temporary file beside it, removed on any
// failure and on SIGINT, SIGTERM and SIGHUP; "-", /dev/stdout, /dev/fd/N
// and /proc/self/fd/N are the streams they name, written in place, as are
// a device, a FIFO or a socket. False, noted in f.
bool open_target(output_target *t, const char *output, failure *f);

// Writes image to target as plan says, with the picture's metadata (the
// EXIF thumbnail dropped), every write checked, and the last bytes held
// back until the picture has been judged sound. False, noted in f naming
// the file the failure concerns.
bool save_output(VipsImage *image, picture *p, const output_plan &plan, output_target *target,
                 failure *f);

// Puts the whole output in place: the temporary file given the old file's
// permission bits (and, as root, its owner and group), its access control
// list and extended attributes, synced to the disc, renamed onto the
// target, and the folder synced; under the_run.outputs, so that a stopping
// signal finds the target either replaced or untouched. last: the run's
// last output, after which a stopping signal changes nothing. For a target
// written in place, checks its close. False, noted in f naming OUTPUT.
bool finish_target(output_target *t, bool last, failure *f);

// Removes the temporary file of a target that will not be finished.
void abandon_target(output_target *t);

// The reason of a failed write_fully (support.hpp): errno's text, or "no
// bytes written".
const char *write_failure();
