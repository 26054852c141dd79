// The support layer: the program name, binary standard streams, option
// matching, and the usage and error reports on standard error.
#include "support.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

const char *pm_progname = "falloff";
const char *pm_usage_note = nullptr;
void (*support_exit_hook)(int status) = nullptr;

namespace {

[[noreturn]] void end_run(int status) {
    if (support_exit_hook) support_exit_hook(status);
    std::exit(status);
}

} // namespace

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
    std::fprintf(stderr, "usage: %s %s\n", pm_progname, usage);
    if (pm_usage_note) {
        std::fprintf(stderr, pm_usage_note, pm_progname);
        std::fputc('\n', stderr);
    }
    end_run(1);
}

void pm_error(const char *format, ...) {
    std::fprintf(stderr, "%s: ", pm_progname);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    end_run(1);
}
