// The signals: the stopping ones taken by a thread of their own, under the
// lock of the outputs; the fatal ones ending the run in one line; and the
// record of the temporary outputs both remove.
#include "run/run.hpp"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <unistd.h>

namespace {

sigset_t stopping; // the stopping signals this run takes

} // namespace

const char *signal_name(int number) {
    switch (number) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGSYS:
        return "SIGSYS";
    case SIGKILL:
        return "SIGKILL";
    default:
        return "a signal";
    }
}

namespace {

// Puts parts together into line (size bytes), by hand: safe in a handler.
void join(char *line, size_t size, std::initializer_list<const char *> parts) {
    size_t at = 0;
    for (const char *part : parts)
        for (; *part && at < size - 2; part++)
            line[at++] = *part;
    line[at++] = '\n';
    line[at] = '\0';
}

} // namespace

// Ends the run by the signal itself, so that a shell sees 128 + its number
// and a loop stops as well: its default action, unblocked, raised again.
void die_by(int number) {
    signal(number, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, number);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    raise(number);
    _exit(128 + number);
}

namespace {

void *take_stopping_signals(void *) {
    for (;;) {
        int number = 0;
        if (sigwait(&stopping, &number) != 0) continue;
        std::lock_guard<std::mutex> hold(the_run.outputs);
        if (the_run.all_written) continue; // in place: the run ends as it would
        remove_temporaries();
        char name[sizeof the_run.stop_subject * 4], line[sizeof name + 64];
        quote_name(name, sizeof name,
                   the_run.stop_subject[0] ? the_run.stop_subject : program_name);
        std::snprintf(line, sizeof line, "%s: %s: stopped by %s\n", program_name, name,
                      signal_name(number));
        write_report(line);
        die_by(number);
    }
}

// A fault, or an abort: whatever was being written goes, with one line.
// (Quoting is plain arithmetic on the text: safe here.)
void fatal_signal(int number) {
    remove_temporaries();
    char name[sizeof the_run.fatal_subject * 4], line[sizeof name + 160];
    quote_name(name, sizeof name, the_run.fatal_subject);
    join(line, sizeof line,
         {program_name, ": ", name, ": stopped by ", signal_name(number),
          number == SIGABRT || number == SIGTRAP ? " (a library gave up)"
                                                 : " (a fault of falloff-blur or a library)"});
    write_report(line);
    die_by(number);
}

} // namespace

void catch_fatal_signals() {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    const bool faults_are_the_sanitizers = true;
#else
    const bool faults_are_the_sanitizers = false;
#endif
#elif defined(__SANITIZE_ADDRESS__)
    const bool faults_are_the_sanitizers = true;
#else
    const bool faults_are_the_sanitizers = false;
#endif
    for (int number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS}) {
        const bool fault = number != SIGABRT && number != SIGTRAP;
        if (fault && faults_are_the_sanitizers) continue;
        struct sigaction now = {};
        now.sa_handler = fatal_signal;
        sigfillset(&now.sa_mask);
        sigaction(number, &now, nullptr);
    }
}

const sigset_t &stopping_signals() {
    return stopping;
}

void block_stopping_signals() {
    sigemptyset(&stopping);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction was;
        if (sigaction(number, nullptr, &was) == 0 && was.sa_handler == SIG_IGN)
            continue; // ignored when the run began (nohup): it stays ignored
        sigaddset(&stopping, number);
    }
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
}

void start_signal_thread(const char *subject) {
    pthread_t thread;
    const int error =
        start_thread(&thread, "blur signals", take_stopping_signals, nullptr, size_t(256) << 10);
    if (error != 0) fail(subject, "cannot start a thread: %s", thread_failure(error));
    pthread_detach(thread);
}

int hold_temporary(const char *path) {
    for (int i = 0; i < temporaries_at_most; i++) {
        temporary_slot &t = the_run.temporaries[i];
        if (t.used) continue;
        std::snprintf(t.path, sizeof t.path, "%s", path);
        std::atomic_signal_fence(std::memory_order_seq_cst); // the path before the flag
        t.used = 1;
        if (the_run.batch_temporary)
            std::snprintf(the_run.batch_temporary, sizeof t.path, "%s", path);
        return i;
    }
    return -1;
}

void drop_temporary(int slot) {
    if (slot >= 0 && slot < temporaries_at_most) the_run.temporaries[slot].used = 0;
    if (the_run.batch_temporary) the_run.batch_temporary[0] = '\0';
}
