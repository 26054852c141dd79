// The support layer: start-up over the command line, option keyword matching,
// and the two reports that end a failed run (usage and error).
#pragma once

#if defined(__GNUC__)
#define SUPPORT_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define SUPPORT_PRINTF(f, a)
#endif

// Start-up; call once, before any argument is examined. Records the program
// name for reports: the last path component of argv[0] ("falloff" when argv[0]
// is missing or empty; on Windows "\" also separates and ".exe" is dropped).
// On platforms with text and binary streams, puts the standard streams in binary
// mode (LF stays LF). Takes no arguments out of the vector: *argc and argv stay as they are.
void pgm_init(int *argc, char **argv);

// Non-zero when arg is a prefix of keyword and at least min_length characters
// long, so with min_length 2 each of "-w" ... "-weight" matches "-weight".
// Case-sensitive. Zero otherwise, including for a longer or empty arg.
int pm_keymatch(const char *arg, const char *keyword, int min_length);

// Writes "usage: NAME " + usage + "\n" to standard error and exits with status 1.
[[noreturn]] void pm_usage(const char *usage);

// Writes "NAME: " and then format, printf-style, with the arguments, to
// standard error, and exits with status 1. The arguments are only ever data:
// a "%" inside a string argument is printed as it is. The format supplies the
// final newline.
[[noreturn]] void pm_error(const char *format, ...) SUPPORT_PRINTF(1, 2);
