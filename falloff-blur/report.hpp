// How a run of falloff-blur ends when it cannot finish: one line on
// standard error, "falloff-blur: SUBJECT: REASON", naming the file it
// concerns as the user wrote it, the temporary output removed, status 1.
// Also the signals that stop a run, and the messages libvips and its
// loaders would print, which are kept from standard error.
#pragma once

#if defined(__GNUC__)
#define BLUR_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define BLUR_PRINTF(f, a)
#endif

// The program's name, as every report begins.
extern const char program_name[];

// Exit statuses: the output was written; a failure; misuse of the command line.
enum { status_written = 0, status_failed = 1, status_misuse = 2 };

// Reports "falloff-blur: SUBJECT: " and the printf-style message (no line
// feed: one is added), removes the temporary output, and exits with status
// 1. From the main thread only; other threads note_failure.
[[noreturn]] void fail(const char *subject, const char *format, ...) BLUR_PRINTF(2, 3);

// Keeps the first failure found in any thread (later ones are dropped), for
// fail_noted to report once the work has stopped. Thread-safe.
void note_failure(const char *subject, const char *format, ...) BLUR_PRINTF(2, 3);

// Whether a failure has been noted.
bool failure_noted();

// Reports the noted failure as fail does.
[[noreturn]] void fail_noted();

// The first line of libvips' error buffer without the name of the part
// that wrote it ("VipsJpeg: Premature end of input file" gives "Premature
// end of input file"), or the text of a message a library logged, or
// "an error of the image library" when there is neither.
const char *library_reason();

// Takes over every message GLib would print for libvips and the libraries
// under it: none reaches standard error. The first warning or error logged
// while the picture is being read (see reading_picture) is kept for
// library_reason; any other is a writer's remark, and dropped. Call before
// anything else of libvips.
void capture_library_messages();

// Says whether the calling thread is reading the picture (its loader's
// work), so that what a library logs meanwhile counts against the picture.
void reading_picture(bool reading);

// Whether a library logged a warning or an error while the picture was read.
bool library_complained();

// The file that a failure or a stopping signal removes, or null for none:
// the temporary output while it is being written. Copied; at most 4095 bytes.
void set_temporary_file(const char *path);

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that
// no file opened later takes its number; closed_at_start then says so.
void guard_standard_streams();
bool closed_at_start(int fd);

// SIGINT, SIGTERM and SIGHUP, unless ignored when the run began: each
// removes the temporary output, reports "SUBJECT: stopped by SIGNAME" in
// one line, and ends the run by that signal. subject names the output.
void catch_stopping_signals(const char *subject);
