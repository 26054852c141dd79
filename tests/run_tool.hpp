// Runs the falloff binary in a child process and collects what it did.
#pragma once

// Defined when this build (the tool's and the tests') runs under AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define FALLOFF_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FALLOFF_TEST_ASAN 1
#endif
#endif

#include <cstddef>
#include <string>
#include <vector>

struct run_options {
    const char *program = nullptr;     // run this instead of the tool (no wrapper)
    const char *stdout_path = nullptr; // open this file as standard output (default: a pipe)
    bool close_stdout = false;         // start with standard output closed
    bool ignore_sigpipe = false;       // start with SIGPIPE ignored
    long read_limit = -1;              // close the pipe after this many bytes (-1: read all)
    unsigned long address_limit = 0;   // RLIMIT_AS in bytes (0: none)
    unsigned long file_limit = 0;      // RLIMIT_FSIZE in bytes, SIGXFSZ ignored (0: none)
};

struct run_result {
    int status;      // exit status, or 128 + signal number
    std::string out; // what reached the standard output pipe
    std::string err; // standard error
};

// The binary under test: $FALLOFF_EXE, or the one this build made. When
// $FALLOFF_WRAPPER is set (for instance "wine") it runs the binary.
const char *tool_path();
const char *tool_wrapper();

// Runs the tool with args (not counting argv[0]).
run_result run_tool(const std::vector<std::string> &args, const run_options &options = {});
