// The support layer: start-up over the command line, option keyword
// matching, and the two reports that end a failed run (usage and error).
// The program's own words (its usage, its help) are the program's.
#pragma once

#include <cstddef>

#if defined(__GNUC__)
#define SUPPORT_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define SUPPORT_PRINTF(f, a)
#endif

// The program's name, as the reports print it: the last path component of
// argv[0] as pgm_init found it ("falloff" before pgm_init, or when argv[0]
// is missing or empty; on Windows "\" and ":" also separate, and ".exe" is
// dropped).
extern const char *pm_progname;

// A line that pm_usage writes after the usage line, set by the program: a
// printf format whose one conversion, "%s", is the program name. Null by
// default: no second line.
extern const char *pm_usage_note;

// Start-up; call once, before any argument is examined. Records the program
// name (pm_progname). On platforms with text and binary streams, puts the
// standard streams in binary mode (LF stays LF). Takes no argument of its
// own: *argc and argv are left as they are.
void pgm_init(int *argc, char **argv);

// Non-zero when arg is a prefix of keyword and at least min_length characters
// long, so with min_length 2 each of "-w" ... "-weight" matches "-weight".
// Case-sensitive. Zero otherwise, including for a longer or empty arg.
int pm_keymatch(const char *arg, const char *keyword, int min_length);

// Writes "usage: NAME " + usage + "\n" to standard error, then the
// pm_usage_note line where there is one, and exits with status 1. Both
// reports are written with write(2), and end the run even where standard
// error takes no bytes.
[[noreturn]] void pm_usage(const char *usage);

// Writes "NAME: " and then format, printf-style, with the arguments, to
// standard error, and exits with status 1. The arguments are only ever data:
// a "%" inside a string argument is printed as it is. The format supplies the
// final newline.
[[noreturn]] void pm_error(const char *format, ...) SUPPORT_PRINTF(1, 2);

// Writes count bytes to descriptor fd with write(2), in as many calls as
// the system needs: a short write goes on with the rest and an interrupted
// one (EINTR) is tried again. Returns false on the first failure, with
// errno telling why, or with errno 0 where write(2) took no bytes of a
// non-empty count (which sets no errno): retrying that would spin for ever.
// The reports write with it, the image goes out through it, and so do
// falloff-blur's output and messages.
bool write_fully(int fd, const void *bytes, size_t count);

// How the run ends after a report: std::exit unless an in-process harness
// (the fuzzer) points this at a function of its own, which must not return
// (it jumps back to the harness). Null by default.
extern void (*support_exit_hook)(int status);
