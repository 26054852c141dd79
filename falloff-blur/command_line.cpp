// The command line: "[-format name] [-quality n] [--] kernel input output",
// options before the operands, --help and --version.
#include "falloff_blur.hpp"
#include "support.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#if !defined(FALLOFF_VERSION)
#error "the build defines FALLOFF_VERSION from project(VERSION)"
#endif

namespace {

const char version_text[] = "falloff-blur " FALLOFF_VERSION "\n";
const char synopsis[] = "[-format name] [-quality n] [--] kernel input output";
const char help_text[] =
    "\n"
    "Blurs the picture INPUT through KERNEL, a PGM image that falloff wrote,\n"
    "into OUTPUT, and gives back the same kind of picture: its depth, grey or\n"
    "colour, alpha, colour profile, EXIF, XMP and resolution. A \"-\" as kernel\n"
    "or input reads standard input (not both), as output writes standard output.\n"
    "It reads JPEG, PNG, TIFF, WebP, GIF, PBM, PGM and PPM.\n"
    "\n"
    "  -format name  the output's format: png, jpeg, tiff, webp, gif, pgm, ppm or\n"
    "                pnm (default: from OUTPUT's extension; PNG for \"-\")\n"
    "  -quality n    the quality of a JPEG or lossy WebP, 1 to 100 (default: the\n"
    "                source JPEG's, else 92)\n"
    "  --            ends the options: a name after it may start with \"-\"\n"
    "  -h, --help    print this help and exit\n"
    "  --version     print the version and exit\n"
    "\n"
    "For example: falloff -maxval 65535 -weight 0.3 31 | falloff-blur - in.jpg out.jpg\n"
    "Every format, limit and report is described in the manual page: man falloff-blur\n";

[[noreturn]] void usage() {
    char line[256];
    std::snprintf(line, sizeof line, "usage: %s %s\n", program_name, synopsis);
    write_report(line); // as far as it goes: the status says the rest
    end_run(status_misuse);
}

[[noreturn]] void answer(const char *text) {
    if (!write_fully(1, text, std::strlen(text))) fail("standard output", "%s", write_failure());
    end_run(status_written);
}

int read_quality(const char *text) {
    const char *end = text + std::strlen(text);
    int value = 0;
    const std::from_chars_result read = std::from_chars(text, end, value);
    if (read.ec != std::errc() || read.ptr != end || value < 1 || value > 100)
        fail("-quality", "takes a whole number from 1 to 100, not \"%s\"", text);
    return value;
}

} // namespace

blur_request read_command_line(int argc, char **argv) {
    blur_request request = {nullptr, nullptr, nullptr, nullptr, 0};
    int i = 1;
    for (; i < argc; i++) {
        const char *a = argv[i];
        if (std::strcmp(a, "--") == 0) {
            i++;
            break;
        }
        if (a[0] != '-' || a[1] == '\0') break; // the first operand ("-" is one)
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            static char help[2048];
            std::snprintf(help, sizeof help, "usage: %s %s\n%s", program_name, synopsis, help_text);
            answer(help);
        }
        if (std::strcmp(a, "--version") == 0) answer(version_text);
        const bool format = std::strcmp(a, "-format") == 0;
        if (!format && std::strcmp(a, "-quality") != 0) usage();
        if (++i == argc) usage();
        if (format) {
            request.format = argv[i];
        } else {
            request.quality = read_quality(argv[i]);
        }
    }
    if (argc - i != 3) usage();
    request.kernel = argv[i];
    request.input = argv[i + 1];
    request.output = argv[i + 2];
    if (std::strcmp(request.kernel, "-") == 0 && std::strcmp(request.input, "-") == 0) usage();
    return request;
}
