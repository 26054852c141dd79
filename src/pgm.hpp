// The writers' parts below write_plain_pgm and write_raw_pgm: the texts and
// samples of grey levels and the room they take in the output buffer,
// declared for their unit test; and the texts of --help and --version,
// which leave as the image does, through the writers' buffer and
// write_fully, which the end-to-end tests of write errors and injected
// faults reach through the tool itself.
#pragma once

#include <cstddef>
#include <cstdint>

// " %3d" of a grey level: 4 bytes up to 999, 5 up to 9999, 6 up to 65535.
// Eight bytes each, so that any text is copied as one 8-byte block.
struct grey_text {
    char text[7];   // the text, then spaces
    uint8_t length; // its length, 4 to 6
};
static_assert(sizeof(grey_text) == 8, "one text, one 8-byte copy");

// Makes the texts of every level up to maxval (1..65535); made once, kept.
void make_grey_texts(int maxval);

// Writes the texts of count levels (each in 0..65535, their texts made) at
// out and returns their length; fixed says that every level is below 1000,
// so every text has 4 bytes. It may write past that length, but never
// at or beyond out + text_room(count) - 1: that last byte is the room for
// the line feed that ends a row.
size_t put_texts(const int32_t *grey, int count, bool fixed, char *out);

// Writes the binary samples of count levels (each in 0..65535) at out and
// returns their length: one byte a level, or with wide two, the most
// significant first.
size_t put_samples(const int32_t *grey, int count, bool wide, char *out);

// The bytes the output buffer must have free for the texts of count cells
// and a row's line feed, whatever the maximum grey value; the samples of
// count cells take no more.
constexpr size_t text_room(int count) {
    return size_t(count) * sizeof(grey_text) + 1;
}

// Writes count NUL-terminated texts to standard output, one after the
// other, through the writers' buffer and write_fully (support.hpp): in one
// write(2) where they fit in it. Returns as write_fully does.
bool write_texts(const char *const *texts, int count);
