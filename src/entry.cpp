// The entry and its command line: "[-weight f] [-maxval n] [-raw] width
// [height]" read into the kernel's parameters and the image's maximum grey
// value and form, every misuse refused, then the kernel computed and written.
#include "entry.hpp"
#include "kernel.hpp"
#include "support.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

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
    long value = 0;
    const char *p = text;
    for (; is_digit(*p); p++)
        if (value <= 65535) value = value * 10 + (*p - '0');
    if (p == text || *p != '\0' || value < 1 || value > 65535)
        pm_error("-maxval takes a whole number from 1 to 65535, not (%s)\n", text);
    return int(value);
}

// Reads the command line into the parameters, *maxval (255 unless -maxval
// sets it) and *raw (whether -raw asks for a binary image); returns only
// when they passed every check, and otherwise ends the run with a usage or
// error report.
kernel_params read_arguments(int *argc, char **argv, int *maxval, bool *raw) {
    kernel_params params = {0.0, 0.0, 6.0};
    int cursor = 1;
    *maxval = 255;
    *raw = false;
    pgm_init(argc, argv);
    while (cursor < *argc && argv[cursor][0] == '-' && argv[cursor][1] != '\0') {
        if (pm_keymatch(argv[cursor], "-raw", 2)) {
            *raw = true;
            cursor++;
            continue;
        }
        const bool weight = pm_keymatch(argv[cursor], "-weight", 2);
        if (!weight && !pm_keymatch(argv[cursor], "-maxval", 2)) pm_usage(falloff_usage);
        if (++cursor == *argc) pm_usage(falloff_usage);
        if (!weight) {
            *maxval = read_maxval(argv[cursor]);
        } else if (!read_number(argv[cursor], &params.weight)) {
            pm_usage(falloff_usage);
        }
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
    for (int unit = 0;; unit++) {
        // The decimals that the amount has once rounded: 9.996 prints as
        // 10.0, not 10.00, and 1023.6 as 1024, which is the next unit's 1.00.
        int decimals = 2;
        double shown = amount;
        for (; decimals >= 0; decimals--) {
            std::snprintf(text, size, "%.*f", decimals, amount);
            shown = std::strtod(text, nullptr);
            if (decimals == 0 || shown < (decimals == 2 ? 10 : 100)) break;
        }
        if (shown < 1024 || unit == 5) {
            std::snprintf(text, size, "%.*f %s", decimals, amount, units[unit]);
            return;
        }
        amount /= 1024;
    }
}

int falloff_main(int argc, char **argv) {
    int maxval;
    bool raw;
    const kernel_params params = read_arguments(&argc, argv, &maxval, &raw);
    kernel_grid grid = compute_kernel(params);
    if (!grid.cells) too_large(params);
    // Status 0 only once every byte is out: a write error, or one that the
    // system reports only when the stream is closed, is a failed run.
    const bool written = raw ? write_raw_pgm(grid, maxval) : write_plain_pgm(grid, maxval);
    if (!written || std::fclose(stdout) != 0) report_write_error();
    release_kernel(&grid);
    return 0;
}
