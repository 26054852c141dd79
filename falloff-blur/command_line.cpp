// The command line: options (one table of them) before the operands
// "kernel input output", "--" ending them, --help and --version.
#include "falloff_blur.hpp"
#include "support.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <system_error>

#if !defined(FALLOFF_VERSION)
#error "the build defines FALLOFF_VERSION from project(VERSION)"
#endif

namespace {

// Turns the arguments into a blur_request, or ends the run with help, the version or a misuse.
// read_command_line looks each option up in the options table and calls its take function, which
// checks the value and stores it in the request. The same table feeds synopsis and help, so a new
// entry there reaches the parser, the usage line and --help together. Once the options end, the
// remaining names are read as a batch if -o was given, else as one kernel, input and output.
const char version_text[] = "falloff-blur " FALLOFF_VERSION "\n";

// A whole number from low to high, or -1.
long whole_number(const char *text, long low, long high) {
    // from_chars skips no blanks and takes no plus sign, and comparing its end with the text's end
    // refuses "12x". A number too large for a long shows in ec. Callers need low above -1, so that
    // -1 can only mean a refusal.
    const char *end = text + std::strlen(text);
    long value = 0;
    const std::from_chars_result read = std::from_chars(text, end, value);
    if (read.ec != std::errc() || read.ptr != end || value < low || value > high) return -1;
    return value;
}

// The name is stored as it was typed; it is not compared with the known formats here.
void take_format(blur_request *r, const char *value) {
    r->format = value;
}

void take_quality(blur_request *r, const char *value) {
    r->quality = int(whole_number(value, 1, 100));
    if (r->quality < 0) fail("-quality", "takes a whole number from 1 to 100, not \"%s\"", value);
}

// Names must match exactly, case included, unlike the colour names of -background.
void take_edge(blur_request *r, const char *value) {
    static const struct {
        const char *name;
        edge_rule rule;
    } rules[] = {{"extend", edge_extend}, {"mirror", edge_mirror}, {"wrap", edge_wrap}};
    for (const auto &e : rules)
        if (std::strcmp(e.name, value) == 0) {
            r->edge = e.rule;
            return;
        }
    fail("-edge", "takes extend, mirror or wrap, not \"%s\"", value);
}

// The upper bound, 2^30, keeps the narrowing from long to int exact.
void take_page(blur_request *r, const char *value) {
    r->page = int(whole_number(value, 1, 1 << 30));
    if (r->page < 0) fail("-page", "takes the number of a page, from 1, not \"%s\"", value);
}

void take_pattern(blur_request *r, const char *value) {
    // Steps over two characters at a time, so the second % of a "%%" is not taken for the start of
    // another pair: in "a%%s" the pair is "%%" and the s is plain text. A % at the very end has no
    // partner and is shown in the message with a blank after it.
    for (const char *c = std::strchr(value, '%'); c; c = std::strchr(c + 2, '%'))
        if (c[1] != 's' && c[1] != '%')
            fail("-o", "takes %%s for each input's name and %%%% for a %%, not \"%%%c\"",
                 c[1] ? c[1] : ' ');
    r->pattern = value;
}

void take_limit(blur_request *r, const char *value) {
    // 2^50, or 1125899906842624, needs more than 32 bits, hence long long here instead of
    // whole_number's long, which is that narrow on some platforms.
    const long long most = 1ll << 50;
    const char *end = value + std::strlen(value);
    long long pixels = 0;
    const std::from_chars_result read = std::from_chars(value, end, pixels);
    if (read.ec != std::errc() || read.ptr != end || pixels < 1 || pixels > most)
        fail("-limit", "takes a number of pixels from 1 to %lld, not \"%s\"", most, value);
    r->pixel_limit = uint64_t(pixels);
}

void take_strip(blur_request *r, const char *) {
    r->strip = true;
}

// A colour: white, black, grey (gray), or #RGB, #RRGGBB or #RRRRGGGGBBBB
// hexadecimal; into 16-bit levels.
void take_background(blur_request *r, const char *value) {
    static const struct {
        const char *name;
        // 32896 is 128 * 257, the level that #808080 also comes to below.
        uint16_t level;
    } names[] = {{"white", 65535}, {"black", 0}, {"grey", 32896}, {"gray", 32896}};
    for (const auto &n : names)
        if (strcasecmp(n.name, value) == 0) {
            r->background = true;
            for (uint16_t &c : r->colour)
                c = n.level;
            return;
        }
    // Without a leading # the count is 0, and 0 digits or a count that is no multiple of 3 leaves
    // each at 0, which the next test refuses. Nine digits give each = 3 and are refused as well.
    const size_t digits = value[0] == '#' ? std::strlen(value + 1) : 0;
    const size_t each = digits % 3 == 0 ? digits / 3 : 0;
    if ((each == 1 || each == 2 || each == 4) &&
        std::strspn(value + 1, "0123456789abcdefABCDEF") == digits) {
        for (int c = 0; c < 3; c++) {
            // Zeroed and one longer than the longest part, so the copied digits end in a null for
            // strtoul.
            char part[5] = {};
            std::memcpy(part, value + 1 + size_t(c) * each, each);
            const unsigned long v = std::strtoul(part, nullptr, 16);
            const unsigned long top = (1ul << (4 * each)) - 1;
            // Scales 0..top to 0..65535, rounding to nearest by adding half of top. For #80...., v
            // = 128 and top = 255 give 32896; the single digit 8 with top = 15 gives 34952, the
            // same as 8888 in four digits, where top is 65535 and the value stays as it is.
            r->colour[c] = uint16_t((v * 65535 + top / 2) / top);
        }
        r->background = true;
        return;
    }
    fail("-background",
         "takes a colour (white, black, grey, #RGB, #RRGGBB or #RRRRGGGGBBBB), not \"%s\"", value);
}

// The options, as the usage line, --help and the parser take them.
const struct option {
    const char *name;
    const char *value; // its value's word in the usage, or null for a flag
    const char *help;  // its lines in --help
    // Called with the option's value, or with null where the entry is a flag.
    void (*take)(blur_request *, const char *);
} options[] = {
    {"-format", "name",
     "the output's format, one of those it writes (default: from\n"
     "OUTPUT's extension; PNG for \"-\")",
     take_format},
    {"-quality", "n",
     "the quality of a JPEG, lossy WebP, HEIF, AVIF or JPEG XL, 1 to\n"
     "100 (default: the source JPEG's, else 92)",
     take_quality},
    {"-edge", "rule",
     "what lies beyond the picture's edges: extend (the edge pixels,\n"
     "the default), mirror (reflected about them) or wrap (the picture\n"
     "again, for a texture that tiles)",
     take_edge},
    {"-page", "n", "blur page (or frame) n alone, the first being 1", take_page},
    {"-strip", nullptr, "leave out EXIF (GPS among it), XMP and IPTC; the colour profile stays",
     take_strip},
    {"-background", "colour",
     "the colour alpha is flattened onto where the output holds no\n"
     "alpha (JPEG, PGM, PPM): white, black, grey or #RRGGBB",
     take_background},
    {"-limit", "pixels",
     "the most pixels a picture may have (default 1073741824, 2^30):\n"
     "a guard against a file that claims more than it holds",
     take_limit},
    {"-o", "pattern",
     "a batch: every name after KERNEL is an input, written to PATTERN\n"
     "with %s its name without folder and extension (blurred/%s.jpg)",
     take_pattern},
};

// -o is left out of the list that synopsis builds and written here instead, because it decides
// which of the two forms of operands applies.
const char operands[] = "[--] kernel input output";
const char batch_operands[] = "-o pattern [--] kernel input...";

// The options but -o, then operands, into out: "[-format name] [-quality
// n] ... [--] kernel input output", or a batch's "... -o pattern [--]
// kernel input...".
const char *synopsis(char *out, size_t size, const char *names) {
    // Starts as an empty string because each piece is appended at strlen(out). The size handed to
    // snprintf is what remains, so a list too long for the buffer is cut but still ends in a null.
    out[0] = '\0';
    for (const option &o : options)
        if (std::strcmp(o.name, "-o") != 0)
            std::snprintf(out + std::strlen(out), size - std::strlen(out),
                          o.value ? "[%s %s] " : "[%s] ", o.name, o.value);
    std::snprintf(out + std::strlen(out), size - std::strlen(out), "%s", names);
    return out;
}

// The usage line, and the misuse's status.
[[noreturn]] void usage() {
    // Two buffers for the word lists, as both synopsis calls are arguments of one snprintf and
    // each result must last until it has been printed.
    char line[1400], words[512], batch[512];
    std::snprintf(line, sizeof line, "usage: %s %s\n       %s %s\n", program_name,
                  synopsis(words, sizeof words, operands), program_name,
                  synopsis(batch, sizeof batch, batch_operands));
    write_report(line); // as far as it goes: the status says the rest
    end_run(status_misuse);
}

// What was wrong with the command line, in a line naming the argument
// (quoted where it must be), then the usage.
[[noreturn]] void misuse(const char *format, const char *argument) {
    char quoted[256], what[512], line[600];
    std::snprintf(what, sizeof what, format, quote_name(quoted, sizeof quoted, argument));
    std::snprintf(line, sizeof line, "%s: %s\n", program_name, what);
    write_report(line);
    usage();
}

[[noreturn]] void answer(const char *text) {
    // The write is checked before the run ends with status_written, so help or a version that
    // could not be printed is reported.
    if (!write_fully(1, text, std::strlen(text))) fail("standard output", "%s", write_failure());
    end_run(status_written);
}

[[noreturn]] void help() {
    // Built up piece by piece at its current end, like the synopsis, then written in one go by
    // answer.
    static char text[8192];
    char words[512], batch[512];
    std::snprintf(text, sizeof text,
                  "usage: %s %s\n"
                  "       %s %s\n\n"
                  "Blurs the picture INPUT through KERNEL, a PGM image that falloff wrote,\n"
                  "into OUTPUT, and gives back the same kind of picture: its depth, grey or\n"
                  "colour, alpha, and its colour profile, EXIF, XMP and resolution where the\n"
                  "output holds them. A \"-\" as kernel or input reads standard input (not\n"
                  "both), as output writes standard output. OUTPUT may be INPUT: it is\n"
                  "replaced only once the blur is whole. With -o, every picture after\n"
                  "KERNEL is blurred, several at once, each as a run of one would be:\n"
                  "a failure ends that picture alone, and the status is 0 only where\n"
                  "every output was written.\n"
                  "It reads %s;\n"
                  "it writes %s.\n\n",
                  program_name, synopsis(words, sizeof words, operands), program_name,
                  synopsis(batch, sizeof batch, batch_operands), formats_read(), formats_written());
    for (const option &o : options) {
        char head[64];
        // The column of 18 is exactly the width of "-background colour", the longest head in the
        // table; a longer one would push its help text out of line.
        std::snprintf(head, sizeof head, o.value ? "%s %s" : "%s", o.name, o.value);
        const char *line = o.help;
        // Splits the help at its newlines: the head stands before the first line and blanks before
        // the rest. The newline is stepped over only if there is one, so the last line stops at
        // the terminating null. The text is passed as an argument, so a %s in it is printed as it
        // stands.
        for (bool first = true; *line; first = false) {
            const size_t length = std::strcspn(line, "\n");
            std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text),
                          "  %-18s %.*s\n", first ? head : "", int(length), line);
            line += length + (line[length] == '\n');
        }
    }
    std::snprintf(
        text + std::strlen(text), sizeof text - std::strlen(text),
        "  %-18s ends the options: a name after it may start with \"-\"\n"
        "  %-18s print this help and exit\n"
        "  %-18s print the version and exit\n\n"
        "For example: falloff -maxval 65535 -weight 0.3 31 | falloff-blur - in.jpg out.jpg\n"
        "             falloff-blur -o 'blurred/%%s.jpg' kernel.pgm photos/*.jpg\n"
        "Every format, limit and report is described in the manual page: man falloff-blur\n",
        "--", "-h, --help", "--version");
    answer(text);
}

} // namespace

// Fields whose option is not given stay zero, apart from pixel_limit, which starts at its default.
// The kernel and the inputs point into argv, so argv must outlive the request.
blur_request read_command_line(int argc, char **argv) {
    blur_request request = {};
    request.pixel_limit = picture_pixel_limit;
    int i = 1;
    for (; i < argc; i++) {
        const char *a = argv[i];
        if (std::strcmp(a, "--") == 0) {
            i++;
            break;
        }
        if (a[0] != '-' || a[1] == '\0') break; // the first operand ("-" is one)
        // Acts at once, so options before it have already been checked and whatever follows is not
        // looked at.
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) help();
        if (std::strcmp(a, "--version") == 0) answer(version_text);
        const option *o = nullptr;
        for (const option &each : options)
            if (std::strcmp(each.name, a) == 0) o = &each;
        if (!o) misuse("unknown option %s", a);
        // The next argument is taken as the value whatever it starts with, so in "-o -strip" the
        // pattern is "-strip". Advancing i here leaves the loop's own step to move on to the next
        // option.
        if (o->value && ++i == argc) misuse("%s takes a value", a);
        o->take(&request, o->value ? argv[i] : nullptr);
    }
    const int names = argc - i;
    if (request.pattern) {
        // A word that starts with "-" among the names is most likely an option put too late, as in
        // "-o out/%s.jpg k.pgm a.png -strip", and is refused here before it is taken for an input.
        // After "--" such words are names and the check does not run.
        for (int k = i; k < argc && std::strcmp(argv[i - 1], "--") != 0; k++)
            if (argv[k][0] == '-' && argv[k][1] != '\0')
                misuse("%s comes after the names: options go before them", argv[k]);
        if (names < 2) misuse("-o needs a kernel and at least one input%s", "");
        // Starts after the kernel, which may itself be "-".
        for (int k = i + 1; k < argc; k++)
            if (std::strcmp(argv[k], "-") == 0)
                misuse("standard input (%s) cannot be an input of a batch: name its files", "-");
        request.kernel = argv[i];
        request.inputs = argv + i + 1;
        request.input_count = names - 1;
        return request;
    }
    // Only chooses the message, since more than three names end in misuse either way: for "k.pgm
    // in.png out.png -strip" it says that -strip came too late, not that it is a name too many.
    for (int k = i; k < argc && names > 3; k++)
        if (argv[k][0] == '-' && argv[k][1] != '\0' && k > i + 2)
            misuse("%s comes after the names: options go before them", argv[k]);
    if (names > 3)
        misuse("%s is a name too many: a kernel, an input and an output are all it takes (a "
               "batch of inputs takes -o PATTERN)",
               argv[i + 3]);
    if (names < 3) misuse("a kernel, an input and an output are needed%s", "");
    request.kernel = argv[i];
    request.input = argv[i + 1];
    request.output = argv[i + 2];
    // Standard input is one stream and can be read through only once, so it cannot supply two
    // files.
    if (std::strcmp(request.kernel, "-") == 0 && std::strcmp(request.input, "-") == 0)
        misuse("the kernel and the picture cannot both be standard input%s", "");
    return request;
}
