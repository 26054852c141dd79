// A batch (-o PATTERN): every input after the kernel blurred into the
// output the pattern names for it. Each picture is a process of its own,
// forked from this one before libvips starts, and as many are in flight
// as there are threads, their share of the threads each: every core
// decodes, blurs or encodes, and a failure, even a library's crash or the
// out-of-memory killer, ends its picture alone. Each picture's line comes
// back through a pipe, so that the progress shown on a terminal never
// cuts it, and a picture that ended without one is named all the same.
#include "falloff_blur.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct batch_item {
    const char *input;
    char output[4096];
    char key[PATH_MAX + 4096]; // the output as a file: two names of one file alike
    pid_t pid;                 // its process while in flight
    int lines;                 // the read end of the pipe its line comes through
    char *temporary;           // its temporary output's path, as its process sets it
};

// PATTERN with each %s the input's name without its folder and extension,
// and %% a %, into out; false where it does not fit.
bool output_name(const char *pattern, const char *input, char *out, size_t size) {
    const char *slash = std::strrchr(input, '/');
    const char *name = slash ? slash + 1 : input;
    const char *dot = std::strrchr(name, '.');
    const size_t stem = dot && dot != name ? size_t(dot - name) : std::strlen(name);
    size_t at = 0;
    for (const char *c = pattern; *c; c++) {
        const char *piece = c;
        size_t length = 1;
        if (c[0] == '%' && c[1] == 's') {
            piece = name;
            length = stem;
            c++;
        } else if (c[0] == '%' && c[1] == '%') {
            c++;
        }
        if (at + length >= size) return false;
        std::memcpy(out + at, piece, length);
        at += length;
    }
    out[at] = '\0';
    return true;
}

// Where path lies as a file: its real path where it exists, else its
// folder's and its name. False where its folder does not exist.
bool file_key(const char *path, char *out, size_t size) {
    char real[PATH_MAX];
    if (realpath(path, real)) return std::snprintf(out, size, "%s", real) < int(size);
    char folder[4096];
    std::snprintf(folder, sizeof folder, "%s", path);
    char *slash = std::strrchr(folder, '/');
    const char *name = slash ? path + (slash - folder) + 1 : path;
    if (!slash)
        std::snprintf(folder, sizeof folder, ".");
    else if (slash == folder)
        slash[1] = '\0';
    else
        *slash = '\0';
    if (!realpath(folder, real)) return false;
    return std::snprintf(out, size, "%s/%s", real, name) < int(size);
}

// Every output named, and the batch refused in one line where it cannot
// be written as asked: a pattern of one name for several inputs, two
// inputs into one file, an output that is an input or the kernel, a
// folder that does not exist.
std::vector<batch_item> name_outputs(const blur_request &r) {
    std::vector<batch_item> items(size_t(r.input_count));
    char quoted[3][4096 * 4 + 8];
    if (r.input_count > 1 && !std::strstr(r.pattern, "%s"))
        fail("-o", "%s holds no %%s, so its %d inputs would all be written to one file",
             quote_name(quoted[0], sizeof quoted[0], r.pattern), r.input_count);
    for (int i = 0; i < r.input_count; i++) {
        batch_item &b = items[size_t(i)];
        b.input = r.inputs[i];
        if (!output_name(r.pattern, b.input, b.output, sizeof b.output))
            fail(b.input, "its output's name is too long");
        if (std::strcmp(b.output, "-") == 0)
            fail("-o", "a batch writes files, not standard output");
        if (!file_key(b.output, b.key, sizeof b.key))
            fail(b.output, "its folder does not exist: make it first (mkdir -p)");
    }
    // Two names of one file among the outputs, and an output that is read.
    std::vector<size_t> order(items.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int c = std::strcmp(items[a].key, items[b].key);
        return c < 0 || (c == 0 && a < b);
    });
    for (size_t k = 1; k < order.size(); k++) {
        const batch_item &a = items[order[k - 1]], &b = items[order[k]];
        if (std::strcmp(a.key, b.key) == 0)
            fail(a.output, "both %s and %s would be written to it",
                 quote_name(quoted[0], sizeof quoted[0], a.input),
                 quote_name(quoted[1], sizeof quoted[1], b.input));
    }
    for (int i = -1; i < r.input_count; i++) {
        const char *read = i < 0 ? r.kernel : r.inputs[i];
        char real[PATH_MAX];
        if (std::strcmp(read, "-") == 0 || !realpath(read, real)) continue;
        for (const batch_item &b : items)
            if (std::strcmp(b.key, real) == 0)
                fail(b.output, "it is %s %s: a batch does not write over what it reads",
                     i < 0 ? "the kernel" : "the input",
                     quote_name(quoted[2], sizeof quoted[2], read));
    }
    return items;
}

double seconds_now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The batch as it goes: what is written, what failed, and the progress
// line a terminal shows.
struct batch_state {
    int count, started, running, written, failed;
    int stop;            // the stopping signal that came, or 0
    bool terminal;       // standard error is one: progress is shown there
    bool progress_shown; // a progress line stands on it now
    int shown;           // what it counts: written + failed
    double began;
};

void erase_progress(batch_state *s) {
    if (s->progress_shown) write_report("\r\033[K");
    s->progress_shown = false;
}

void show_progress(batch_state *s) {
    if (!s->terminal || seconds_now() - s->began < 1.0) return;
    if (s->progress_shown && s->shown == s->written + s->failed) return;
    s->shown = s->written + s->failed;
    char line[160];
    std::snprintf(line, sizeof line, "\r%s: %d of %d pictures written%s%.0d%s\033[K", program_name,
                  s->written, s->count, s->failed ? ", " : "", s->failed,
                  s->failed ? " failed" : "");
    write_report(line);
    s->progress_shown = true;
}

// The process that blurs b, with threads of the run's own; temporary:
// where it says its temporary output's path (4096 bytes, shared). False,
// errno set, where it cannot start (a limit on processes or descriptors).
bool start_item(const blur_request &r, const kernel_levels &kernel, batch_item *b, int threads,
                char *temporary, std::vector<batch_item> &items, const char *argv0) {
    temporary[0] = '\0';
    b->temporary = temporary;
    int lines[2];
    if (pipe2(lines, O_CLOEXEC) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(lines[0]);
        close(lines[1]);
        errno = error;
        return false;
    }
    if (pid > 0) {
        close(lines[1]);
        b->pid = pid;
        b->lines = lines[0];
        return true;
    }
    // The picture's own process: its line into the pipe, what its libraries
    // print into a capture of its own, the threads it was given.
    close(lines[0]);
    for (const batch_item &other : items)
        if (other.pid > 0) close(other.lines);
    if (the_run.report_fd >= 0) dup2(lines[1], the_run.report_fd);
    close(lines[1]);
    const int capture = memfd_create("falloff-blur-library-messages", MFD_CLOEXEC);
    if (capture >= 0 && the_run.capture_fd >= 0) {
        dup2(capture, 2);
        dup2(capture, the_run.capture_fd);
        close(capture);
    }
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    pthread_sigmask(SIG_UNBLOCK, &child, nullptr);
    the_run.threads = threads;
    the_run.batch_temporary = temporary;
    std::snprintf(the_run.stop_subject, sizeof the_run.stop_subject, "%s", b->output);
    blur_picture(r, b->input, b->output, &kernel, argv0);
}

// b's process has ended with status: its line passed on (where it has
// one, and is not that of the signal that stops the batch), or one
// naming the input where it ended without a word.
void item_ended(batch_state *s, batch_item *b, int status) {
    char text[line_size];
    size_t used = 0;
    for (ssize_t n; used < sizeof text - 1; used += size_t(n)) {
        n = read(b->lines, text + used, sizeof text - 1 - used);
        if (n < 0 && errno == EINTR) {
            n = 0;
            continue;
        }
        if (n <= 0) break;
    }
    text[used] = '\0';
    close(b->lines);
    b->pid = -1;
    // Killed outright (SIGKILL: the out-of-memory killer), its process
    // could not remove its temporary output: it goes here.
    if (b->temporary[0]) unlink(b->temporary);
    b->temporary[0] = '\0';
    s->running--;
    const bool whole = WIFEXITED(status) && WEXITSTATUS(status) == status_written;
    if (whole) {
        s->written++;
    } else {
        s->failed++;
    }
    const bool stopped = s->stop && WIFSIGNALED(status) && WTERMSIG(status) == s->stop;
    if (stopped || (whole && !used)) return;
    erase_progress(s);
    if (used) {
        write_report(text);
    } else {
        char name[4096 * 4 + 8], line[sizeof name + 256];
        quote_name(name, sizeof name, b->input);
        if (WIFSIGNALED(status))
            std::snprintf(line, sizeof line, "%s: %s: its blur ended by %s: nothing was written\n",
                          program_name, name, signal_name(WTERMSIG(status)));
        else
            std::snprintf(line, sizeof line, "%s: %s: its blur ended with status %d\n",
                          program_name, name, WEXITSTATUS(status));
        write_report(line);
    }
}

} // namespace

void run_batch(const blur_request &request, const char *argv0) {
    std::vector<batch_item> items = name_outputs(request);
    const kernel_levels kernel = read_kernel(request.kernel);
    advise_on_kernel(kernel);
    // Its processes' ends come as SIGCHLD, taken here with the stopping
    // signals (blocked since the run began).
    sigset_t taken = stopping_signals();
    sigaddset(&taken, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &taken, nullptr);
    batch_state s = {};
    s.count = request.input_count;
    s.terminal = the_run.report_fd >= 0 && isatty(the_run.report_fd);
    s.began = seconds_now();
    const int threads = the_run.threads;
    const int at_once = std::min(threads, s.count);
    // A page a picture in flight, shared with its process.
    const size_t page = 4096;
    char *shared = static_cast<char *>(mmap(nullptr, page * size_t(at_once), PROT_READ | PROT_WRITE,
                                            MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (shared == MAP_FAILED) fail("-o", "cannot start the batch: %s", std::strerror(errno));
    while (s.running > 0 || (!s.stop && s.started < s.count)) {
        while (!s.stop && s.running < at_once && s.started < s.count) {
            // The threads shared among the pictures still to come, as
            // fewer remain than may be in flight.
            const int left = s.count - s.started;
            const int share = std::max(1, threads / std::min(threads, left));
            char *free_page = shared;
            for (int k = 0; k < at_once; k++) {
                bool taken = false;
                for (const batch_item &b : items)
                    taken = taken || (b.pid > 0 && b.temporary == shared + page * size_t(k));
                if (!taken) {
                    free_page = shared + page * size_t(k);
                    break;
                }
            }
            batch_item &b = items[size_t(s.started)];
            if (!start_item(request, kernel, &b, share, free_page, items, argv0)) {
                // No process to be had: tried again once one in flight
                // ends; with none in flight, this picture fails alone.
                if (s.running > 0) break;
                erase_progress(&s);
                char name[4096 * 4 + 8], line[sizeof name + 256];
                std::snprintf(line, sizeof line, "%s: %s: cannot start its blur: %s\n",
                              program_name, quote_name(name, sizeof name, b.input),
                              std::strerror(errno));
                write_report(line);
                b.pid = -1;
                s.started++;
                s.failed++;
                continue;
            }
            s.started++;
            s.running++;
        }
        const timespec tick = {0, 200 * 1000 * 1000};
        const int number = sigtimedwait(&taken, nullptr, &tick);
        if (number > 0 && number != SIGCHLD && !s.stop) {
            s.stop = number; // the pictures in flight stop too, as a run of one would
            for (const batch_item &b : items)
                if (b.pid > 0) kill(b.pid, number);
        }
        for (;;) {
            int status = 0;
            const pid_t pid = waitpid(-1, &status, WNOHANG);
            if (pid <= 0) break;
            for (batch_item &b : items)
                if (b.pid == pid) item_ended(&s, &b, status);
        }
        show_progress(&s);
    }
    erase_progress(&s);
    if (s.stop) {
        char pattern[4096 * 4 + 8], line[sizeof pattern + 256];
        std::snprintf(line, sizeof line, "%s: %s: stopped by %s, %d of %d pictures written\n",
                      program_name, quote_name(pattern, sizeof pattern, request.pattern),
                      signal_name(s.stop), s.written, s.count);
        write_report(line);
        die_by(s.stop);
    }
    end_run(s.failed ? status_failed : status_written);
}
