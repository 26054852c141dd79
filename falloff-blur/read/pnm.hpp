// The Portable Anymap formats read strictly: the bilevel PBM (P1, P4), the
// greyscale PGM (P2, P5) and the colour PPM (P3, P6), plain (text) or
// binary. One set of rules for the kernel and for a picture: every number
// in decimal digits, none beyond 32 bits and no level above the maximum
// grey value; a plain file's last level ended by white space and followed
// by nothing else; a binary one exactly as long as its header says.
#pragma once

#include "read/bytes.hpp"

#include <cstddef>
#include <cstdint>

// What a header says.
struct pnm_header {
    char kind;        // the digit after "P": '1' to '6'
    uint32_t columns; // at least 1, at most INT32_MAX
    uint32_t rows;    // at least 1, at most INT32_MAX
    uint32_t maxval;  // the maximum grey value, 1 to 65535; 1 for a PBM
    int channels;     // samples a pixel: 3 for a PPM, else 1
};

// A file being read: its header, then its samples in order.
struct pnm_reader {
    byte_stream stream;
    pnm_header header;
    uint64_t taken;     // samples read so far
    unsigned char bits; // P4: the byte whose bits are being read
    bool ran_out;       // a plain file: its last number ran into the end of the file
    char why[256];      // the reason of the last failure
};

// Whether bytes start as a PNM file does: "P" and a digit 1 to 6.
bool looks_like_pnm(const unsigned char *bytes, size_t count);

// What a file of kind ('1' to '6') is: "a PBM image", "a PGM image" or
// "a PPM image".
const char *pnm_kind_name(char kind);

// Reads the header from the start of source. False, with the reason in
// reader->why, for a file that is no PNM (its magic), a header cut short
// or holding anything but decimal numbers in range, or 0 columns or rows.
bool read_pnm_header(pnm_reader *reader, const byte_source *source);

// Reads the next count samples into out, each in 0..maxval (a PBM's 1 is
// black). False, with the reason in reader->why, for a level above the
// maximum, a number beyond 32 bits, anything that is not a number, or a
// file cut short.
bool read_pnm_samples(pnm_reader *reader, uint32_t *out, size_t count);

// After the last sample: false, with the reason, where anything but white
// space follows in a plain file, or anything at all in a binary one, or
// the last level of a plain file is not ended by white space.
bool read_pnm_end(pnm_reader *reader);
