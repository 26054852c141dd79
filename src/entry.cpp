// The entry and its command line: "[-weight f] width [height]" read into the
// kernel's parameters, every misuse refused, then the kernel computed and
// written.
#include "entry.hpp"
#include "kernel.hpp"
#include "support.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads the number at the start of text as "%lf" does, in decimal notation
// only: white space skipped, then the longest prefix of the form [sign]
// digits [. digits] [exponent]; whatever follows is ignored. Hexadecimal
// reads as its decimal prefix "0"; "inf" and "nan" are no number. A value out
// of range reads as infinity, or as zero or a subnormal. Returns false, with
// *value left alone, when text does not start with a number.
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

// Reads the command line into the parameters; returns only when they passed
// every check, and otherwise ends the run with a usage or error report.
kernel_params read_arguments(int *argc, char **argv) {
    kernel_params params = {0.0, 0.0, 6.0};
    int cursor = 1;
    pgm_init(argc, argv);
    while (cursor < *argc && argv[cursor][0] == '-' && argv[cursor][1] != '\0') {
        if (!pm_keymatch(argv[cursor], "-weight", 2)) pm_usage(falloff_usage);
        if (++cursor == *argc) pm_usage(falloff_usage);
        if (!read_number(argv[cursor], &params.weight)) pm_usage(falloff_usage);
        cursor++;
    }
    if (cursor >= *argc) pm_usage(falloff_usage); // ">=": an empty vector has no argv[1]
    if (!read_number(argv[cursor], &params.width))
        pm_error("error reading input kernel x size, (%s)\n", argv[cursor]);
    const int remaining = *argc - cursor;
    if (remaining == 2) {
        if (!read_number(argv[cursor + 1], &params.height))
            pm_error("error reading input kernel y size, (%s)\n", argv[cursor + 1]);
    } else if (remaining == 1) {
        params.height = params.width;
    } else {
        pm_usage(falloff_usage);
    }
    if (!(params.width > 1.0) || !(params.height > 1.0)) pm_usage(falloff_usage);
    return params;
}

// Reports a kernel that compute_kernel could not hold, in one short line: a
// count beyond the int32_t range is named as such, not in its hundreds of
// digits.
[[noreturn]] void too_large(const kernel_params &params) {
    const double columns = cell_count(params.width), rows = cell_count(params.height);
    if (!(columns <= INT32_MAX))
        pm_error("a width of more than %d cells is too large\n", INT32_MAX);
    if (!(rows <= INT32_MAX)) pm_error("a height of more than %d cells is too large\n", INT32_MAX);
    pm_error("a kernel of %.0f x %.0f cells is too large\n", columns, rows);
}

} // namespace

int falloff_main(int argc, char **argv) {
    const kernel_params params = read_arguments(&argc, argv);
    kernel_grid grid = compute_kernel(params);
    if (!grid.cells) too_large(params);
    // Status 0 only once every byte is out: a write error, or one that the
    // system reports only when the stream is closed, is a failed run.
    if (!write_plain_pgm(grid) || std::fclose(stdout) != 0) pm_error("%s\n", std::strerror(errno));
    release_kernel(&grid);
    return 0;
}
