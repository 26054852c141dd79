// The output: a regular file replaced whole through a temporary file
// beside it, anything else written in place; every write checked.
#include "target.hpp"
#include "report.hpp"
#include "support.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens the output, carries libvips' bytes to it and puts it in place. open_target chooses between
// standard output, a device or the like written directly, and a temporary file; output_vips_target
// gives the saver a target whose callbacks fill one shared sink; finish_target, last, closes the
// descriptor and renames a temporary over the final path. The umask can be read only by setting
// it, so it is 0 for a moment in the whole process, and open_target has to run before other
// threads create files.
mode_t umask_now() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

mode_t creation_mask = 022; // the umask, read before any thread starts

// A temporary file in the folder of path, its name short enough for any
// folder that holds path: ".falloff-blur-XXXXXX".
void make_temporary(output_target *t) {
    char folder[4096];
    std::snprintf(folder, sizeof folder, "%s", t->final_path);
    char *slash = std::strrchr(folder, '/');
    // The folder part of the path: "a.jpg" gives ".", "/a.jpg" gives "/", "out/a.jpg" gives "out".
    // The temporary must lie there because rename does not work across file systems.
    if (!slash) {
        std::strcpy(folder, ".");
    } else if (slash == folder) {
        folder[1] = '\0';
    } else {
        *slash = '\0';
    }
    const int n =
        std::snprintf(t->temporary, sizeof t->temporary, "%s/.falloff-blur-XXXXXX", folder);
    // snprintf returns the length it wanted, without the NUL, so a result equal to the size
    // already means a cut name, which would have lost some of the X's mkostemp needs at its end.
    if (n < 0 || size_t(n) >= sizeof t->temporary)
        fail(t->subject, "%s", std::strerror(ENAMETOOLONG));
    // mkostemp writes the name it chose over the X's, so t->temporary is the real path from here
    // on, the one finish_target renames.
    t->fd = mkostemp(t->temporary, O_CLOEXEC);
    if (t->fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) fail(t->subject, "%s", std::strerror(errno));
        fail(t->subject, "no file can be made beside it (%s)", std::strerror(errno));
    }
    set_temporary_file(t->temporary);
    // Rename onto a file of another user in a sticky folder (/tmp) is
    // refused: said now, not after the work.
    struct stat about;
    if (t->existed && geteuid() != 0 && t->owner != geteuid() && stat(folder, &about) == 0 &&
        (about.st_mode & S_ISVTX) && about.st_uid != geteuid())
        fail(t->subject, "it cannot be replaced: it belongs to another user, in a sticky folder");
}

// A file to write in place: a device, a FIFO, a socket.
void open_in_place(output_target *t, const char *path) {
    // Opening a FIFO waits for a reader, and a signal may interrupt that wait, hence the retry.
    // O_NOCTTY keeps a terminal given as output from becoming the controlling one.
    do
        t->fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    while (t->fd < 0 && errno == EINTR);
    if (t->fd < 0) fail(t->subject, "%s", std::strerror(errno));
}

} // namespace

// Reads errno, so it must be called before anything else can change it.
const char *write_failure() {
    return errno ? std::strerror(errno) : "no bytes written";
}

output_target open_target(const char *output) {
    output_target t = {};
    creation_mask = umask_now();
    t.fd = -1;
    if (std::strcmp(output, "-") == 0) {
        t.subject = "standard output";
        t.fd = 1;
        if (closed_at_start(1)) fail(t.subject, "%s", std::strerror(EBADF));
        return t;
    }
    t.subject = output;
    struct stat about;
    // lstat, not stat, so that a link is seen as a link and one that points nowhere gets its own
    // message instead of passing for a new file.
    if (lstat(output, &about) != 0) {
        if (errno != ENOENT) fail(t.subject, "%s", std::strerror(errno));
        std::snprintf(t.final_path, sizeof t.final_path, "%s", output);
    } else {
        const char *path = output;
        if (S_ISLNK(about.st_mode)) {
            // The link is resolved so that the rename replaces the file it points to and leaves
            // the link itself standing.
            if (!realpath(output, t.final_path)) {
                if (errno == ENOENT) fail(t.subject, "a symbolic link to nothing (dangling)");
                if (errno == ELOOP) fail(t.subject, "a symbolic link in a loop");
                fail(t.subject, "%s", std::strerror(errno));
            }
            // Until now about described the link; the type, mode and owner used below must be
            // those of the file behind it.
            if (stat(t.final_path, &about) != 0) fail(t.subject, "%s", std::strerror(errno));
            path = t.final_path;
        } else {
            std::snprintf(t.final_path, sizeof t.final_path, "%s", output);
        }
        if (S_ISDIR(about.st_mode)) fail(t.subject, "%s", std::strerror(EISDIR));
        // Renaming over a device such as /dev/null would put a regular file in its place. This
        // return leaves replace and seekable false, so finish_target only closes it and on_seek
        // refuses.
        if (!S_ISREG(about.st_mode)) {
            open_in_place(&t, path);
            return t;
        }
        // rename asks for write permission on the folder, not on the file, so without this test a
        // read-only file would be replaced all the same.
        if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0)
            fail(t.subject, "%s", std::strerror(errno));
        t.existed = true;
        t.mode = about.st_mode & 0777;
        t.owner = about.st_uid;
        t.group = about.st_gid;
    }
    t.replace = true;
    t.seekable = true;
    make_temporary(&t);
    return t;
}

void finish_target(output_target *t) {
    if (!t->replace) {
        if (close(t->fd) != 0 && errno != EINTR) fail(t->subject, "%s", std::strerror(errno));
        return;
    }
    // The new file takes the old one's permission bits (never setuid,
    // setgid or sticky) and, as root, its owner; a new one the umask's.
    if (t->existed && geteuid() == 0 && fchown(t->fd, t->owner, t->group) != 0)
        fail(t->subject, "its owner cannot be kept: %s", std::strerror(errno));
    // mkostemp makes the file readable and writable by its owner only, so a new output needs its
    // mode set too: with a umask of 022, 0666 becomes 0644.
    const mode_t mode = t->existed ? mode_t(t->mode) : 0666 & ~creation_mask;
    if (fchmod(t->fd, mode) != 0) fail(t->subject, "%s", std::strerror(errno));
    // Closed before the rename, because some file systems report a failed write only at close, and
    // the old file must still be there then.
    if (close(t->fd) != 0 && errno != EINTR) fail(t->subject, "%s", std::strerror(errno));
    if (rename(t->temporary, t->final_path) != 0)
        fail(t->subject, "it cannot be replaced: %s", std::strerror(errno));
    set_temporary_file(nullptr);
}

namespace {

// The libvips target's state: the buffer of bytes not yet written.
struct sink {
    output_target *target;
    // Borrowed, and read in on_end: the picture has to outlive the target.
    const picture *source;
    unsigned char *buffer; // size bytes
    size_t size;
    size_t used;
};

enum { sink_size = 1 << 20 };

bool drain(sink *s) {
    if (s->used && !write_fully(s->target->fd, s->buffer, s->used)) {
        note_failure(s->target->subject, "%s", write_failure());
        return false;
    }
    s->used = 0;
    return true;
}

// Drains only when the buffer is full and more bytes come. A first write of exactly 1048576 bytes
// therefore stays in the buffer whole, and one further byte sends it out.
gint64 on_write(VipsTargetCustom *, const void *data, gint64 length, void *user) {
    sink *s = static_cast<sink *>(user);
    const unsigned char *at = static_cast<const unsigned char *>(data);
    for (gint64 left = length; left > 0;) {
        if (s->used == s->size && !drain(s)) return -1;
        size_t n = s->size - s->used;
        if (gint64(n) > left) n = size_t(left);
        std::memcpy(s->buffer + s->used, at, n);
        s->used += n;
        at += n;
        left -= gint64(n);
    }
    return length;
}

// The held bytes go out first, since they belong at the file's present position and a SEEK_CUR
// offset counts from behind them.
gint64 on_seek(VipsTargetCustom *, gint64 offset, int whence, void *user) {
    sink *s = static_cast<sink *>(user);
    if (!s->target->seekable || !drain(s)) return -1;
    return gint64(lseek(s->target->fd, off_t(offset), whence));
}

gint64 on_read(VipsTargetCustom *, void *buffer, gint64 length, void *user) {
    sink *s = static_cast<sink *>(user);
    if (!s->target->seekable || !drain(s)) return -1;
    ssize_t n;
    do
        n = read(s->target->fd, buffer, size_t(length));
    while (n < 0 && errno == EINTR);
    return n;
}

// The check comes before the drain: if the picture fails it, the bytes still held are not written
// and the saver gets -1.
int on_end(VipsTargetCustom *, void *user) {
    sink *s = static_cast<sink *>(user);
    if (!check_picture(*s->source)) return -1;
    return drain(s) ? 0 : -1;
}

void release_sink(void *user, GObject *) {
    sink *s = static_cast<sink *>(user);
    std::free(s->buffer);
    s->buffer = nullptr;
}

} // namespace

VipsTarget *output_vips_target(output_target *target, const picture &p) {
    static sink one; // a run writes one output
    sink *s = &one;
    *s = {target, &p, static_cast<unsigned char *>(std::malloc(sink_size)), sink_size, 0};
    if (!s->buffer) fail(target->subject, "not enough memory to write it");
    VipsTargetCustom *custom = vips_target_custom_new();
    g_signal_connect(custom, "write", G_CALLBACK(on_write), s);
    g_signal_connect(custom, "seek", G_CALLBACK(on_seek), s);
    g_signal_connect(custom, "read", G_CALLBACK(on_read), s);
    g_signal_connect(custom, "end", G_CALLBACK(on_end), s);
    // The callbacks use the buffer for as long as the target lives, so it is freed when the target
    // goes, not by the caller.
    g_object_weak_ref(G_OBJECT(custom), release_sink, s);
    return VIPS_TARGET(custom);
}
