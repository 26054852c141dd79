// One line for every failure, from whichever thread finds it, and the
// libraries' own messages kept from standard error.
#include "run/report.hpp"
#include "run/quote.hpp"
#include "run/run.hpp"
#include "support.hpp"

#include <vips/vips.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <unistd.h>

const char program_name[] = "falloff-blur";

namespace {

// "falloff-blur: SUBJECT: REASON\n" into line (line_size bytes): the
// subject quoted, the reason's control bytes escaped, neither cut where
// the other would be lost.
void compose(char *line, const char *subject, const char *format, va_list args) {
    char name[line_size / 2], raw[8192], reason[line_size / 2 - 32];
    quote_name(name, sizeof name, subject);
    std::vsnprintf(raw, sizeof raw, format, args);
    escape_text(reason, sizeof reason, raw);
    std::snprintf(line, line_size, "%s: %s: %s\n", program_name, name, reason);
}

thread_local library_complaints *listening = nullptr;

// A library's fatal message ends the run: a failed allocation is said as
// what it is.
[[noreturn]] void fatal(const char *message) {
    if (std::strstr(message, "failed to allocate"))
        fail(the_run.fatal_subject, "not enough memory: a library %s",
             std::strstr(message, "failed to allocate"));
    fail(the_run.fatal_subject, "a library failed: %s", message);
}

void keep_message(const char *text) {
    library_complaints *c = listening;
    if (!c || !text) return; // a writer's remark ("rounding up IPTC data length")
    if (c->harmless && c->harmless(c->context, text)) return;
    std::lock_guard<std::mutex> hold(c->lock);
    if (!c->any) {
        std::snprintf(c->first, sizeof c->first, "%s", text);
        char *newline = std::strchr(c->first, '\n');
        if (newline) *newline = '\0';
    }
    c->any = true;
}

const unsigned complaints = G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING;

void log_handler(const char *, GLogLevelFlags level, const char *message, void *) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL)) fatal(message ? message : "");
    if (level & complaints) keep_message(message);
}

GLogWriterOutput log_writer(GLogLevelFlags level, const GLogField *fields, size_t count, void *) {
    const char *message = nullptr;
    for (size_t i = 0; i < count; i++)
        if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0)
            message = static_cast<const char *>(fields[i].value);
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL)) fatal(message ? message : "");
    if (level & complaints) keep_message(message);
    return G_LOG_WRITER_HANDLED;
}

} // namespace

bool note(failure *f, const char *subject, const char *format, ...) {
    std::lock_guard<std::mutex> hold(f->lock);
    if (f->noted) return false;
    va_list args;
    va_start(args, format);
    compose(f->line, subject, format, args);
    va_end(args);
    f->noted = true;
    return false;
}

bool noted(failure *f) {
    std::lock_guard<std::mutex> hold(f->lock);
    return f->noted;
}

void report(failure *f) {
    std::lock_guard<std::mutex> hold(f->lock);
    write_report(f->noted ? f->line : "falloff-blur: a failure that left no reason\n");
}

void fail(const char *subject, const char *format, ...) {
    char line[line_size];
    va_list args;
    va_start(args, format);
    compose(line, subject, format, args);
    va_end(args);
    remove_temporaries(); // before the line: whoever reads it finds them gone
    write_report(line);
    end_run(status_failed);
}

namespace {

// The progress line standing on the terminal, which the next line erases.
std::atomic<bool> progress_shown{false};

} // namespace

void write_report(const char *text) {
    if (the_run.report_fd < 0) return;
    if (progress_shown.exchange(false)) write_fully(the_run.report_fd, "\r\033[K", 4);
    write_fully(the_run.report_fd, text, std::strlen(text));
}

void show_progress(const char *text) {
    static std::mutex lock;
    static double first = -1, last = 0;
    static int terminal = -1;
    std::lock_guard<std::mutex> hold(lock);
    if (terminal < 0) terminal = the_run.report_fd >= 0 && isatty(the_run.report_fd);
    if (!terminal) return;
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    const double now = double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    if (first < 0) first = now;
    if (now - first < 1.0 || now - last < 0.1) return;
    last = now;
    char line[line_size];
    std::snprintf(line, sizeof line, "\r%s\033[K", text);
    write_fully(the_run.report_fd, line, std::strlen(line));
    progress_shown = true;
}

void end_progress() {
    if (progress_shown.exchange(false) && the_run.report_fd >= 0)
        write_fully(the_run.report_fd, "\r\033[K", 4);
}

const char *library_reason(char *out, size_t size, const char *otherwise) {
    char *buffer = vips_error_buffer_copy();
    std::snprintf(out, size, "%s", buffer ? buffer : "");
    g_free(buffer);
    char *newline = std::strchr(out, '\n');
    if (newline) *newline = '\0';
    // "VipsForeignLoadPng: ...", "vips2png: ...": the part's name goes.
    char *colon = std::strstr(out, ": ");
    if (colon && !std::memchr(out, ' ', size_t(colon - out)))
        std::memmove(out, colon + 2, std::strlen(colon + 2) + 1);
    if (!out[0]) std::snprintf(out, size, "%s", otherwise);
    return out;
}

void capture_library_messages() {
    // G_DEBUG=fatal-warnings (read by GLib as it starts) would make a
    // warning passed over end the run: only errors are fatal.
    g_log_set_always_fatal(GLogLevelFlags(G_LOG_FATAL_MASK));
    g_log_set_writer_func(log_writer, nullptr, nullptr);
    g_log_set_default_handler(log_handler, nullptr);
    for (const char *domain : {"VIPS", "GLib", "GLib-GObject", "GLib-GIO"})
        g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), log_handler,
                          nullptr);
}

void listen_for(library_complaints *c) {
    listening = c;
}

void set_fatal_subject(const char *subject) {
    std::snprintf(the_run.fatal_subject, sizeof the_run.fatal_subject, "%s", subject);
}
