// Write failures one system call at a time, injected with strace: every
// write of an image in turn (the first, those in mid-stream, the last), and
// a close of standard output that reports a deferred error, as network file
// systems do; the same for the text of --help and --version. Each must end
// in status 1 with the reason, and the tool must stop at the failure: the
// reader gets exactly the bytes of the calls before it, never more written
// on around a hole. A write that takes no bytes fails too, with a reason of
// its own. A write interrupted by a signal (EINTR) is no failure:
// tried again, the same bytes, status 0. And the image leaves in writes of
// one size, but the last.
#include "run_tool.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char strace[] = "/usr/bin/strace";

struct fault_case {
    const char *name;
    std::vector<std::string> args;
    const char *call; // the system call that fails, each of its calls on fd 1 in turn
    const char *fault = "error=EIO"; // how it fails, as strace injects it; EINTR is tried again
    bool to_file = false;            // standard output a regular file, not a pipe
};

const fault_case cases[] = {
    {"every write of a small image", {"3"}, "write"},
    {"every write of a 1 MB image", {"1000", "250"}, "write"},
    {"closing standard output", {"3"}, "close"},
    {"closing standard output after a 1 MB image", {"1000", "250"}, "close"},
    {"writing --help", {"--help"}, "write"},
    {"closing standard output after --help", {"--help"}, "close"},
    {"closing standard output after --version", {"--version"}, "close"},
    {"every write of a 1 MB image interrupted", {"1000", "250"}, "write", "error=EINTR"},
    {"every write of a 16-bit image interrupted",
     {"-maxval", "65535", "700", "250"},
     "write",
     "error=EINTR"},
    // A write that takes no bytes sets no errno: a failure of its own.
    {"every write of a 1 MB image taking no bytes", {"1000", "250"}, "write", "retval=0"},
    {"writing --help taking no bytes", {"--help"}, "write", "retval=0"},
    {"writing --version taking no bytes", {"--version"}, "write", "retval=0"},
    // Above the pipe-widening size, into a file: the refused fcntl leaves
    // EBADF behind, which the report must not take for the reason.
    {"every write of a 1.2 MB image into a file taking no bytes",
     {"1000", "300"},
     "write",
     "retval=0",
     true},
};

// The reason a failed run must give for a fault.
std::string reason(const char *fault) {
    return std::strcmp(fault, "retval=0") == 0 ? "no bytes written" : std::strerror(EIO);
}

bool on_stdout(const std::string &line, const std::string &call) {
    const std::string start = call + "(1";
    return line.compare(0, start.size(), start) == 0 &&
           (line[start.size()] == ',' || line[start.size()] == ')');
}

// One traced run: how it ended, and strace's record of its writes and closes.
struct traced_run {
    run_result result;              // how the run ended
    std::vector<std::string> lines; // strace's lines for write and close, in order
};

// Runs args under strace, with its `inject` expression if not empty; with
// to_file, standard output is a regular file, whose bytes count as out.
traced_run run_traced(const std::vector<std::string> &args, const std::string &inject,
                      bool to_file = false) {
    const std::string log = temporary_file("strace"), file = temporary_file("out");
    run_options o;
    o.time_limit = 30; // a tool that retries a write for ever is killed, and fails
    o.prefix = {strace, "-o", log, "-e", "trace=write,close"};
    if (!inject.empty()) o.prefix.insert(o.prefix.end(), {"-e", "inject=" + inject});
    if (to_file) o.stdout_path = file.c_str();
    traced_run traced = {run_tool(args, o), {}};
    if (to_file) {
        std::ifstream written(file, std::ios::binary);
        traced.result.out.assign(std::istreambuf_iterator<char>(written), {});
    }
    std::remove(file.c_str());
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        traced.lines.push_back(line);
    std::remove(log.c_str());
    return traced;
}

// Which calls of `call` (counting every fd, from 1, as strace's when= does)
// were on standard output.
std::vector<int> calls_on_stdout(const traced_run &traced, const std::string &call) {
    std::vector<int> found;
    int index = 0;
    for (const std::string &line : traced.lines)
        if (line.compare(0, call.size() + 1, call + "(") == 0) {
            index++;
            if (on_stdout(line, call)) found.push_back(index);
        }
    return found;
}

// What a run's record shows around the failure it was given: the line that
// failed, and the bytes standard output took before it.
struct injected_failure {
    std::string line; // strace's line for the failed call ("" if none failed)
    size_t bytes = 0; // what write(1) calls before it returned in all
};

// What the call of strace's line returned: for a write, the bytes it took.
unsigned long returned(const std::string &line) {
    return std::strtoul(line.c_str() + line.rfind("= ") + 2, nullptr, 10);
}

injected_failure find_failure(const traced_run &traced) {
    injected_failure failure;
    for (const std::string &line : traced.lines) {
        if (line.find("(INJECTED)") != std::string::npos) {
            failure.line = line;
            break;
        }
        if (on_stdout(line, "write")) failure.bytes += returned(line);
    }
    return failure;
}

std::string record(const traced_run &traced) {
    std::string text;
    for (const std::string &line : traced.lines)
        text += "\n  " + line;
    return text;
}

TEST(injected_faults, end_in_status_1_and_stop_at_the_failure) {
    if (wrapper_is_wine()) GTEST_SKIP() << "strace would count wine's system calls";
    if (access(strace, X_OK) != 0) GTEST_SKIP() << "needs strace (Debian package strace)";
    for (const fault_case &c : cases) {
        const traced_run plain = run_traced(c.args, "", c.to_file);
        ASSERT_EQ(plain.result.status, 0) << c.name << ", traced run: " << plain.result.err;
        const std::vector<int> indexes = calls_on_stdout(plain, c.call);
        ASSERT_FALSE(indexes.empty())
            << c.name << ": no " << c.call << " on standard output in" << record(plain);
        for (size_t k = 0; k < indexes.size(); k++) {
            const std::string name = std::string(c.name) + ", call " + std::to_string(indexes[k]);
            // The bytes expected are the ones this run's own record shows
            // before its failed call, which must be the one on standard output.
            // A sanitizer's start-up may make a varying count of calls before
            // the tool's own: where the failure fell elsewhere, the k-th call
            // on standard output is sought where that run's record puts it.
            int index = indexes[k];
            traced_run r;
            injected_failure failure;
            for (int attempt = 0; attempt < 5; attempt++) {
                r = run_traced(
                    c.args, std::string(c.call) + ":" + c.fault + ":when=" + std::to_string(index),
                    c.to_file);
                failure = find_failure(r);
                const std::vector<int> moved = calls_on_stdout(r, c.call);
                if (on_stdout(failure.line, c.call) || moved.size() <= k) break;
                index = moved[k];
            }
            ASSERT_TRUE(on_stdout(failure.line, c.call))
                << name << ": the failure fell elsewhere; the record:" << record(r);
            if (std::strcmp(c.fault, "error=EINTR") == 0) {
                EXPECT_EQ(r.result.status, 0) << name << "; the record:" << record(r);
                EXPECT_EQ(r.result.err, "") << name;
                EXPECT_TRUE(r.result.out == plain.result.out)
                    << name << ": " << r.result.out.size() << " bytes, not the "
                    << plain.result.out.size() << " of an uninterrupted run";
                continue;
            }
            EXPECT_EQ(r.result.status, 1) << name << "; the record:" << record(r);
            EXPECT_EQ(r.result.err, "falloff: writing standard output: " + reason(c.fault) + "\n")
                << name << "; the record:" << record(r);
            EXPECT_EQ(r.result.out.size(), failure.bytes) << name << "; the record:" << record(r);
        }
    }
}

// When standard error takes no bytes either, every report still ends the
// run, with status 1: stdio would retry such a write for ever.
TEST(injected_faults, a_report_that_cannot_be_written_still_ends) {
    if (wrapper_is_wine()) GTEST_SKIP() << "strace would count wine's system calls";
    if (access(strace, X_OK) != 0) GTEST_SKIP() << "needs strace (Debian package strace)";
    const std::vector<std::string> lines[] = {{"3"}, {}, {"--help"}, {"--version"}};
    for (const std::vector<std::string> &args : lines) {
        std::string name = "falloff";
        for (const std::string &a : args)
            name += " " + a;
        const traced_run r = run_traced(args, "write:retval=0");
        EXPECT_EQ(r.result.status, 1) << name << ", every write taking no bytes:" << record(r);
        EXPECT_EQ(r.result.err, "") << name;
        EXPECT_EQ(r.result.out, "") << name;
    }
}

// The writes of standard output in a run's record: every one the same size
// but the last, which may be smaller (no short write happens on a pipe
// whose reader keeps up).
TEST(injected_faults, image_leaves_in_writes_of_one_size) {
    if (wrapper_is_wine()) GTEST_SKIP() << "strace would count wine's system calls";
    if (access(strace, X_OK) != 0) GTEST_SKIP() << "needs strace (Debian package strace)";
    const std::vector<std::string> lines[] = {{"2000", "300"}, {"-maxval", "65535", "1200", "300"}};
    for (const std::vector<std::string> &args : lines) {
        const traced_run r = run_traced(args, "");
        const std::string name = args[0] + " " + args[1] + "...";
        ASSERT_EQ(r.result.status, 0) << name << ": " << r.result.err;
        std::vector<unsigned long> sizes;
        for (const std::string &line : r.lines)
            if (on_stdout(line, "write")) sizes.push_back(returned(line));
        ASSERT_GT(sizes.size(), 2u) << name << ":" << record(r);
        for (size_t i = 1; i + 1 < sizes.size(); i++)
            EXPECT_EQ(sizes[i], sizes[0]) << name << ", write " << i << ":" << record(r);
        EXPECT_LE(sizes.back(), sizes[0]) << name;
    }
}

} // namespace
