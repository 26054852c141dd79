// The command line end to end: arguments, then the exact standard output of a
// successful run, or the status and standard error of a refused one. Shared by
// the end-to-end test and the fuzzer's seed corpus.
#pragma once

#include "usage.hpp"

#include <string>
#include <vector>

// Ties each set of command-line arguments to the one result the program must give, so that a
// change to parsing, computation or output shows up as a difference in bytes. A row gives its
// arguments, an exit status and both streams. Standard output is spelled out where the image is
// small and given as a digest where it is long. The macros build the texts that several rows
// share, and the table puts them beside the arguments. Rows fill the members by position, so a new
// member belongs at the end with a default, as digest has, or each row must change.
struct cli_case {
    // Free text with spaces and punctuation, such as "3.5 x 2", so it suits a message but not a
    // GoogleTest parameter name, which may hold only letters, digits and underscores.
    const char *name;
    // Holds the words after the program name; argv[0] is not among them, and the row without
    // arguments has an empty list. Each word is passed as it stands, with no shell to split or
    // strip it, which lets rows hold an empty word, " \t3" or "%s%n".
    std::vector<std::string> args;
    // Both pm_usage and pm_error end the run with status 1, so this value can't tell a usage
    // report from a specific error; only the text in err does.
    int status;                   // expected exit status
    // A std::string rather than a char pointer because raw images contain NUL bytes, at which a C
    // string would end. Where digest is set this is left empty, and that does not mean that the
    // run prints nothing.
    std::string out;              // expected standard output, byte for byte, unless digest
    // The expected messages begin with "falloff: ", and pm_progname comes from the last path
    // component of argv[0], so they match only when the program is started under that name. A
    // successful run has an empty string here, so a stray warning counts as a difference.
    const char *err;              // expected standard error, byte for byte
    // Rows that leave this out get null, and then out is compared instead. A test must look at
    // this member first: with a digest present, comparing against the empty out would fail a
    // correct image. The text is 64 lower-case hexadecimal digits, so a computed digest must be in
    // lower case too.
    const char *digest = nullptr; // or the SHA-256 of standard output, from tests/differential.py
};

// clang-format off
#define X_ERROR(a) "falloff: error reading input kernel x size, (" a ")\n"
// Expected only once the width has been read: "abc" with "def" reports the x size, while "4" with
// "abc" gets this message. The parameter is joined to its neighbours as adjacent literals, so it
// must itself be a string literal, not a variable.
#define Y_ERROR(a) "falloff: error reading input kernel y size, (" a ")\n"
#define TOO_LARGE(c, r, m) "falloff: a kernel of " c " x " r " cells (" m ") is too large\n"
// Reported ahead of any cell count, since the width itself doesn't fit a signed 32-bit integer. A
// width of exactly 2147483647 passes this limit and gets the TOO_LARGE report instead. A lone
// 1e308 sets both sides, and the width is the one reported.
#define TOO_WIDE "falloff: a width of more than 2147483647 cells is too large\n"
// The limit applies to the count after rounding up, so a height of 2147483647.5 is already
// refused: it would need 2147483648 rows.
#define TOO_HIGH "falloff: a height of more than 2147483647 cells is too large\n"
// Quotes the argument whole, including a leading space or a percent sign. The rule is stricter
// than for sizes and weights, where "3abc" reads as 3: here "+255", " 255" and "255abc" are
// refused, though leading zeros are fine. The value 2^64 + 255 is among the rows because it would
// wrap to a valid 255 in 64-bit arithmetic.
#define MAXVAL_ERROR(a) "falloff: -maxval takes a whole number from 1 to 65535, not (" a ")\n"
// The image for size 3 at weight 6, which is also the default. The levels fit 255 * (1 + v) / 2
// cut to a whole number, where v = 1 / (1 + 6 * d) and d is the distance from the centre. At d = 1
// that is 145.7, so 145; at a corner, d = 1.414 gives 140.9, so 140. Rounding to nearest would
// break both.
#define KERNEL_3 "P2\n3 3\n255\n 140 145 140\n 145 255 145\n 140 145 140\n"
// Computed afresh at the higher maximum, not scaled up from the 255 image: an edge cell is 65535 *
// 4 / 7 = 37448.57, cut to 37448, whereas 145 * 257 would give 37265. Levels of five digits simply
// widen the column, as the padding only fills up to three.
#define KERNEL_3_65535 "P2\n3 3\n65535\n 36222 37448 36222\n 37448 65535 37448\n 36222 37448 36222\n"
// With weight 0 distance has no effect, so all cells are equal and reach the maximum. Rows also
// use it to show that a weight text was read as zero, such as "0x10", where reading stops at the
// x, or "1e-999", which underflows.
#define ALL_255_3 "P2\n3 3\n255\n 255 255 255\n 255 255 255\n 255 255 255\n"
// Bytes that may hold a NUL, as a std::string of them all.
#define BYTES(b) std::string(b, sizeof b - 1)
// The same levels as KERNEL_3, a byte each: 0x8c is 140, 0x91 is 145 and 0xff is 255. Exactly one
// line feed separates the header from the cells, and none follows a row. Keep each cell as an
// escape, because a plain hexadecimal digit typed after \x8c would be taken into that escape.
#define RAW_3 BYTES("P5\n3 3\n255\n\x8c\x91\x8c\x91\xff\x91\x8c\x91\x8c")
// Two bytes a cell with the high byte first, as binary PGM requires: 0x8d 0x7e is 141 * 256 + 126
// = 36222, and 0x92 0x48 is 146 * 256 + 72 = 37448, the levels of KERNEL_3_65535. Writing them in
// the byte order of an x86 machine would swap each pair.
#define RAW_3_65535 BYTES("P5\n3 3\n65535\n\x8d\x7e\x92\x48\x8d\x7e\x92\x48\xff\xff\x92\x48\x8d\x7e\x92\x48\x8d\x7e")

// Being static in a header, the table is built separately, at start-up, in each source file that
// includes it. Many rows hold a pair of rules apart: 1.001 gives two cells a side but 1.0001 gives
// one, and a bad option is reported in the order the arguments come. Rows about chunks and the
// buffer's end depend on exact lengths: a cell of up to three digits takes 4 bytes of text and a
// row one line feed more, so 120 cells make 481 bytes. Changing their sizes may leave such a row
// passing without testing its boundary.
static const cli_case cli_cases[] = {
    // Worked examples.
    {"3", {"3"}, 0, KERNEL_3, ""},
    {"5", {"5"}, 0, "P2\n5 5\n255\n 134 136 137 136 134\n 136 140 145 140 136\n"
                    " 137 145 255 145 137\n 136 140 145 140 136\n 134 136 137 136 134\n", ""},
    {"2", {"2"}, 0, "P2\n2 2\n255\n 255 255\n 255 255\n", ""},
    {"3.5 x 2", {"3.5", "2"}, 0, "P2\n4 2\n255\n 188 255 214 174\n 188 255 214 174\n", ""},
    {"3 x 4", {"3", "4"}, 0, "P2\n3 4\n255\n 170 178 170\n 193 255 193\n 193 255 193\n 170 178 170\n", ""},
    {"weight 0", {"-weight", "0", "3"}, 0, ALL_255_3, ""},
    {"weight 2", {"-weight", "2", "3"}, 0, "P2\n3 3\n255\n 160 170 160\n 170 255 170\n 160 170 160\n", ""},
    {"2.001", {"2.001"}, 0, "P2\n3 3\n255\n 254 254 191\n 254 255 191\n 191 191 176\n", ""},
    {"1.001", {"1.001"}, 0, "P2\n2 2\n255\n 255 145\n 145 141\n", ""},
    {"1.0001", {"1.0001"}, 0, "P2\n1 1\n255\n 255\n", ""},
    // Options.
    {"last weight wins", {"-weight", "2", "-weight", "3", "5"}, 0,
     "P2\n5 5\n255\n 140 144 145 144 140\n 144 151 159 151 144\n 145 159 255 159 145\n"
     " 144 151 159 151 144\n 140 144 145 144 140\n", ""},
    {"-w abbreviates", {"-w", "0", "3"}, 0, ALL_255_3, ""},
    {"-wei abbreviates", {"-wei", "0", "3"}, 0, ALL_255_3, ""},
    {"unknown option", {"-x", "3"}, 1, "", USAGE},
    {"option longer than the keyword", {"-weightx", "0", "3"}, 1, "", USAGE},
    {"options are case-sensitive", {"-W", "0", "3"}, 1, "", USAGE},
    {"-weight last", {"-weight"}, 1, "", USAGE},
    {"-weight without a size", {"-weight", "2"}, 1, "", USAGE},
    {"-weight abc", {"-weight", "abc", "5"}, 1, "", USAGE},
    {"-weight empty", {"-weight", "", "5"}, 1, "", USAGE},
    {"negative first size is an option", {"-3"}, 1, "", USAGE},
    {"option after a size is a size", {"5", "-weight", "2"}, 1, "", USAGE},
    // Sizes.
    {"no arguments", {}, 1, "", USAGE},
    {"lone dash is a size", {"-"}, 1, "", X_ERROR("-")},
    {"empty size", {""}, 1, "", X_ERROR("")},
    {"x size abc", {"abc"}, 1, "", X_ERROR("abc")},
    {"y size abc", {"4", "abc"}, 1, "", Y_ERROR("abc")},
    {"x size fails before y", {"abc", "def"}, 1, "", X_ERROR("abc")},
    {"three sizes", {"3", "4", "5"}, 1, "", USAGE},
    {"size 1", {"1"}, 1, "", USAGE},
    {"height 1", {"3", "1"}, 1, "", USAGE},
    {"width 1, height 3", {"1", "3"}, 1, "", USAGE},
    {"negative height", {"3", "-4"}, 1, "", USAGE},
    {"trailing letters ignored", {"3abc"}, 0, KERNEL_3, ""},
    {"leading white space skipped", {" \t3"}, 0, KERNEL_3, ""},
    {"carriage return skipped", {"\r3"}, 0, KERNEL_3, ""},
    {"line feed, vertical tab, form feed skipped", {"\n\v\f3"}, 0, KERNEL_3, ""},
    {"letters after digits ignored", {"3x3"}, 0, KERNEL_3, ""},
    {"letter after a weight ignored", {"-weight", "6x", "3"}, 0, KERNEL_3, ""},
    {"plus sign", {"+3"}, 0, KERNEL_3, ""},
    {"exponent", {"0.3e1"}, 0, KERNEL_3, ""},
    {"incomplete exponent ignored", {"3e+"}, 0, KERNEL_3, ""},
    {"point without digits", {"3.", "3."}, 0, KERNEL_3, ""},
    {"point then digits", {"-weight", ".0", "3"}, 0, ALL_255_3, ""},
    {"lone point", {"."}, 1, "", X_ERROR(".")},
    {"sign alone", {"+"}, 1, "", X_ERROR("+")},
    // Hexadecimal, infinity and NaN are not decimal numbers.
    {"hex size reads 0", {"0x10"}, 1, "", USAGE},
    {"upper-case hex size reads 0", {"0X10"}, 1, "", USAGE},
    {"upper-case hex weight reads 0", {"-weight", "0X1", "3"}, 0, ALL_255_3, ""},
    {"hex weight reads 0", {"-weight", "0x10", "3"}, 0, ALL_255_3, ""},
    {"hex fraction reads 0", {"-weight", "-0x1.8p1", "3"}, 0, ALL_255_3, ""},
    {"inf", {"inf"}, 1, "", X_ERROR("inf")},
    {"infinity", {"3", "infinity"}, 1, "", Y_ERROR("infinity")},
    {"nan", {"NAN"}, 1, "", X_ERROR("NAN")},
    {"weight inf", {"-weight", "inf", "3"}, 1, "", USAGE},
    {"format characters are data", {"%s%n"}, 1, "", X_ERROR("%s%n")},
    // --help and --version are taken only as the first argument, whole.
    {"--help as a size", {"3", "--help"}, 1, "", Y_ERROR("--help")},
    {"--version after an option is an option", {"-weight", "2", "--version"}, 1, "", USAGE},
    {"-help is an unknown option", {"-help"}, 1, "", USAGE},
    {"-version is an unknown option", {"-version"}, 1, "", USAGE},
    {"--helpx is an unknown option", {"--helpx"}, 1, "", USAGE},
    {"--v is an unknown option", {"--v"}, 1, "", USAGE},
    // Extreme weights: clamping and grey levels that are not finite.
    {"weight -1 clamps below -maximum", {"-weight", "-1", "2.5"}, 0,
     "P2\n3 3\n255\n   0 255  69\n 255 168  30\n  69  30  92\n", ""},
    {"weight -1: infinite edge cells", {"-weight", "-1", "3"}, 0,
     "P2\n3 3\n255\n 127 255 127\n 255 127 255\n 127 255 127\n", ""},
    {"weight 1e999 is infinite", {"-weight", "1e999", "3"}, 0,
     "P2\n3 3\n255\n 127 127 127\n 127 127 127\n 127 127 127\n", ""},
    {"weight -1e999", {"-weight", "-1e999", "2"}, 0, "P2\n2 2\n255\n 127 127\n 127 127\n", ""},
    {"underflowing weight is 0", {"-weight", "1e-999", "3"}, 0, ALL_255_3, ""},
    // Wide rows with infinite and NaN cells, through the vectorised loops.
    {"weight -1 5: infinite ring", {"-weight", "-1", "5"}, 0,
     "P2\n5 5\n255\n 127 127 127 127 127\n 127 127 255 127 127\n 127 255 127 255 127\n"
     " 127 127 255 127 127\n 127 127 127 127 127\n", ""},
    {"weight -1 21", {"-weight", "-1", "21"}, 0, "", "",
     "4faa7aa87262394dfd8f68d68279212af81fca1f983892a74c559f0e91faeca3"},
    {"weight 1e999 33: NaN centre", {"-weight", "1e999", "33"}, 0, "", "",
     "ad6ba4a00ca5ec672a3dff387e9933d43e1d9b99d9c66ff1a392a1b205d93d91"},
    {"weight -1 9 x 40", {"-weight", "-1", "9", "40"}, 0, "", "",
     "795c380c7ce601c85bb18386b01ab35ce315cf4c366f58e86d009022efcd96d0"},
    // -maxval: the maximum grey value, 1..65535, digits only.
    {"-maxval 65535", {"-maxval", "65535", "3"}, 0, KERNEL_3_65535, ""},
    {"-maxval 255 is the default", {"-maxval", "255", "3"}, 0, KERNEL_3, ""},
    {"-maxval leading zeros", {"-maxval", "0065535", "3"}, 0, KERNEL_3_65535, ""},
    {"-maxval 1", {"-maxval", "1", "3"}, 0, "P2\n3 3\n1\n   0   0   0\n   0   1   0\n   0   0   0\n", ""},
    {"-maxval 2: zero is 1", {"-maxval", "2", "3"}, 0, "P2\n3 3\n2\n   1   1   1\n   1   2   1\n   1   1   1\n", ""},
    {"-maxval 10000: 4, 5 and 6 bytes a cell", {"-maxval", "10000", "-weight", "0.5", "3"}, 0,
     "P2\n3 3\n10000\n 7928 8333 7928\n 8333 10000 8333\n 7928 8333 7928\n", ""},
    {"-weight 2 -maxval 65535", {"-weight", "2", "-maxval", "65535", "3"}, 0,
     "P2\n3 3\n65535\n 41326 43690 41326\n 43690 65535 43690\n 41326 43690 41326\n", ""},
    {"-m abbreviates", {"-m", "65535", "3"}, 0, KERNEL_3_65535, ""},
    {"-maxv abbreviates", {"-maxv", "65535", "3"}, 0, KERNEL_3_65535, ""},
    {"last -maxval wins", {"-maxval", "1000", "-maxval", "255", "3"}, 0, KERNEL_3, ""},
    {"-maxval between weights", {"-weight", "0", "-maxval", "65535", "-weight", "2", "3"}, 0,
     "P2\n3 3\n65535\n 41326 43690 41326\n 43690 65535 43690\n 41326 43690 41326\n", ""},
    {"-maxval: NaN levels at half", {"-weight", "1e999", "-maxval", "65535", "2"}, 0,
     "P2\n2 2\n65535\n 32767 32767\n 32767 32767\n", ""},
    {"-maxval: infinite cells at the top", {"-weight", "-1", "-maxval", "1000", "3"}, 0,
     "P2\n3 3\n1000\n 500 1000 500\n 1000 500 1000\n 500 1000 500\n", ""},
    {"-maxval: clamped at 0", {"-weight", "-1", "-maxval", "1000", "2.5"}, 0,
     "P2\n3 3\n1000\n   0 1000 271\n 1000 661 118\n 271 118 363\n", ""},
    {"-maxval 9999 -weight -1 21", {"-maxval", "9999", "-weight", "-1", "21"}, 0, "", "",
     "d46bf456b8f60e1207a39d182e76d76e9dd38e7ae0238d592169e3405e1a80c7"},
    {"-maxval 65535: rows across the buffer's end", {"-maxval", "65535", "-weight", "0.01", "1200", "300"}, 0,
     "", "", "c9000c0636f09947d8ea40775ff7cc75da8ac497ba583500d858ffca294c30da"},
    {"-maxval 0", {"-maxval", "0", "3"}, 1, "", MAXVAL_ERROR("0")},
    {"-maxval 65536", {"-maxval", "65536", "3"}, 1, "", MAXVAL_ERROR("65536")},
    {"-maxval far too large", {"-maxval", "99999999999999999999", "3"}, 1, "", MAXVAL_ERROR("99999999999999999999")},
    {"-maxval 2^64 + 255", {"-maxval", "18446744073709551871", "3"}, 1, "", MAXVAL_ERROR("18446744073709551871")},
    {"-maxval 655350", {"-maxval", "655350", "3"}, 1, "", MAXVAL_ERROR("655350")},
    {"-maxval 65535 with a leading zero and a digit more", {"-maxval", "0655359", "3"}, 1, "", MAXVAL_ERROR("0655359")},
    {"-maxval abc", {"-maxval", "abc", "3"}, 1, "", MAXVAL_ERROR("abc")},
    {"-maxval empty", {"-maxval", "", "3"}, 1, "", MAXVAL_ERROR("")},
    {"-maxval 1.5", {"-maxval", "1.5", "3"}, 1, "", MAXVAL_ERROR("1.5")},
    {"-maxval 2.55e2", {"-maxval", "2.55e2", "3"}, 1, "", MAXVAL_ERROR("2.55e2")},
    {"-maxval +255", {"-maxval", "+255", "3"}, 1, "", MAXVAL_ERROR("+255")},
    {"-maxval -1", {"-maxval", "-1", "3"}, 1, "", MAXVAL_ERROR("-1")},
    {"-maxval with leading space", {"-maxval", " 255", "3"}, 1, "", MAXVAL_ERROR(" 255")},
    {"-maxval 255abc", {"-maxval", "255abc", "3"}, 1, "", MAXVAL_ERROR("255abc")},
    {"-maxval format characters are data", {"-maxval", "%s%n", "3"}, 1, "", MAXVAL_ERROR("%s%n")},
    {"-maxval refused before a later bad weight", {"-maxval", "0", "-weight", "abc", "3"}, 1, "", MAXVAL_ERROR("0")},
    {"a bad weight refused before a later -maxval", {"-weight", "abc", "-maxval", "0", "3"}, 1, "", USAGE},
    {"a bad -maxval refused though a later one is good", {"-maxval", "0", "-maxval", "255", "3"}, 1, "", MAXVAL_ERROR("0")},
    {"-maxval last", {"-maxval"}, 1, "", USAGE},
    {"-maxval without a size", {"-maxval", "255"}, 1, "", USAGE},
    {"-maxvalx is an unknown option", {"-maxvalx", "255", "3"}, 1, "", USAGE},
    {"-M is an unknown option", {"-M", "255", "3"}, 1, "", USAGE},
    {"-maxval after a size is a size", {"3", "-maxval", "255"}, 1, "", USAGE},
    {"-maxval does not change the size errors", {"-maxval", "65535", "abc"}, 1, "", X_ERROR("abc")},
    // -raw: a binary PGM of the same levels, a byte a cell below 256, two from 256 on.
    {"-raw 3", {"-raw", "3"}, 0, RAW_3, ""},
    {"-raw -maxval 65535", {"-raw", "-maxval", "65535", "3"}, 0, RAW_3_65535, ""},
    {"-maxval 65535 -raw", {"-maxval", "65535", "-raw", "3"}, 0, RAW_3_65535, ""},
    {"-raw -maxval 255", {"-raw", "-maxval", "255", "3"}, 0, RAW_3, ""},
    {"-raw -maxval 256: two bytes, zero is 128", {"-raw", "-maxval", "256", "-weight", "0", "2"}, 0,
     BYTES("P5\n2 2\n256\n\x01\x00\x01\x00\x01\x00\x01\x00"), ""},
    {"-raw -maxval 1", {"-maxval", "1", "-raw", "3"}, 0, BYTES("P5\n3 3\n1\n\0\0\0\0\x01\0\0\0\0"), ""},
    {"-r abbreviates", {"-r", "3"}, 0, RAW_3, ""},
    {"-ra abbreviates", {"-ra", "3"}, 0, RAW_3, ""},
    {"-raw twice", {"-raw", "-raw", "3"}, 0, RAW_3, ""},
    {"-raw between weights", {"-weight", "0", "-raw", "-weight", "6", "3"}, 0, RAW_3, ""},
    {"-raw 1.0001", {"-raw", "1.0001"}, 0, BYTES("P5\n1 1\n255\n\xff"), ""},
    {"-raw 3.5 x 2", {"-raw", "3.5", "2"}, 0, BYTES("P5\n4 2\n255\n\xbc\xff\xd6\xae\xbc\xff\xd6\xae"), ""},
    {"-raw: clamped and infinite cells", {"-raw", "-weight", "-1", "2.5"}, 0,
     BYTES("P5\n3 3\n255\n\x00\xff\x45\xff\xa8\x1e\x45\x1e\x5c"), ""},
    {"-raw: NaN levels at half", {"-raw", "-weight", "1e999", "-maxval", "65535", "2"}, 0,
     BYTES("P5\n2 2\n65535\n\x7f\xff\x7f\xff\x7f\xff\x7f\xff"), ""},
    {"-raw -weight -1 21", {"-raw", "-weight", "-1", "21"}, 0, "", "",
     "18282716a68305f2b487031fe9afb768295ebab08d3ec92e09b6e27dca43151c"},
    {"-raw -maxval 300: NaN centre", {"-raw", "-maxval", "300", "-weight", "1e999", "33"}, 0, "", "",
     "314fcadd64feafe5f3001c90a56633126252f82ad9e6d12073ac22919a87f364"},
    {"-raw -maxval 65535: rows across the buffer's end", {"-raw", "-maxval", "65535", "-weight", "0.01", "1200", "300"}, 0,
     "", "", "4bb04b59e71fe471f951a8e7fcf10c4661f334c3e107ed9320e6e3a14ed5b20b"},
    {"-raw: 8-bit across the buffer's end", {"-raw", "-weight", "0.01", "600", "500"}, 0, "", "",
     "2d73036db1d8a61c58dde87d7742cf3bf4e60217bdbeca152f9f679677467c18"},
    {"-raw alone", {"-raw"}, 1, "", USAGE},
    {"-rawx is an unknown option", {"-rawx", "3"}, 1, "", USAGE},
    {"-R is an unknown option", {"-R", "3"}, 1, "", USAGE},
    {"-raw after a size is a size", {"3", "-raw"}, 1, "", Y_ERROR("-raw")},
    {"-raw is no weight", {"-weight", "-raw", "3"}, 1, "", USAGE},
    {"-raw is no -maxval", {"-maxval", "-raw", "3"}, 1, "", MAXVAL_ERROR("-raw")},
    {"-raw does not change the size errors", {"-raw", "abc"}, 1, "", X_ERROR("abc")},
    {"-raw too large", {"-raw", "100000"}, 1, "", TOO_LARGE("100000", "100000", "74.5 GiB")},
    // Sizes too large.
    {"size 1e999", {"1e999"}, 1, "", TOO_WIDE},
    {"size 1e308", {"1e308"}, 1, "", TOO_WIDE},
    {"size 3e9", {"3e9", "2"}, 1, "", TOO_WIDE},
    {"height 1e308", {"3", "1e308"}, 1, "", TOO_HIGH},
    {"height one past int32", {"3", "2147483647.5"}, 1, "", TOO_HIGH},
    {"cells overflow", {"2147483647", "2147483647"}, 1, "",
     TOO_LARGE("2147483647", "2147483647", "32.0 EiB")},
    {"74.5 GiB of cells", {"100000"}, 1, "", TOO_LARGE("100000", "100000", "74.5 GiB")},
    {"107.3 GiB of cells", {"120000"}, 1, "", TOO_LARGE("120000", "120000", "107.3 GiB")},
    {"cells x 8 wraps to a small size", {"2147437309", "1073764994"}, 1, "",
     TOO_LARGE("2147437309", "1073764994", "16.0 EiB")},
    {"message names cell counts, not sizes", {"100000.2"}, 1, "", TOO_LARGE("100001", "100001", "74.5 GiB")},
    // Widths of whole chunks of 1024 cells: one line feed a row, no more.
    {"1024 wide, a chunk a row", {"-weight", "0.01", "1024", "3"}, 0, "", "",
     "2c04e200bb298280d1293fb02c0c44a75b1840f85d49b7f8f8169ffc5cd05e31"},
    {"2048 wide, two chunks a row", {"2048", "2"}, 0, "", "",
     "ff255d197591f2bbe1968d4cfbecc20edd8bbd7da0fac4744c4c49da223e4e2f"},
    {"1024 wide at 65535", {"-maxval", "65535", "-weight", "0.01", "1024", "3"}, 0, "", "",
     "d850428a23052884de55d67e5a16bb652e0c6329a1b5300ba9fa91f31d0ce9f1"},
    // Rows whose text ends exactly at the end of the output buffer.
    {"row ends at the buffer's end, 120 wide", {"-weight", "0.01", "120", "1200"}, 0, "", "",
     "148a7694121f0b1a6b7728d23a68ee54ae10bca4694d8643daa8cf4c2c95433d"},
    {"row ends at the buffer's end, 354 wide", {"354", "1500"}, 0, "", "",
     "65e7b23c3f1cd9ab037b9ad033814c93054df8b3fb2bb7e50743129be68efd14"},
};
// clang-format on
