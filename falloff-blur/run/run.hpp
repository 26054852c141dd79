// run/: the frame of a run of falloff-blur, which every step and thread
// shares. Its one context, the_run; the line each failure ends in and the
// libraries' messages kept from standard error (report.hpp); quoting
// (quote.hpp); threads and the workers' pool (threads.hpp); the temporary
// outputs a failure or a signal removes; the signals; and the start of the
// run, where the environment is judged.
#pragma once

#include "run/quote.hpp"
#include "run/report.hpp"
#include "run/threads.hpp"

#include <csignal>
#include <cstdint>
#include <mutex>

// At most this many outputs are written at once.
enum { temporaries_at_most = 64 };

// A temporary output being written, for a failure or a signal to remove.
struct temporary_slot {
    volatile sig_atomic_t used;
    char path[4096];
};

// The run: one a process, reached by the signal and log handlers as the_run.
struct blur_run {
    int report_fd = -1;  // standard error as the run was given it; -1 where closed
    int capture_fd = -1; // what descriptor 2 is meanwhile: what libraries print lands there
    bool closed_at_start[3] = {};
    // Held while a temporary output is made, renamed onto its target or
    // removed, and by a stopping signal's thread: so that a signal finds
    // each output either whole in place or not there at all.
    std::mutex outputs;
    temporary_slot temporaries[temporaries_at_most] = {};
    bool all_written = false;     // every output in place: a stopping signal changes nothing now
    char stop_subject[4096] = ""; // what a stopping signal's line names
    char fatal_subject[4096] = "libvips"; // what a library's fatal failure is said of
    int threads = 1;                      // the most threads that blur at once
    // A picture of a batch: where its batch finds the temporary output's
    // path, to remove it should the picture's process be killed outright.
    char *batch_temporary = nullptr; // 4096 bytes shared with the batch; null elsewhere
    worker_pool pool;                // them, but for the thread that gives the task
};

extern blur_run the_run;

// The run's first step, called before any library's constructor (from
// main's .preinit_array): a closed descriptor 0, 1 or 2 is opened on
// /dev/null (so that no file opened later takes its number), standard error
// is kept aside for the run's lines, and descriptor 2 is pointed at a
// capture, so that what any library prints, from its constructor on, never
// reaches standard error; and the stopping signals blocked, so that one
// that comes from here on is reported by start_signal_thread's thread. A
// library that calls exit(3) before main (a preload's constructor) ends
// the run in one line of what it printed.
void start_early();

// Starts the run, once main is entered and before libvips starts: the
// descriptors start_early found, a library's exit(3) or uncaught exception
// turned into one line, SIGXFSZ ignored (a write beyond the file-size limit
// fails with EFBIG), glibc's arenas and the threads' default stack bounded,
// and the fatal signals caught (catch_fatal_signals).
void start_run();

// Judges the environment: an OpenMP setting a library refused (what it
// printed before main), or a VIPS_CONCURRENCY that is no count of threads
// from 1 to 1024, ends the run in one line; VIPS_CONCURRENCY sets
// the_run.threads, else the usable cores do. Every other libvips setting
// (and G_DEBUG) is cleared before libvips starts, so that none makes it
// print, write a file or wait. (OpenMP runs every region on one thread: see
// GOMP_parallel in threads.cpp.)
void judge_environment();

// SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP and SIGSYS: each removes
// every temporary output and writes one line naming the_run.fatal_subject,
// then ends the run by the signal as it would have (under AddressSanitizer
// the faults are left to it).
void catch_fatal_signals();

// Blocks SIGINT, SIGTERM and SIGHUP (those not ignored when the run began)
// in the calling thread, and so in every thread it starts: all but the one
// start_signal_thread starts to take them.
void block_stopping_signals();

// The thread that takes SIGINT, SIGTERM and SIGHUP (each unless it was
// ignored when the run began): under the_run.outputs it removes every
// temporary output, writes "SUBJECT: stopped by SIGNAME" naming
// stop_subject, and ends the run by that signal; or, once every output is
// in place, lets the run end as it would. Fails, in one line naming
// subject (the picture), where it cannot start.
void start_signal_thread(const char *subject);

// The signals block_stopping_signals blocked, which the run takes.
const sigset_t &stopping_signals();

// "SIGINT", "SIGTERM", ... for a signal's number; "a signal" for another.
const char *signal_name(int number);

// Ends the run by the signal itself, so that a shell sees 128 + its number
// and a loop stops as well: its default action, unblocked, raised again.
[[noreturn]] void die_by(int number);

// Records path as a temporary output; the caller holds the_run.outputs.
// Returns its slot, or -1 where all are taken.
int hold_temporary(const char *path);

// Forgets slot; the caller holds the_run.outputs.
void drop_temporary(int slot);

// Removes every temporary output, for a run that ends. Safe in a signal
// handler (and so takes no lock).
void remove_temporaries();

// Ends the run with status: every temporary output removed, every thread
// ended. Any thread.
[[noreturn]] void end_run(int status);

// Marks the run ended as it should (status 0 or 1, its lines written), so
// that a library's exit(3) is not taken for a failure of its own.
void run_ended();
