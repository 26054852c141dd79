// Write failures one system call at a time, injected with strace: every
// write of an image in turn (the first, those in mid-stream, the final
// flush), and a close of standard output that reports a deferred error, as
// network file systems do; the same for the text of --help and --version.
// Each must end in status 1 with the reason, and the tool must stop at the
// failure: the reader gets exactly the bytes of the calls before it, never
// more written on around a hole.
#include "run_tool.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char strace[] = "/usr/bin/strace";

struct fault_case {
    const char *name;
    std::vector<std::string> args;
    const char *call; // the system call that fails with EIO, each of its calls on fd 1 in turn
};

const fault_case cases[] = {
    {"every write of a small image", {"3"}, "write"},
    {"every write of a 1 MB image", {"1000", "250"}, "write"},
    {"closing standard output", {"3"}, "close"},
    {"closing standard output after a 1 MB image", {"1000", "250"}, "close"},
    {"writing --help", {"--help"}, "write"},
    {"closing standard output after --help", {"--help"}, "close"},
    {"closing standard output after --version", {"--version"}, "close"},
};

struct traced_call {
    int index;    // which call of its kind in the run, from 1 (strace's when=)
    size_t bytes; // what reached the reader before it
};

bool on_stdout(const std::string &line, const std::string &call) {
    const std::string start = call + "(1";
    return line.compare(0, start.size(), start) == 0 &&
           (line[start.size()] == ',' || line[start.size()] == ')');
}

struct traced_run {
    run_result result;              // how the traced run ended
    std::vector<traced_call> calls; // its calls of one kind on fd 1
};

// The calls of `call` on fd 1 in a traced run of args.
traced_run calls_on_stdout(const std::string &call, const std::vector<std::string> &args) {
    const std::string log = temporary_file("strace");
    run_options o;
    o.prefix = {strace, "-o", log, "-e", "trace=write,close"};
    traced_run traced = {run_tool(args, o), {}};
    std::vector<traced_call> &found = traced.calls;
    int index = 0;
    size_t bytes = 0;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, call.size() + 1, call + "(") == 0) {
            index++;
            if (on_stdout(line, call)) found.push_back({index, bytes});
        }
        if (on_stdout(line, "write"))
            bytes += std::strtoul(line.c_str() + line.rfind("= ") + 2, nullptr, 10);
    }
    std::remove(log.c_str());
    return traced;
}

TEST(injected_faults, end_in_status_1_and_stop_at_the_failure) {
    if (wrapper_is_wine()) GTEST_SKIP() << "strace would count wine's system calls";
    if (access(strace, X_OK) != 0) GTEST_SKIP() << "needs strace (Debian package strace)";
    for (const fault_case &c : cases) {
        const traced_run traced = calls_on_stdout(c.call, c.args);
        ASSERT_EQ(traced.result.status, 0) << c.name << ", traced run: " << traced.result.err;
        ASSERT_FALSE(traced.calls.empty())
            << c.name << ": no " << c.call << " on standard output; standard error of the "
            << "traced run: " << traced.result.err;
        for (const traced_call &call : traced.calls) {
            const std::string name = std::string(c.name) + ", call " + std::to_string(call.index);
            run_options o;
            o.prefix = {strace, "-o", "/dev/null", "-e",
                        "inject=" + std::string(c.call) +
                            ":error=EIO:when=" + std::to_string(call.index)};
            const run_result r = run_tool(c.args, o);
            EXPECT_EQ(r.status, 1) << name;
            EXPECT_EQ(r.err,
                      std::string("falloff: writing standard output: ") + std::strerror(EIO) + "\n")
                << name;
            EXPECT_EQ(r.out.size(), call.bytes) << name;
        }
    }
}

} // namespace
