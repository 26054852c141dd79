// Input files: a regular file read where it lies, anything else read in
// order, or held in memory once it must be read twice.
#include "read/bytes.hpp"
#include "run/run.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// read(2) of up to count bytes, an interrupted call tried again.
long read_some(int fd, void *out, size_t count) {
    for (;;) {
        const ssize_t n = read(fd, out, count);
        // A short count is passed on as it is, and 0 means the end, so callers that need more must
        // loop.
        if (n >= 0 || errno != EINTR) return long(n);
    }
}

} // namespace

bool open_bytes(byte_source *source, const char *path, const char *subject, failure *f) {
    *source = {};
    source->subject = subject;
    // Descriptor 0 stands for "-"; with owns_fd false, close_bytes leaves standard input open.
    source->fd = 0;
    source->owns_fd = false;
    if (std::strcmp(path, "-") == 0 && the_run.closed_at_start[0])
        return note(f, subject, "%s", std::strerror(EBADF));
    if (std::strcmp(path, "-") != 0) {
        do
            source->fd = open(path, O_RDONLY | O_CLOEXEC);
        while (source->fd < 0 && errno == EINTR);
        if (source->fd < 0) return note(f, subject, "%s", std::strerror(errno));
        // Set as soon as the open succeeds, so that close_bytes can still release the descriptor
        // if a step below fails.
        source->owns_fd = true;
    }
    struct stat about;
    if (fstat(source->fd, &about) != 0) return note(f, subject, "%s", std::strerror(errno));
    if (S_ISDIR(about.st_mode)) return note(f, subject, "%s", std::strerror(EISDIR));
    // Standard input is read in order even from a regular file: where it
    // starts is where the shell left it.
    source->regular = S_ISREG(about.st_mode) && source->fd != 0;
    if (source->regular) {
        source->size = uint64_t(about.st_size);
        // This needs regular and size already set, since read_at picks its path and its limit from
        // them.
        const long n = read_at(*source, 0, source->head, sizeof source->head);
        if (n < 0) return note(f, subject, "%s", std::strerror(errno));
        source->head_length = size_t(n);
        return true;
    }
    // A pipe may hand over a few bytes at a time, so one read is not enough: the loop ends only
    // with a full head or at the end of the input.
    while (source->head_length < sizeof source->head) {
        const long n = read_some(source->fd, source->head + source->head_length,
                                 sizeof source->head - source->head_length);
        if (n < 0) return note(f, subject, "%s", std::strerror(errno));
        if (n == 0) break;
        source->head_length += size_t(n);
    }
    source->size = source->head_length;
    return true;
}

bool hold_bytes(byte_source *source, failure *f) {
    // Nothing to do for a file read by offset, nor on a second call once the bytes are held.
    if (source->regular || source->memory) return true;
    size_t room = 1 << 20, used = source->head_length;
    unsigned char *bytes = static_cast<unsigned char *>(std::malloc(room));
    if (!bytes) return note(f, source->subject, "not enough memory to read it");
    // The head has already been taken from the descriptor and cannot be read there again, so it
    // goes in first and reading carries on after it.
    std::memcpy(bytes, source->head, used);
    for (;;) {
        if (used == room) {
            unsigned char *more = static_cast<unsigned char *>(std::realloc(bytes, room * 2));
            if (!more) {
                // A failed realloc leaves the old block allocated, so it is freed here. The size
                // reported is the doubled one: with room at 1 MiB, room >> 19 gives 2.
                std::free(bytes);
                return note(f, source->subject, "not enough memory to read it (%zu MiB)",
                            room >> 19);
            }
            bytes = more;
            room *= 2;
        }
        const long n = read_some(source->fd, bytes + used, room - used);
        if (n < 0) {
            std::free(bytes);
            return note(f, source->subject, "%s", std::strerror(errno));
        }
        if (n == 0) break;
        used += size_t(n);
    }
    // The source changes only once everything is read; from here read_at and refill take their
    // bytes from memory instead of the descriptor.
    source->memory = bytes;
    source->owns_memory = true;
    source->size = used;
    return true;
}

byte_source bytes_in_memory(const unsigned char *bytes, size_t count, const char *subject) {
    byte_source source = {};
    source.subject = subject;
    source.fd = -1;
    // The const is cast away only to fit the field: owns_memory stays false, so close_bytes does
    // not free the caller's bytes, which must outlive the source.
    source.memory = const_cast<unsigned char *>(bytes);
    source.size = count;
    source.head_length = count < sizeof source.head ? count : sizeof source.head;
    std::memcpy(source.head, bytes, source.head_length);
    return source;
}

void close_bytes(byte_source *source) {
    if (source->owns_fd && source->fd >= 0) close(source->fd);
    if (source->owns_memory) std::free(source->memory);
    // Clearing the descriptor, the flags and the pointer makes a second call harmless.
    source->fd = -1;
    source->owns_fd = source->owns_memory = false;
    source->memory = nullptr;
}

long read_at(const byte_source &source, uint64_t offset, void *out, size_t count) {
    const uint64_t size = source.regular || source.memory ? source.size : source.head_length;
    if (offset >= size) return 0;
    // Subtracting cannot wrap, as offset is below size here, whereas offset + count might. With
    // size 100, offset 90 and count 64, count becomes 10.
    if (count > size - offset) count = size_t(size - offset);
    if (source.memory || !source.regular) {
        std::memcpy(out, (source.memory ? source.memory : source.head) + offset, count);
        return long(count);
    }
    size_t done = 0;
    while (done < count) {
        const ssize_t n =
            pread(source.fd, static_cast<char *>(out) + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break; // the file grew shorter since it was opened
        done += size_t(n);
    }
    return long(done);
}

void start_stream(byte_stream *stream, const byte_source *source, uint64_t offset) {
    stream->source = source;
    stream->next = offset;
    // With length and at equal, the first next_byte calls refill.
    stream->length = 0;
    stream->at = 0;
    stream->error = 0;
}

bool refill(byte_stream *stream) {
    if (stream->error) return false;
    const byte_source &source = *stream->source;
    long n;
    // An unheld pipe gives its head first, then its descriptor. With a 64-byte head, the first
    // refill returns those 64 bytes and moves next to 64; the second reads on from the descriptor.
    if (source.regular || source.memory || stream->next < source.head_length) {
        n = read_at(source, stream->next, stream->buffer, sizeof stream->buffer);
    } else {
        n = read_some(source.fd, stream->buffer, sizeof stream->buffer);
    }
    if (n < 0) {
        // Never left at 0, since a zero error would read as a plain end of file.
        stream->error = errno ? errno : EIO;
        return false;
    }
    stream->length = size_t(n);
    stream->at = 0;
    stream->next += uint64_t(n);
    return n > 0;
}
