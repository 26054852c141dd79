// Runs the falloff binary in a child process: fork, set up the streams and
// limits, exec; then read standard output and standard error to the end.
#include "run_tool.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

const char *tool_path() {
    const char *exe = std::getenv("FALLOFF_EXE");
    return exe && *exe ? exe : FALLOFF_BINARY;
}

const char *tool_wrapper() {
    const char *wrapper = std::getenv("FALLOFF_WRAPPER");
    if (wrapper && *wrapper) return wrapper;
#if defined(FALLOFF_EMULATOR)
    return FALLOFF_EMULATOR;
#else
    return nullptr;
#endif
}

bool wrapper_is_wine() {
    const char *wrapper = tool_wrapper();
    return wrapper && std::strstr(wrapper, "wine");
}

unsigned long table_address_limit() {
    const unsigned long limit = 2048UL << 20;
#if defined(FALLOFF_TEST_ASAN)
    return 0;
#endif
    if (wrapper_is_wine()) return 0;
    // run_tool's own probe says whether the limit holds in a child.
    static const bool enforced = [] {
        run_options o;
        o.program = "true";
        o.address_limit = limit;
        return run_tool({}, o).status != status_limit_ignored;
    }();
    return enforced ? limit : 0;
}

std::string temporary_file(const char *tag) {
    std::string path = testing::TempDir() + "falloff-" + tag + "-XXXXXX";
    const int fd = mkstemp(&path[0]);
    if (fd < 0) std::abort();
    close(fd);
    return path;
}

namespace {

enum { exit_limit_ignored = 124, exit_no_stdout = 125, exit_no_exec = 126 };

[[noreturn]] void exec_child(const std::vector<std::string> &args, const run_options &options,
                             int out, int err) {
    if (options.stops && !options.prefix.empty()) setpgid(0, 0); // stopped with what it runs
    if (options.address_limit) {
        const rlimit limit = {options.address_limit, options.address_limit};
        setrlimit(RLIMIT_AS, &limit);
        // qemu user mode accepts this limit and does not enforce it: the tool
        // would really allocate what it should refuse. Check before it runs.
        void *probe = mmap(nullptr, options.address_limit, PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (probe != MAP_FAILED) _exit(exit_limit_ignored);
    }
    if (options.file_limit) {
        const rlimit limit = {options.file_limit, options.file_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
    }
#if defined(FALLOFF_TEST_ASAN)
    // A sanitized tool must see a refused allocation as the tool does (a
    // null pointer it reports), not as a sanitizer fault.
    // LeakSanitizer cannot work in a process that strace already traces.
    setenv("ASAN_OPTIONS",
           options.prefix.empty() ? "allocator_may_return_null=1"
                                  : "allocator_may_return_null=1:detect_leaks=0",
           1);
#endif
    signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    dup2(err, 2);
    if (options.close_stdout) {
        close(1);
    } else if (options.stdout_path) {
        const int fd = open(options.stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) _exit(exit_no_stdout);
        dup2(fd, 1);
    } else {
        dup2(out, 1);
    }
    std::vector<const char *> argv;
    for (const std::string &word : options.prefix)
        argv.push_back(word.c_str());
    if (options.program) {
        argv.push_back(options.program);
    } else {
        if (tool_wrapper()) argv.push_back(tool_wrapper());
        argv.push_back(options.tool ? options.tool : tool_path());
    }
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    for (int fd = 3; fd < 256; fd++)
        close(fd);
    execvp(argv[0], const_cast<char *const *>(argv.data()));
    _exit(exit_no_exec);
}

long long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

} // namespace

run_result run_tool(const std::vector<std::string> &args, const run_options &options) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) std::abort();
    // A reader gone before the first byte is gone before the child starts:
    // closed after the fork, a small text could reach the pipe first.
    if (options.read_limit == 0) {
        close(out[0]);
        out[0] = -1;
    }
    const pid_t child = fork();
    if (child < 0) std::abort();
    if (child == 0) exec_child(args, options, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    run_result result = {-1, "", ""};
    const long long deadline = now_ms() + 1000LL * options.time_limit;
    bool timed_out = false;
    int stopped = 0; // stops made
    char chunk[65536];
    while (out[0] >= 0 || err[0] >= 0) {
        const long long left = deadline - now_ms();
        if (left <= 0) {
            kill(child, SIGKILL);
            timed_out = true;
            break;
        }
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        if (poll(fds, 2, int(left)) <= 0) continue;
        for (int i = 0; i < 2; i++) {
            int &fd = i == 0 ? out[0] : err[0];
            if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n > 0) (i == 0 ? result.out : result.err).append(chunk, size_t(n));
            if (i == 0 && n > 0 && stopped < options.stops) {
                // The writer is most likely in the middle of a write to the
                // full pipe: stopped there, its write returns short.
                usleep(1000);
                kill(options.prefix.empty() ? child : -child, SIGSTOP);
                usleep(1000);
                kill(options.prefix.empty() ? child : -child, SIGCONT);
                stopped++;
            }
            const bool enough =
                i == 0 && options.read_limit > 0 && long(result.out.size()) >= options.read_limit;
            if (n <= 0 || enough) {
                close(fd);
                fd = -1;
            }
        }
    }
    for (int fd : {out[0], err[0]})
        if (fd >= 0) close(fd);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (timed_out) result.status = status_timed_out;
    if (options.address_limit && result.status == exit_limit_ignored)
        result.status = status_limit_ignored;
    return result;
}

std::string sha256_hex(const std::string &bytes) {
    const std::string path = temporary_file("digest");
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    run_options o;
    o.program = "sha256sum";
    const run_result r = run_tool({path}, o);
    std::remove(path.c_str());
    if (r.status != 0 || r.out.size() < 65 || r.out[64] != ' ')
        return "(sha256sum failed, status " + std::to_string(r.status) + ": " + r.err + ")";
    return r.out.substr(0, 64);
}
