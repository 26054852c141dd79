// The output's target: a regular file replaced whole through a temporary
// file beside it, with what the old file had; a stream or a device written
// in place.
#include "run/run.hpp"
#include "write/write.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

mode_t umask_now() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The folder of path, into folder.
void folder_of(const char *path, char *folder, size_t size) {
    std::snprintf(folder, size, "%s", path);
    char *slash = std::strrchr(folder, '/');
    if (!slash) {
        std::snprintf(folder, size, ".");
    } else if (slash == folder) {
        folder[1] = '\0';
    } else {
        *slash = '\0';
    }
}

// A temporary file in the folder of the target, its name short enough for
// any folder that holds it: ".falloff-blur-XXXXXX". Made and recorded
// under the_run.outputs, so that no signal finds it made and not recorded.
bool make_temporary(output_target *t, failure *f) {
    char folder[4096];
    folder_of(t->final_path, folder, sizeof folder);
    const int n =
        std::snprintf(t->temporary, sizeof t->temporary, "%s/.falloff-blur-XXXXXX", folder);
    if (n < 0 || size_t(n) >= sizeof t->temporary)
        return note(f, t->subject, "%s", std::strerror(ENAMETOOLONG));
    {
        std::lock_guard<std::mutex> hold(the_run.outputs);
        t->fd = mkostemp(t->temporary, O_CLOEXEC);
        if (t->fd >= 0) t->slot = hold_temporary(t->temporary);
    }
    if (t->fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return note(f, t->subject, "%s", std::strerror(errno));
        return note(f, t->subject, "no file can be made beside it (%s)", std::strerror(errno));
    }
    // Rename onto a file of another user in a sticky folder (/tmp) is
    // refused: said now, not after the work.
    struct stat about;
    if (t->existed && geteuid() != 0 && t->owner != geteuid() && stat(folder, &about) == 0 &&
        (about.st_mode & S_ISVTX) && about.st_uid != geteuid())
        return note(f, t->subject,
                    "it cannot be replaced: it belongs to another user, in a sticky folder");
    return true;
}

// The descriptor a path names where it is an open stream of this process:
// /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N
// or /proc/PID/fd/N of this process; -1 otherwise.
int stream_named(const char *path) {
    if (std::strcmp(path, "/dev/stdin") == 0) return 0;
    if (std::strcmp(path, "/dev/stdout") == 0) return 1;
    if (std::strcmp(path, "/dev/stderr") == 0) return 2;
    char own[64];
    std::snprintf(own, sizeof own, "/proc/%ld/fd/", long(getpid()));
    const char *const prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/", own};
    for (const char *prefix : prefixes) {
        const size_t length = std::strlen(prefix);
        if (std::strncmp(path, prefix, length) != 0) continue;
        const char *digits = path + length;
        char *end = nullptr;
        errno = 0;
        const long fd = std::strtol(digits, &end, 10);
        if (end == digits || *end || errno || fd < 0 || fd > INT_MAX) return -1;
        return int(fd);
    }
    return -1;
}

} // namespace

int stream_behind(const char *path) {
    char at[4096];
    std::snprintf(at, sizeof at, "%s", path);
    for (int links = 0; links < 40; links++) {
        const int fd = stream_named(at);
        if (fd >= 0) return fd;
        char to[4096];
        const ssize_t n = readlink(at, to, sizeof to - 1);
        if (n < 0) return -1;
        to[n] = '\0';
        if (to[0] == '/') {
            std::snprintf(at, sizeof at, "%s", to);
        } else {
            char folder[4096];
            folder_of(at, folder, sizeof folder);
            char joined[8200];
            std::snprintf(joined, sizeof joined, "%s/%s", folder, to);
            if (std::strlen(joined) >= sizeof at) return -1;
            std::memcpy(at, joined, std::strlen(joined) + 1);
        }
    }
    return -1;
}

namespace {

// Writes to descriptor fd of this process, where it stands, as it is.
bool open_stream(output_target *t, int fd, failure *f) {
    if (fd <= 2 && the_run.closed_at_start[fd])
        return note(f, t->subject, "%s", std::strerror(EBADF));
    const int from = fd == 2 ? the_run.report_fd : fd; // descriptor 2 is the libraries' now
    t->fd = from < 0 ? -1 : fcntl(from, F_DUPFD_CLOEXEC, 3);
    if (t->fd < 0) return note(f, t->subject, "%s", std::strerror(from < 0 ? EBADF : errno));
    return true;
}

// A file to write in place: a device, a FIFO, a socket.
bool open_in_place(output_target *t, const char *path, failure *f) {
    do
        t->fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    while (t->fd < 0 && errno == EINTR);
    if (t->fd < 0) return note(f, t->subject, "%s", std::strerror(errno));
    return true;
}

// The extended attributes a replaced file keeps: its access control list,
// its SELinux label, and the user's own. (File capabilities and trusted
// attributes are not a picture's to carry.)
bool kept_attribute(const char *name) {
    return std::strncmp(name, "user.", 5) == 0 ||
           std::strcmp(name, "system.posix_acl_access") == 0 ||
           std::strcmp(name, "security.selinux") == 0;
}

// The attribute names of a file (through a descriptor, or a path), into a
// block of their own (null: none, or they cannot be listed).
char *attribute_names(int fd, const char *path, ssize_t *length) {
    for (int tries = 0; tries < 4; tries++) {
        const ssize_t size = fd >= 0 ? flistxattr(fd, nullptr, 0) : llistxattr(path, nullptr, 0);
        if (size <= 0) break;
        char *names = static_cast<char *>(std::malloc(size_t(size)));
        if (!names) break;
        *length =
            fd >= 0 ? flistxattr(fd, names, size_t(size)) : llistxattr(path, names, size_t(size));
        if (*length >= 0) return names;
        std::free(names);
        if (errno != ERANGE) break; // else it grew meanwhile
    }
    *length = 0;
    return nullptr;
}

// Gives the temporary file the attributes the old file has, and none it
// does not; false, noted, where one cannot be set (a permission would
// widen without its access control list).
bool keep_attributes(output_target *t, failure *f) {
    ssize_t length = 0;
    char *names = attribute_names(-1, t->final_path, &length);
    for (ssize_t at = 0; names && at < length; at += ssize_t(std::strlen(names + at)) + 1) {
        const char *name = names + at;
        if (!kept_attribute(name)) continue;
        const ssize_t size = lgetxattr(t->final_path, name, nullptr, 0);
        void *value = size > 0 ? std::malloc(size_t(size)) : nullptr;
        const ssize_t got = value ? lgetxattr(t->final_path, name, value, size_t(size)) : -1;
        const bool set = got >= 0 && fsetxattr(t->fd, name, value, size_t(got), 0) == 0;
        const int error = errno;
        std::free(value);
        if (!set) {
            note(f, t->subject, "its %s cannot be kept (%s)",
                 std::strcmp(name, "system.posix_acl_access") == 0 ? "access control list" : name,
                 std::strerror(error ? error : ENOMEM));
            std::free(names);
            return false;
        }
    }
    // What the new file got that the old did not have: a folder's default
    // access control list among them.
    ssize_t own_length = 0;
    char *own = attribute_names(t->fd, nullptr, &own_length);
    bool ok = true;
    for (ssize_t at = 0; own && at < own_length; at += ssize_t(std::strlen(own + at)) + 1) {
        const char *name = own + at;
        if (!kept_attribute(name) || std::strcmp(name, "security.selinux") == 0) continue;
        if (lgetxattr(t->final_path, name, nullptr, 0) >= 0 || errno != ENODATA) continue;
        if (fremovexattr(t->fd, name) != 0)
            ok = note(f, t->subject, "its new file's %s cannot be taken away (%s)", name,
                      std::strerror(errno));
    }
    std::free(own);
    std::free(names);
    return ok;
}

// The permission bits, owner and group of the new file: the old one's
// (never setuid, setgid or sticky), and as root its owner; where its group
// cannot be kept, no one gains by it: the group's bits go no further than
// everyone's. A new file gets the umask's.
bool keep_modes(output_target *t, failure *f) {
    mode_t mode = t->existed ? mode_t(t->mode) : 0666 & ~umask_now();
    if (t->existed && geteuid() == 0) {
        if (fchown(t->fd, t->owner, t->group) != 0)
            return note(f, t->subject, "its owner cannot be kept: %s", std::strerror(errno));
    } else if (t->existed && fchown(t->fd, uid_t(-1), t->group) != 0) {
        mode = (mode & ~mode_t(070)) | (mode & 070 & ((mode & 07) << 3));
    }
    if (fchmod(t->fd, mode) != 0) return note(f, t->subject, "%s", std::strerror(errno));
    return !t->existed || keep_attributes(t, f);
}

} // namespace

const char *write_failure() {
    return errno ? std::strerror(errno) : "no bytes written";
}

bool open_target(output_target *t, const char *output, failure *f) {
    *t = {};
    t->fd = -1;
    t->slot = -1;
    if (std::strcmp(output, "-") == 0) {
        t->subject = "standard output";
        return open_stream(t, 1, f);
    }
    t->subject = output;
    const int stream = stream_behind(output);
    if (stream >= 0) return open_stream(t, stream, f);
    struct stat about;
    if (lstat(output, &about) != 0) {
        if (errno != ENOENT) return note(f, t->subject, "%s", std::strerror(errno));
        std::snprintf(t->final_path, sizeof t->final_path, "%s", output);
    } else {
        const char *path = output;
        if (S_ISLNK(about.st_mode)) {
            if (!realpath(output, t->final_path)) {
                if (errno == ENOENT)
                    return note(f, t->subject, "a symbolic link to nothing (dangling)");
                if (errno == ELOOP) return note(f, t->subject, "a symbolic link in a loop");
                return note(f, t->subject, "%s", std::strerror(errno));
            }
            if (stat(t->final_path, &about) != 0)
                return note(f, t->subject, "%s", std::strerror(errno));
            path = t->final_path;
        } else {
            std::snprintf(t->final_path, sizeof t->final_path, "%s", output);
        }
        if (S_ISDIR(about.st_mode)) return note(f, t->subject, "%s", std::strerror(EISDIR));
        if (!S_ISREG(about.st_mode)) return open_in_place(t, path, f);
        if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0)
            return note(f, t->subject, "%s", std::strerror(errno));
        t->existed = true;
        t->mode = about.st_mode & 0777;
        t->owner = about.st_uid;
        t->group = about.st_gid;
    }
    t->replace = true;
    t->seekable = true;
    return make_temporary(t, f);
}

bool finish_target(output_target *t, bool last, failure *f) {
    if (!t->replace) {
        const int fd = t->fd;
        t->fd = -1;
        if (close(fd) != 0 && errno != EINTR)
            return note(f, t->subject, "%s", std::strerror(errno));
        if (last) {
            std::lock_guard<std::mutex> hold(the_run.outputs);
            the_run.all_written = true;
        }
        return true;
    }
    if (!keep_modes(t, f)) return false;
    // On the disc before it takes the target's name: after a power cut the
    // target holds the old picture or the new one, never an empty file.
    if (fsync(t->fd) != 0) return note(f, t->subject, "%s", std::strerror(errno));
    const int fd = t->fd;
    t->fd = -1;
    if (close(fd) != 0 && errno != EINTR) return note(f, t->subject, "%s", std::strerror(errno));
    {
        std::lock_guard<std::mutex> hold(the_run.outputs);
        if (rename(t->temporary, t->final_path) != 0)
            return note(f, t->subject, "it cannot be replaced: %s", std::strerror(errno));
        drop_temporary(t->slot);
        t->slot = -1;
        t->replace = false;
        if (last) the_run.all_written = true;
    }
    char folder[4096];
    folder_of(t->final_path, folder, sizeof folder);
    const int directory = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) { // the rename on the disc too, where the folder can be synced
        fsync(directory);
        close(directory);
    }
    return true;
}

void abandon_target(output_target *t) {
    if (t->fd >= 0) close(t->fd);
    t->fd = -1;
    if (!t->replace) return;
    std::lock_guard<std::mutex> hold(the_run.outputs);
    unlink(t->temporary);
    drop_temporary(t->slot);
    t->slot = -1;
    t->replace = false;
}
