// falloff's usage report and --help text, pinned here alone: every test
// that expects either takes it from this file.
#pragma once

// What follows "usage: NAME " on the report's first line.
#define USAGE_WORDS "[-weight f] width [height]"

// The usage report of a program named name (a string literal).
#define USAGE_REPORT(name) "usage: " name " " USAGE_WORDS "\n"
#define USAGE USAGE_REPORT("falloff")

// The whole of --help.
#define HELP_TEXT                                                                                  \
    "usage: falloff " USAGE_WORDS "\n"                                                             \
    "\n"                                                                                           \
    "Writes a width x height convolution kernel to standard output as a plain\n"                   \
    "(text) PGM image. Each cell holds 1 / (1 + weight * d), d being the cell's\n"                 \
    "distance from the centre; zero would print as mid grey (maxval / 2) and\n"                    \
    "the largest value prints as maxval.\n"                                                        \
    "\n"                                                                                           \
    "  -weight f   how fast the values fall off (default 6; any number)\n"                         \
    "  -maxval n   the maximum grey value, 1 to 65535 (default 255; 65535 keeps\n"                 \
    "              the most of a large kernel)\n"                                                  \
    "  width       x size in cells, a number above 1 (5.5 gives 6 cells)\n"                        \
    "  height      y size in cells, above 1 (default: the width)\n"                                \
    "  --help      print this help and exit\n"                                                     \
    "  --version   print the version and exit\n"                                                   \
    "\n"                                                                                           \
    "Every option and report is described in the manual page: man falloff\n"
