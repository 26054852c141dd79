// The start of a run: the standard descriptors guarded and standard error
// kept for the run's own lines before any library's constructor; then the
// environment judged, the limits and signals set, and every way a library
// may end the run (a fatal log, exit(3), an uncaught exception) turned
// into one line.
#include "run/run.hpp"
#include "support.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BLUR_SANITIZED 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define BLUR_SANITIZED 1
#endif
#if defined(BLUR_SANITIZED)
#include <sanitizer/common_interface_defs.h>
#endif

blur_run the_run;

namespace {

// What start_early finds, before the_run is constructed (which happens
// after the libraries' constructors): plain data, set before any of them.
struct early_state {
    int report_fd;
    int capture_fd;
    bool closed[3];
};
early_state early = {-1, -1, {false, false, false}};

bool ended_as_it_should = false;
bool main_began = false;

// What libraries printed to the capture (descriptor capture_fd), the end of
// it where more than fits, into out: without the line breaks it ends in.
const char *printed(int capture_fd, char *out, size_t size) {
    out[0] = '\0';
    if (capture_fd < 0) return out;
    const off_t end = lseek(capture_fd, 0, SEEK_END);
    const off_t from = end > off_t(size - 1) ? end - off_t(size - 1) : 0;
    const ssize_t n = pread(capture_fd, out, size - 1, from);
    out[n > 0 ? n : 0] = '\0';
    for (ssize_t i = n - 1; i >= 0 && (out[i] == '\n' || out[i] == '\r' || out[i] == ' '); i--)
        out[i] = '\0';
    return out;
}

// The last line a library printed, into out.
const char *last_printed(char *out, size_t size) {
    printed(the_run.capture_fd, out, size);
    const char *line = std::strrchr(out, '\n');
    return line ? line + 1 : out;
}

// A library that calls exit(3) before main: a preload whose constructor
// gives up (libfaketime's, where it cannot open its clock's state). All it
// printed, its lines escaped into one; only what start_early found is set.
void exit_before_main() {
    if (main_began) return;
    char text[1024], reason[1100], line[line_size];
    escape_text(reason, sizeof reason, printed(early.capture_fd, text, sizeof text));
    std::snprintf(line, sizeof line, "%s: a library ended the run before it began: %s\n",
                  program_name, reason[0] ? reason : "without a word");
    if (early.report_fd >= 0) write_fully(early.report_fd, line, std::strlen(line));
}

// A library that calls exit(3) in the middle of the run.
void exit_by_a_library() {
    if (ended_as_it_should) return;
    char printed[1024];
    const char *text = last_printed(printed, sizeof printed);
    remove_temporaries();
    char line[line_size], reason[1100];
    escape_text(reason, sizeof reason, text[0] ? text : "without a word");
    char name[4096 * 4];
    quote_name(name, sizeof name, the_run.fatal_subject);
    std::snprintf(line, sizeof line, "%s: %s: a library ended the run: %s\n", program_name, name,
                  reason);
    write_report(line);
}

// An exception no one caught (C++ libraries throw where they cannot go on).
[[noreturn]] void terminated() {
    const std::type_info *type = abi::__cxa_current_exception_type();
    const char *name = type ? type->name() : "";
    int status = 0;
    char *readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (readable && std::strstr(readable, "bad_alloc"))
        fail(the_run.fatal_subject, "not enough memory: a library ran out (%s)", readable);
    fail(the_run.fatal_subject, "a library failed: %s", readable ? readable : "an exception");
}

// What a library printed to descriptor 2 before main: an environment
// setting it refused (libgomp: "Invalid value for environment variable
// OMP_NUM_THREADS").
void judge_what_was_printed() {
    char printed[2048];
    const char *text = last_printed(printed, sizeof printed);
    if (!text[0]) return;
    const char *variable = std::strstr(text, "environment variable ");
    if (variable) {
        char name[256];
        std::snprintf(name, sizeof name, "%s", variable + std::strlen("environment variable "));
        name[std::strcspn(name, " \t\r\n")] = '\0';
        const char *value = std::getenv(name);
        fail(name, "its value \"%s\" is refused by a library: %s", value ? value : "", text);
    }
    fail("the environment", "a library refused it: %s", text);
}

// VIPS_CONCURRENCY, as a libvips user knows it: the most threads at once.
int thread_cap() {
    const int cores = usable_cores();
    const char *text = std::getenv("VIPS_CONCURRENCY");
    if (!text) return cores;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno || end == text || *end || value < 1 || value > 1024)
        fail("VIPS_CONCURRENCY", "\"%s\" is not a number of threads: a whole number from 1 to 1024",
             text);
    return int(value);
}

// libvips' other settings (and their old IM_ names): each makes it print,
// write a profile, wait or change what it reads. falloff-blur sets libvips
// up itself. G_DEBUG could make any warning fatal.
void clear_library_settings() {
    for (;;) {
        bool cleared = false;
        for (char **e = environ; e && *e; e++) {
            const char *entry = *e;
            const bool vips =
                std::strncmp(entry, "VIPS", 4) == 0 || std::strncmp(entry, "IM_", 3) == 0;
            if (!(vips || std::strncmp(entry, "G_DEBUG=", 8) == 0)) continue;
            char name[256];
            std::snprintf(name, sizeof name, "%.*s", int(std::strcspn(entry, "=")), entry);
            if (std::strcmp(name, "VIPS_CONCURRENCY") == 0) continue;
            unsetenv(name);
            cleared = true;
            break; // environ changed under us: from the start again
        }
        if (!cleared) return;
    }
}

} // namespace

void start_early() {
    for (int fd = 0; fd < 3; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        early.closed[fd] = true;
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) { // a lower one was closed too, and is opened next round
            dup2(null, fd);
            close(null);
        }
    }
    early.report_fd = early.closed[2] ? -1 : fcntl(2, F_DUPFD_CLOEXEC, 3);
    int capture = memfd_create("falloff-blur-library-messages", MFD_CLOEXEC);
    if (capture < 0) capture = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (capture >= 0 && dup2(capture, 2) == 2) early.capture_fd = capture;
    atexit(exit_before_main);
    // A stopping signal from here on waits for the thread that reports it.
    block_stopping_signals();
}

void start_run() {
    main_began = true;
    the_run.report_fd = early.report_fd;
    the_run.capture_fd = early.capture_fd;
    for (int fd = 0; fd < 3; fd++)
        the_run.closed_at_start[fd] = early.closed[fd];
#if defined(BLUR_SANITIZED)
    // The sanitizers' reports go where the run's lines go.
    if (the_run.report_fd >= 0)
        __sanitizer_set_report_fd(reinterpret_cast<void *>(intptr_t(the_run.report_fd)));
#endif
    atexit(exit_by_a_library);
    std::set_terminate(terminated);
    signal(SIGXFSZ, SIG_IGN);
    // Each thread a glibc arena of 64 MiB of address space otherwise: a few
    // serve, and an address-space limit is not spent on them.
    mallopt(M_ARENA_MAX, 2);
    set_default_stack(size_t(8) << 20);
    catch_fatal_signals();
}

void judge_environment() {
    judge_what_was_printed();
    if (the_run.capture_fd >= 0) { // what is printed from here on is the run's to judge
        if (ftruncate(the_run.capture_fd, 0) == 0) lseek(2, 0, SEEK_SET);
    }
    the_run.threads = thread_cap();
    clear_library_settings();
}

void remove_temporaries() {
    for (temporary_slot &t : the_run.temporaries)
        if (t.used) unlink(t.path);
}

void end_run(int status) {
    remove_temporaries();
    ended_as_it_should = true;
    _exit(status);
}

void run_ended() {
    ended_as_it_should = true;
}
