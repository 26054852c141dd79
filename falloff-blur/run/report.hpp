// How falloff-blur tells what went wrong: one line on standard error,
// "falloff-blur: SUBJECT: REASON", naming the file it concerns as the user
// wrote it (quoted where it holds what a terminal would act on), and
// nothing else there: what the libraries would print is kept from it.
#pragma once

#include <cstddef>
#include <mutex>

#if defined(__GNUC__)
#define BLUR_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define BLUR_PRINTF(f, a)
#endif

// The program's name, as every line begins.
extern const char program_name[];

// Exit statuses: the output was written; a failure; misuse of the command line.
enum { status_written = 0, status_failed = 1, status_misuse = 2 };

// The room for one line: a name quoted at its longest, and a reason.
enum { line_size = 24576 };

// The first failure noted for a picture, or for the run: its line. Any
// thread may note one; later ones are dropped.
struct failure {
    std::mutex lock;
    bool noted = false;
    char line[line_size];
};

// Notes "falloff-blur: SUBJECT: " and the printf-style reason (no line feed:
// one is added) in f, unless one is noted there already. Returns false, so
// that a step can end with `return note(...)`.
bool note(failure *f, const char *subject, const char *format, ...) BLUR_PRINTF(3, 4);

// Whether a failure is noted in f.
bool noted(failure *f);

// Writes the line noted in f to standard error (a line saying that none
// was, where none was).
void report(failure *f);

// Writes the line now, removes every temporary output and ends the run
// with status 1: for a failure that leaves nothing to go on with (the
// command line, the kernel, a library's fatal error). Any thread.
[[noreturn]] void fail(const char *subject, const char *format, ...) BLUR_PRINTF(2, 3);

// Writes text, a whole line already, to standard error as far as it takes
// it (a write that fails or takes nothing ends the attempt). Safe in a
// signal handler.
void write_report(const char *text);

// Where standard error is a terminal and the run is over a second old,
// text (no line feed) on one line in place of the progress before it, at
// most ten times a second; elsewhere nothing. Any thread.
void show_progress(const char *text);

// Erases the progress line, where one stands. (write_report erases it
// before any line it writes.)
void end_progress();

// libvips' reason for its last failure: the first line of its error
// buffer, without the name of the part that wrote it ("VipsJpeg: Premature
// end of input file" gives "Premature end of input file"), or `otherwise`
// where it holds none. The buffer is cleared. Into out, size bytes.
const char *library_reason(char *out, size_t size, const char *otherwise);

// What the libraries logged while a thread worked for one picture's
// loader: the first warning or error, which the picture's check judges.
struct library_complaints {
    std::mutex lock;
    // A message to pass over (one about metadata alone), or null for none.
    bool (*harmless)(const void *context, const char *message) = nullptr;
    const void *context = nullptr;
    bool any = false;      // a message not passed over came
    char first[1024] = ""; // the first of them
};

// Takes over what GLib would print for libvips and the libraries under it.
// A warning or error logged by a thread that listens (listen_for) is kept
// for its picture; any other is a writer's remark, and dropped; a fatal one
// (a failed allocation) ends the run with one line naming fatal_subject.
void capture_library_messages();

// Says whom the calling thread works for (null: nobody): what a library
// logs meanwhile goes to c.
void listen_for(library_complaints *c);

// The name a fatal failure of a library is reported under: the picture at
// work. Copied.
void set_fatal_subject(const char *subject);
