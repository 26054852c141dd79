// The entry and its command line: "[-weight f] [-maxval n] [-raw] width
// [height]" read into the kernel's parameters and the image's maximum grey
// value and form, every misuse refused, then the kernel computed and written.
#include "entry.hpp"
#include "kernel.hpp"
#include "pgm.hpp"
#include "support.hpp"

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#if !defined(FALLOFF_VERSION)
#error "the build defines FALLOFF_VERSION from project(VERSION)"
#endif

namespace {

// The tool's words: the usage that misuse reports, the line after it, and
// what --help writes after "usage: NAME ".
const char usage[] = "[-weight f] width [height]";
const char usage_note[] = "also: [-maxval n] [-raw]; see %s --help";
const char synopsis[] = "[-weight f] [-maxval n] [-raw] width [height]";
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

// What the command line asks for besides the kernel's parameters.
struct image_request {
    int maxval; // the maximum grey value: -maxval, 255 by default
    bool raw;   // -raw: a binary image; false by default
    int answer; // 'h' for --help or 'v' for --version as the first argument; 0 by default
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads the number at the start of text as "%lf" reads a decimal number:
// white space skipped, then the longest prefix of the form [sign] digits
// [. digits] [exponent]; whatever follows is ignored. Unlike "%lf", it takes
// decimal notation only: hexadecimal reads as its decimal prefix "0", and
// "inf" and "nan" are no number. A value out of range reads as infinity, or
// as zero or a subnormal. Returns false, with *value left alone, when text
// does not start with a number.
bool read_number(const char *text, double *value) {
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    const char *start = p;
    if (*p == '+' || *p == '-') p++;
    const char *digits = p;
    while (is_digit(*p))
        p++;
    if (p == digits + 1 && *digits == '0' && (*p == 'x' || *p == 'X')) {
        *value = *start == '-' ? -0.0 : 0.0; // strtod would read on as hexadecimal
        return true;
    }
    const bool whole = p > digits;
    if (*p == '.') p++;
    if (!whole && !is_digit(*p)) return false;
    *value = std::strtod(start, nullptr); // the same prefix, correctly rounded
    return true;
}

// The maximum grey value of -maxval: decimal digits only (leading zeros
// allowed), 1 to 65535, the most a PGM sample holds. Anything else is
// reported here, naming the value.
int read_maxval(const char *text) {
    const char *end = text + std::strlen(text);
    unsigned long value = 0;
    const std::from_chars_result read = std::from_chars(text, end, value);
    if (read.ec != std::errc() || read.ptr != end || value < 1 || value > 65535)
        pm_error("-maxval takes a whole number from 1 to 65535, not (%s)\n", text);
    return int(value);
}

// Reads the command line into the parameters and *request; returns only
// when they passed every check, or when the first argument asks for --help
// or --version, and otherwise ends the run with a usage or error report.
kernel_params read_arguments(int *argc, char **argv, image_request *request) {
    kernel_params params = {0.0, 0.0, 6.0};
    int cursor = 1;
    *request = {255, false, 0};
    pgm_init(argc, argv);
    if (*argc > 1 &&
        (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        request->answer = argv[1][2];
        return params;
    }
    while (cursor < *argc && argv[cursor][0] == '-' && argv[cursor][1] != '\0') {
        if (pm_keymatch(argv[cursor], "-raw", 2)) {
            request->raw = true;
            cursor++;
            continue;
        }
        const bool weight = pm_keymatch(argv[cursor], "-weight", 2);
        if (!weight && !pm_keymatch(argv[cursor], "-maxval", 2)) pm_usage(usage);
        if (++cursor == *argc) pm_usage(usage);
        if (!weight) {
            request->maxval = read_maxval(argv[cursor]);
        } else if (!read_number(argv[cursor], &params.weight)) {
            pm_usage(usage);
        }
        cursor++;
    }
    if (cursor >= *argc) pm_usage(usage); // ">=": an empty vector has no argv[1]
    if (!read_number(argv[cursor], &params.width))
        pm_error("error reading input kernel x size, (%s)\n", argv[cursor]);
    const int remaining = *argc - cursor;
    if (remaining == 2) {
        if (!read_number(argv[cursor + 1], &params.height))
            pm_error("error reading input kernel y size, (%s)\n", argv[cursor + 1]);
    } else if (remaining == 1) {
        params.height = params.width;
    } else {
        pm_usage(usage);
    }
    if (!(params.width > 1.0) || !(params.height > 1.0)) pm_usage(usage);
    return params;
}

// Reports a kernel that compute_kernel could not hold, in one short line: a
// count beyond the int32_t range is named as such, not in its hundreds of
// digits; any other kernel with the memory its cells need.
[[noreturn]] void too_large(const kernel_params &params) {
    const double columns = cell_count(params.width), rows = cell_count(params.height);
    if (!(columns <= INT32_MAX))
        pm_error("a width of more than %d cells is too large\n", INT32_MAX);
    if (!(rows <= INT32_MAX)) pm_error("a height of more than %d cells is too large\n", INT32_MAX);
    char memory[32];
    memory_text(columns * rows * double(sizeof(double)), memory, sizeof memory);
    pm_error("a kernel of %.0f x %.0f cells (%s) is too large\n", columns, rows, memory);
}

} // namespace

void memory_text(double bytes, char *text, size_t size) {
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double amount = bytes / 1024;
    int unit = 0;
    for (; amount >= 1023.95 && unit < 5; unit++) // from 1023.95 on, "%.1f" gives 1024.0
        amount /= 1024;
    std::snprintf(text, size, "%.1f %s", amount, units[unit]);
}

namespace {

// The report of a failed write or close of standard output.
[[noreturn]] void write_failed() {
    pm_error("writing standard output: %s\n", errno ? std::strerror(errno) : "no bytes written");
}

// The text of --help or --version.
bool write_answer(int answer) {
    const char *const help[] = {"usage: ", pm_progname, " ", synopsis, "\n", help_text};
    const char *const version[] = {"falloff " FALLOFF_VERSION "\n"};
    return answer == 'h' ? write_texts(help, 6) : write_texts(version, 1);
}

} // namespace

int falloff_main(int argc, char **argv) {
    pm_usage_note = usage_note;
    image_request request;
    const kernel_params params = read_arguments(&argc, argv, &request);
    // Status 0 only once every byte is out: a write error, or one that the
    // system reports only when the stream is closed, is a failed run.
    if (request.answer) {
        if (!write_answer(request.answer) || std::fclose(stdout) != 0) write_failed();
        return 0;
    }
    kernel_grid grid = compute_kernel(params);
    if (!grid.cells) too_large(params);
    const bool written =
        request.raw ? write_raw_pgm(grid, request.maxval) : write_plain_pgm(grid, request.maxval);
    if (!written || std::fclose(stdout) != 0) write_failed();
    release_kernel(&grid);
    return 0;
}
