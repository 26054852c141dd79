// The support layer: start-up over the command line (with --help and
// --version), option keyword matching, and the two reports that end a failed
// run (usage and error).
#pragma once

#if defined(__GNUC__)
#define SUPPORT_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define SUPPORT_PRINTF(f, a)
#endif

// The tool's usage text, as pm_usage prints it after "usage: NAME ".
extern const char falloff_usage[];

// The whole synopsis, -maxval and -raw included, as --help prints it after
// "usage: NAME ".
extern const char falloff_synopsis[];

// Start-up; call once, before any argument is examined. Records the program
// name for reports: the last path component of argv[0] ("falloff" when argv[0]
// is missing or empty; on Windows "\" also separates and ".exe" is dropped).
// On platforms with text and binary streams, puts the standard streams in
// binary mode (LF stays LF).
// Takes the options of its own when one is the first argument (argv[1], with
// *argc above 1), and ends the run there: "--help" writes the usage line and a
// short description to standard output, "--version" writes "falloff VERSION";
// status 0 once the text is flushed and standard output closed, or a pm_error
// report with the system's reason (status 1) when that fails. Any other
// command line is left as it is: *argc and argv are not changed.
void pgm_init(int *argc, char **argv);

// Non-zero when arg is a prefix of keyword and at least min_length characters
// long, so with min_length 2 each of "-w" ... "-weight" matches "-weight".
// Case-sensitive. Zero otherwise, including for a longer or empty arg.
int pm_keymatch(const char *arg, const char *keyword, int min_length);

// Writes "usage: NAME " + usage + "\n" to standard error, then a line that
// names the options beyond it, "also: [-maxval n] [-raw]; see NAME --help",
// and exits with status 1.
[[noreturn]] void pm_usage(const char *usage);

// Writes "NAME: " and then format, printf-style, with the arguments, to
// standard error, and exits with status 1. The arguments are only ever data:
// a "%" inside a string argument is printed as it is. The format supplies the
// final newline.
[[noreturn]] void pm_error(const char *format, ...) SUPPORT_PRINTF(1, 2);

// The report of a failed write, flush or close of standard output, errno
// telling why: "NAME: writing standard output: REASON", status 1.
[[noreturn]] void report_write_error();

// How the run ends after a report, --help or --version: std::exit unless an
// in-process harness (the fuzzer) points this at a function of its own, which
// must not return (it jumps back to the harness). Null by default.
extern void (*support_exit_hook)(int status);
