// The bytes of an input file: read where they lie, held in memory, or
// taken in order from a pipe; and a reader that takes them in order.
#pragma once

#include <cstddef>
#include <cstdint>

// An input file opened for reading. A regular file is read by offset where
// it lies. Anything else (standard input, a pipe, a device) is read in
// order as it comes; hold_bytes then reads the rest of it into memory, so
// that it can be read again (by a loader and by a check) like a file.
struct byte_source {
    const char *subject;    // the file as the user wrote it, "standard input" for "-"
    int fd;                 // the open file
    bool owns_fd;           // opened here (not standard input): closed by close_bytes
    bool owns_memory;       // memory read here: freed by close_bytes
    bool regular;           // read by offset; size is its size
    unsigned char *memory;  // held in memory: all of it; null otherwise
    uint64_t size;          // regular or held: how many bytes it has; else those read so far
    unsigned char head[64]; // the first bytes, read at the start
    size_t head_length;     // how many there are (fewer only for a shorter file)
};

struct failure;

// Opens path ("-": standard input) as subject names it, and reads its first
// bytes into *source; false, with the failure noted in f naming subject,
// where it cannot be opened or read, or is a directory.
bool open_bytes(byte_source *source, const char *path, const char *subject, failure *f);

// Reads the rest of a source that is not a regular file into memory; false,
// noted in f, where it cannot.
bool hold_bytes(byte_source *source, failure *f);

// A source of bytes already in memory (for the fuzzers): not owned.
byte_source bytes_in_memory(const unsigned char *bytes, size_t count, const char *subject);

// Closes the file and frees what hold_bytes read.
void close_bytes(byte_source *source);

// Copies up to count bytes at offset into out: fewer only at the end of
// the file. Returns how many, or -1 with errno set on a read error. A
// source neither regular nor held gives only its first bytes.
long read_at(const byte_source &source, uint64_t offset, void *out, size_t count);

// Bytes in order from a byte_source, through a buffer of its own; from a
// source neither regular nor held, straight from its descriptor.
struct byte_stream {
    const byte_source *source;
    uint64_t next; // the offset of the byte after the buffer
    unsigned char buffer[65536];
    size_t length; // bytes in the buffer
    size_t at;     // the next of them to take
    int error;     // errno of a read that failed; 0 until one does
};

// Starts a stream at offset (0 for a source neither regular nor held).
void start_stream(byte_stream *stream, const byte_source *source, uint64_t offset);

// Refills an empty buffer; false at the end or on a read error (see error).
bool refill(byte_stream *stream);

// The next byte, or -1 at the end of the file or on a read error.
inline int next_byte(byte_stream *stream) {
    if (stream->at == stream->length && !refill(stream)) return -1;
    return stream->buffer[stream->at++];
}

// The offset of the next byte next_byte gives.
inline uint64_t stream_offset(const byte_stream *stream) {
    return stream->next - stream->length + stream->at;
}
