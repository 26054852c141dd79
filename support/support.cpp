// The support layer: the program name, binary standard streams, option
// matching, and the usage and error reports on standard error.
#include "support.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cerrno>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

const char *pm_progname = "falloff";
const char *pm_usage_note = nullptr;
void (*support_exit_hook)(int status) = nullptr;

namespace {

[[noreturn]] void end_run(int status) {
    if (support_exit_hook) support_exit_hook(status);
    std::exit(status);
}

// Writes a report to standard error with write(2) itself: stdio retries a
// write that takes no bytes for ever. Where it fails the report is lost,
// and the run still ends as it must.
void write_report(const char *text, size_t length) {
    write_fully(2, text, length);
}

// printf into a block of its own, then write_report: a report of any length.
void report_list(const char *format, va_list args) {
    va_list again;
    va_copy(again, args);
    char small[1024];
    const int length = std::vsnprintf(small, sizeof small, format, args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (size_t(length) < sizeof small) {
        write_report(small, size_t(length));
    } else if (char *big = static_cast<char *>(std::malloc(size_t(length) + 1))) {
        std::vsnprintf(big, size_t(length) + 1, format, again);
        write_report(big, size_t(length));
        std::free(big);
    } else {
        write_report(small, sizeof small - 1); // cut short rather than lost
    }
    va_end(again);
}

void report(const char *format, ...) {
    va_list args;
    va_start(args, format);
    report_list(format, args);
    va_end(args);
}

} // namespace

bool write_fully(int fd, const void *bytes, size_t count) {
    const char *at = static_cast<const char *>(bytes);
    while (count > 0) {
#if defined(_WIN32)
        const int n = _write(fd, at, unsigned(count < (1u << 30) ? count : 1u << 30));
#else
        const ssize_t n = write(fd, at, count);
#endif
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) { // no progress and no reason
            errno = 0;
            return false;
        }
        at += n;
        count -= size_t(n);
    }
    return true;
}

void pgm_init(int *argc, char **argv) {
    (void)argc;
    pm_progname = "falloff";
    if (argv && argv[0] && argv[0][0]) {
        const char *name = argv[0];
        for (const char *p = argv[0]; *p; p++) {
#if defined(_WIN32)
            if (*p == '\\' || *p == ':') name = p + 1;
#endif
            if (*p == '/') name = p + 1;
        }
#if defined(_WIN32)
        // A Windows file name has at most 255 characters: the copy is whole.
        static char stem[256];
        const size_t length = std::strlen(name);
        if (length > 4 && length < sizeof stem && _stricmp(name + length - 4, ".exe") == 0) {
            std::memcpy(stem, name, length - 4);
            stem[length - 4] = '\0';
            name = stem;
        }
#endif
        if (*name) pm_progname = name;
    }
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
}

int pm_keymatch(const char *arg, const char *keyword, int min_length) {
    const size_t length = std::strlen(arg);
    if (length < static_cast<size_t>(min_length < 1 ? 1 : min_length)) return 0;
    return std::strncmp(arg, keyword, length) == 0; // a longer arg differs at keyword's end
}

void pm_usage(const char *usage) {
    report("usage: %s %s\n", pm_progname, usage);
    if (pm_usage_note) {
        report(pm_usage_note, pm_progname);
        report("\n");
    }
    end_run(1);
}

void pm_error(const char *format, ...) {
    report("%s: ", pm_progname);
    va_list args;
    va_start(args, format);
    report_list(format, args);
    va_end(args);
    end_run(1);
}
