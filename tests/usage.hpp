// falloff's usage report and --help text, pinned here alone: every test
// that expects either takes it from this file.
#pragma once

#include <string>

// What follows "usage: NAME " on the report's first line.
#define USAGE_WORDS "[-weight f] width [height]"

// The report's second line is USAGE_ALSO, NAME, USAGE_END.
#define USAGE_ALSO "also: [-maxval n] [-raw]; see "
#define USAGE_END " --help\n"

// The usage report of a program named name.
inline std::string usage_report(const std::string &name) {
    return "usage: " + name + " " USAGE_WORDS "\n" USAGE_ALSO + name + USAGE_END;
}
#define USAGE "usage: falloff " USAGE_WORDS "\n" USAGE_ALSO "falloff" USAGE_END

// The whole of --help.
#define HELP_TEXT                                                                                  \
    "usage: falloff [-weight f] [-maxval n] [-raw] width [height]\n"                               \
    "\n"                                                                                           \
    "Writes a width x height convolution kernel to standard output as a PGM\n"                     \
    "image, plain (text) or binary. Each cell holds 1 / (1 + weight * d), d\n"                     \
    "being the cell's distance from the centre; zero would print as mid grey\n"                    \
    "(maxval / 2) and the largest value prints as maxval.\n"                                       \
    "\n"                                                                                           \
    "  -weight f   how fast the values fall off (default 6; any number)\n"                         \
    "  -maxval n   the maximum grey value, 1 to 65535 (default 255; 65535 keeps\n"                 \
    "              the most of a large kernel)\n"                                                  \
    "  -raw        a binary PGM (P5): a byte a cell, two from maxval 256 on\n"                     \
    "  width       x size in cells, a number above 1 (5.5 gives 6 cells)\n"                        \
    "  height      y size in cells, above 1 (default: the width)\n"                                \
    "  --help      print this help and exit\n"                                                     \
    "  --version   print the version and exit\n"                                                   \
    "\n"                                                                                           \
    "Every option and report is described in the manual page: man falloff\n"
