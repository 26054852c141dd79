// The support layer: program name, binary standard streams, option matching,
// and the usage and error reports on standard error.
#include "support.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

// A build for an in-process harness defines FALLOFF_EXIT_HOOK and supplies
// falloff_exit_hook, which must not return (it jumps back to the harness).
#if defined(FALLOFF_EXIT_HOOK)
extern "C" [[noreturn]] void falloff_exit_hook(int status);
#define support_exit falloff_exit_hook
#else
#define support_exit std::exit
#endif

namespace {
const char *program_name = "falloff"; // what reports are prefixed with
int program_length = 7;               // its length in bytes
} // namespace

void pgm_init(int *, char **argv) {
    program_name = "falloff";
    program_length = 7;
    if (argv && argv[0] && argv[0][0]) {
        const char *name = argv[0];
        for (const char *p = argv[0]; *p; p++) {
#if defined(_WIN32)
            if (*p == '\\' || *p == ':') name = p + 1;
#endif
            if (*p == '/') name = p + 1;
        }
        int length = static_cast<int>(std::strlen(name));
#if defined(_WIN32)
        if (length > 4 && _stricmp(name + length - 4, ".exe") == 0) length -= 4;
#endif
        if (length > 0) {
            program_name = name;
            program_length = length;
        }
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
    std::fprintf(stderr, "usage: %.*s %s\n", program_length, program_name, usage);
    support_exit(1);
}

void pm_error(const char *format, ...) {
    std::fprintf(stderr, "%.*s: ", program_length, program_name);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    support_exit(1);
}
