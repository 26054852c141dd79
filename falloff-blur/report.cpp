// One line for every failure, from whichever thread finds it; the
// libraries' own messages kept from standard error; the stopping signals.
#include "report.hpp"
#include "support.hpp"

#include <vips/vips.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

const char program_name[] = "falloff-blur";

namespace {

// The report being written, and the first failure noted.
char noted_line[1024];
bool noted = false;
std::mutex noted_lock;

// The first message a library logged while the picture was read, and
// whether one was.
char logged[512];
bool complained = false;
std::mutex logged_lock;
thread_local bool in_loader = false;

// The temporary output, for the signal handler and fail to remove.
char temporary[4096];
volatile sig_atomic_t temporary_set = 0;

// The subject of a stopping signal's report.
char signal_subject[1024];

// "falloff-blur: SUBJECT: " and the message, with a line feed, into line.
void format_line(char *line, size_t size, const char *subject, const char *format, va_list args) {
    int used = std::snprintf(line, size, "%s: %s: ", program_name, subject);
    if (used < 0 || size_t(used) >= size) used = int(size) - 1;
    const int more = std::vsnprintf(line + used, size - size_t(used), format, args);
    size_t end = more < 0 ? size_t(used) : std::strlen(line);
    if (end > size - 2) end = size - 2;
    for (size_t i = 0; i < end; i++)
        if (line[i] == '\n' || line[i] == '\r') line[i] = ' '; // one line, whatever it quotes
    line[end] = '\n';
    line[end + 1] = '\0';
}

// Writes all of text to standard error, as far as it will take it: a write
// that fails or takes nothing ends the attempt rather than spinning. Safe in
// a signal handler.
void write_error(const char *text) {
    write_fully(2, text, std::strlen(text));
}

[[noreturn]] void end_failed(const char *line) {
    if (temporary_set) unlink(temporary);
    write_error(line);
    _exit(status_failed); // other threads may still be at work: end them all, now
}

void keep_message(const char *text) {
    if (!in_loader) return; // a writer's remark ("rounding up IPTC data length")
    std::lock_guard<std::mutex> hold(logged_lock);
    if (!complained && text) {
        std::snprintf(logged, sizeof logged, "%s", text);
        char *newline = std::strchr(logged, '\n');
        if (newline) *newline = '\0';
    }
    complained = true;
}

void log_handler(const char *, GLogLevelFlags level, const char *message, void *) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
        keep_message(message);
}

GLogWriterOutput log_writer(GLogLevelFlags level, const GLogField *fields, size_t count, void *) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
        for (size_t i = 0; i < count; i++)
            if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0)
                keep_message(static_cast<const char *>(fields[i].value));
    return G_LOG_WRITER_HANDLED;
}

const char *signal_name(int number) {
    switch (number) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

void stopped(int number) {
    if (temporary_set) unlink(temporary);
    // Only async-signal-safe calls from here on: the line is put together by hand.
    char line[1200];
    size_t at = 0;
    const char *const parts[] = {program_name,        ": ", signal_subject, ": stopped by ",
                                 signal_name(number), "\n"};
    for (const char *part : parts)
        for (; *part && at < sizeof line - 1; part++)
            line[at++] = *part;
    line[at] = '\0';
    write_error(line);
    // Ended by the signal itself, so that a shell's loop stops as well:
    // its default action, unblocked in this thread, then raised again.
    signal(number, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, number);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    raise(number);
    _exit(128 + number);
}

} // namespace

void fail(const char *subject, const char *format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    format_line(line, sizeof line, subject, format, args);
    va_end(args);
    end_failed(line);
}

void note_failure(const char *subject, const char *format, ...) {
    std::lock_guard<std::mutex> hold(noted_lock);
    if (noted) return;
    va_list args;
    va_start(args, format);
    format_line(noted_line, sizeof noted_line, subject, format, args);
    va_end(args);
    noted = true;
}

bool failure_noted() {
    std::lock_guard<std::mutex> hold(noted_lock);
    return noted;
}

void fail_noted() {
    noted_lock.lock(); // held to the end: no later note can change the line
    end_failed(noted ? noted_line : "falloff-blur: a failure that left no reason\n");
}

const char *library_reason() {
    static char reason[512];
    std::snprintf(reason, sizeof reason, "%s", vips_error_buffer());
    char *newline = std::strchr(reason, '\n');
    if (newline) *newline = '\0';
    // "VipsForeignLoadPng: ...", "vips2png: ...": the part's name goes.
    char *colon = std::strstr(reason, ": ");
    if (colon && !std::memchr(reason, ' ', size_t(colon - reason)))
        std::memmove(reason, colon + 2, std::strlen(colon + 2) + 1);
    if (!reason[0]) {
        std::lock_guard<std::mutex> hold(logged_lock);
        std::snprintf(reason, sizeof reason, "%s",
                      logged[0] ? logged : "an error of the image library");
    }
    return reason;
}

void capture_library_messages() {
    g_log_set_writer_func(log_writer, nullptr, nullptr);
    g_log_set_default_handler(log_handler, nullptr);
    for (const char *domain : {"VIPS", "GLib", "GLib-GObject", "GLib-GIO"})
        g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), log_handler,
                          nullptr);
}

void reading_picture(bool reading) {
    in_loader = reading;
}

bool library_complained() {
    std::lock_guard<std::mutex> hold(logged_lock);
    return complained;
}

namespace {

bool closed[3];

} // namespace

void guard_standard_streams() {
    for (int fd = 0; fd < 3; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        closed[fd] = true;
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) { // a lower one was closed too, and is opened next round
            dup2(null, fd);
            close(null);
        }
    }
}

bool closed_at_start(int fd) {
    return fd >= 0 && fd < 3 && closed[fd];
}

void set_temporary_file(const char *path) {
    temporary_set = 0;
    if (!path) return;
    std::snprintf(temporary, sizeof temporary, "%s", path);
    temporary_set = 1;
}

void catch_stopping_signals(const char *subject) {
    std::snprintf(signal_subject, sizeof signal_subject, "%s", subject);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction was;
        if (sigaction(number, nullptr, &was) == 0 && was.sa_handler == SIG_IGN)
            continue; // ignored when the run began (nohup): it stays ignored
        struct sigaction now = {};
        now.sa_handler = stopped;
        sigemptyset(&now.sa_mask);
        sigaction(number, &now, nullptr);
    }
}
