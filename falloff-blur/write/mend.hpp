// Where libvips 8.14's savers write a file that is not valid to the letter
// of its format, or leave out what it could hold, the output is mended on
// its way out: a PNG's second eXIf chunk (after IDAT) dropped; a WebP's EXIF
// chunk begun with its TIFF header, not "Exif\0\0"; an XMP packet too large
// for libvips' JPEG writer carried in APP1 segments of its own (as Extended
// XMP beyond one segment's room); a TIFF's camera tags (Make, Model, ...)
// added to its first directory. A HEIF or AVIF is checked for its picture:
// libvips 8.14's saver writes a file of none, and reports success, where
// libheif's encoder refused the picture.
#pragma once

#include <cstddef>
#include <cstdint>

// What a mender does, and where it has got to in the saver's bytes.
struct mender {
    unsigned mends; // the format's mends_* (formats.hpp)
    // PNG: the chunk being passed or dropped
    uint64_t skip_signature; // bytes of the signature yet to pass
    unsigned char head[8];   // the chunk header being read
    size_t head_used;
    uint64_t left;  // bytes of the chunk (and its CRC) yet to go
    bool dropping;  // those bytes are dropped
    bool exif_kept; // an eXIf chunk has gone out
    // JPEG: its segments before the first that is not APPn, held, and the
    // XMP to put after them
    unsigned char *held;
    size_t held_used, held_room;
    bool header_done;
    const unsigned char *xmp; // the packet, or null for none
    size_t xmp_length;
    // WebP, HEIF: the whole file, held
    bool whole;
    bool no_picture; // HEIF: the file held no picture, and nothing went out
};

// Where mended bytes go: false where they could not be written.
using mended_bytes = bool (*)(void *to, const unsigned char *bytes, size_t count);

// Starts a mender for a saver of the given mends; xmp: a JPEG's packet to
// carry (not owned; it must outlive the mender), or null.
void start_mender(mender *m, unsigned mends, const unsigned char *xmp, size_t xmp_length);

// Takes count bytes of the saver's output, in order; gives what is to be
// written to out. False where out fails, or memory runs out.
bool mend(mender *m, const unsigned char *bytes, size_t count, mended_bytes out, void *to);

// The saver is done: whatever is held goes out, mended. False where out
// fails, or (no_picture set) where a HEIF holds no picture.
bool mend_end(mender *m, mended_bytes out, void *to);

// Frees what the mender holds.
void end_mender(mender *m);

// Adds to a TIFF's first directory the ASCII tags given (tag, value; an
// empty value none) that it does not hold: the directory written anew at
// the file's end with them, and the header pointed at it. The file is
// descriptor fd (read and written where it is) or, where fd < 0, the block
// *bytes of *length bytes (reallocated). False where it cannot be read or
// written.
bool add_tiff_tags(int fd, unsigned char **bytes, size_t *length, const unsigned *tags,
                   const char *const *values, int count);
