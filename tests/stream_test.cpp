// Output that cannot be written: a full device, a closed standard output, and
// a reader that goes away while SIGPIPE is ignored. Each must end in status 1
// with the system's reason, on a small image and on one that fails mid-stream.
// A file that reaches its size limit fails mid-stream too.
// Also: a kernel larger than the address space allows.
#include "run_tool.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct stream_case {
    const char *name;
    run_options options;
    int error; // the errno whose text standard error must give
};

run_options to_file(const char *path) {
    run_options o;
    o.stdout_path = path;
    return o;
}

// A regular file that stops growing at one megabyte: writes beyond fail.
run_options file_limited(const std::string &path) {
    run_options o;
    o.stdout_path = path.c_str();
    o.file_limit = 1 << 20;
    return o;
}

run_options closed() {
    run_options o;
    o.close_stdout = true;
    return o;
}

run_options reader_quits(long after) {
    run_options o;
    o.ignore_sigpipe = true;
    o.read_limit = after;
    return o;
}

// Whether a program started with standard output closed finds descriptor 1
// closed. A library preloaded into every program (reprotest's faketime) may
// open a file at start-up and be given descriptor 1: the tool then writes
// there, and the case shows nothing of the tool.
bool stdout_stays_closed() {
    run_options o;
    o.program = "/bin/sh";
    o.close_stdout = true;
    return run_tool({"-c", "if [ -e /proc/self/fd/1 ]; then echo open >&2; fi"}, o).err.empty();
}

// 50 bytes; 12 MB; the texts of --help and --version, which are written alike.
const std::vector<std::string> sizes[] = {{"3"}, {"2000", "1500"}, {"--help"}, {"--version"}};

TEST(write_errors, end_in_status_1_with_the_reason) {
    const std::string limited_file = temporary_file("file-limit");
    const stream_case cases[] = {
        {"/dev/full", to_file("/dev/full"), ENOSPC},
        {"closed standard output", closed(), EBADF},
        {"file size limit", file_limited(limited_file), EFBIG},
        {"reader gone before the first byte", reader_quits(0), EPIPE},
        {"reader gone after 100 kB", reader_quits(100000), EPIPE},
    };
    for (const stream_case &c : cases) {
        if (c.options.close_stdout && !stdout_stays_closed()) {
            std::printf("skipped: %s, as a program started with standard output closed finds "
                        "descriptor 1 open (a preloaded library took it)\n",
                        c.name);
            continue;
        }
        for (const std::vector<std::string> &args : sizes) {
            const bool small = args.size() == 1;
            if (small && (c.options.read_limit > 0 || c.options.file_limit)) continue; // fits
            const std::string name = std::string(c.name) + ", size " + args[0];
            const run_result r = run_tool(args, c.options);
            EXPECT_EQ(r.status, 1) << name;
            EXPECT_EQ(r.err, std::string("falloff: writing standard output: ") +
                                 std::strerror(c.error) + "\n")
                << name;
            if (c.options.read_limit > 0) {
                EXPECT_GE(r.out.size(), 100000u) << name; // failed mid-stream
            }
        }
    }
    std::remove(limited_file.c_str());
}

// With SIGPIPE at its default, a reader that goes away ends the tool by the
// signal, as it does every filter (status 141 in a shell).
TEST(write_errors, default_sigpipe_kills) {
    run_options o;
    o.read_limit = 100000;
    const run_result r = run_tool({"2000", "1500"}, o);
    EXPECT_EQ(r.status, 128 + SIGPIPE) << r.err;
    EXPECT_EQ(r.err, "");
}

// Stopped and continued while it waits on a full pipe (Ctrl-Z and fg in a
// pipeline), the writer's write(2) returns short: it must go on from where
// that write stopped, and the reader get the same bytes as from a run left
// alone.
TEST(write_errors, short_writes_go_on_where_they_stopped) {
    const std::vector<std::string> args = {"2000", "1500"};
    const run_result alone = run_tool(args);
    ASSERT_EQ(alone.status, 0) << alone.err;
    run_options o;
    o.stops = 40;
    const run_result stopped = run_tool(args, o);
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(stopped.err, "");
    EXPECT_TRUE(stopped.out == alone.out)
        << stopped.out.size() << " bytes, not the " << alone.out.size() << " of a run left alone";
}

TEST(memory_limit, refuses_a_kernel_it_cannot_allocate) {
#if defined(FALLOFF_TEST_ASAN)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#endif
    run_options o;
    o.address_limit = 2097152UL * 1024; // ulimit -v 2097152
    const run_result r = run_tool({"20000"}, o);
    if (r.status == status_limit_ignored)
        GTEST_SKIP() << "this system accepts an address-space limit but does not enforce it "
                        "(qemu user mode does that)";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "falloff: a kernel of 20000 x 20000 cells (3.0 GiB) is too large\n");
}

} // namespace
