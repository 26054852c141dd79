// The support layer: program name, binary standard streams, --help and
// --version, option matching, and the usage and error reports on standard
// error.
#include "support.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#if !defined(FALLOFF_VERSION)
#error "the build defines FALLOFF_VERSION from project(VERSION)"
#endif

const char falloff_usage[] = "[-weight f] width [height]";
const char falloff_synopsis[] = "[-weight f] [-maxval n] [-raw] width [height]";

void (*support_exit_hook)(int status) = nullptr;

namespace {

const char *program_name = "falloff"; // what reports are prefixed with
int program_length = 7;               // its length in bytes

// What --help prints below the synopsis.
const char help_text[] =
    "\n"
    "Writes a width x height convolution kernel to standard output as a PGM\n"
    "image, plain (text) or binary. Each cell holds 1 / (1 + weight * d), d\n"
    "being the cell's distance from the centre; zero would print as mid grey\n"
    "(maxval / 2) and the largest value prints as maxval.\n"
    "\n"
    "  -weight f   how fast the values fall off (default 6; any number)\n"
    "  -maxval n   the maximum grey value, 1 to 65535 (default 255; 65535 keeps\n"
    "              the most of a large kernel)\n"
    "  -raw        a binary PGM (P5): a byte a cell, two from maxval 256 on\n"
    "  width       x size in cells, a number above 1 (5.5 gives 6 cells)\n"
    "  height      y size in cells, above 1 (default: the width)\n"
    "  --help      print this help and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "Every option and report is described in the manual page: man falloff\n";

[[noreturn]] void end_run(int status) {
    if (support_exit_hook) support_exit_hook(status);
    std::exit(status);
}

// Writes the text of --help or --version and ends the run.
[[noreturn]] void answer(bool help) {
    const int length = help ? std::printf("usage: %.*s %s\n%s", program_length, program_name,
                                          falloff_synopsis, help_text)
                            : std::printf("falloff %s\n", FALLOFF_VERSION);
    // As for the image: status 0 only once every byte is out.
    if (length < 0 || std::fflush(stdout) != 0 || std::fclose(stdout) != 0) report_write_error();
    end_run(0);
}

} // namespace

void pgm_init(int *argc, char **argv) {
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
    if (argc && *argc > 1 && argv && argv[1]) {
        if (std::strcmp(argv[1], "--help") == 0) answer(true);
        if (std::strcmp(argv[1], "--version") == 0) answer(false);
    }
}

int pm_keymatch(const char *arg, const char *keyword, int min_length) {
    const size_t length = std::strlen(arg);
    if (length < static_cast<size_t>(min_length < 1 ? 1 : min_length)) return 0;
    return std::strncmp(arg, keyword, length) == 0; // a longer arg differs at keyword's end
}

void pm_usage(const char *usage) {
    std::fprintf(stderr, "usage: %.*s %s\nalso: [-maxval n] [-raw]; see %.*s --help\n",
                 program_length, program_name, usage, program_length, program_name);
    end_run(1);
}

void report_write_error() {
    pm_error("writing standard output: %s\n", std::strerror(errno));
}

void pm_error(const char *format, ...) {
    std::fprintf(stderr, "%.*s: ", program_length, program_name);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    end_run(1);
}
