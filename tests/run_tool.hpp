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

#include <string>
#include <vector>

struct run_options {
    const char *program = nullptr; // run this instead of the tool (and its wrapper)
    const char *tool = nullptr; // run this path as the tool, by its wrapper (default: tool_path())
    std::vector<std::string> prefix;   // words run before the tool, e.g. an strace command
    const char *stdout_path = nullptr; // open this file as standard output (default: a pipe)
    bool close_stdout = false;         // start with standard output closed
    bool ignore_sigpipe = false;       // start with SIGPIPE ignored
    long read_limit = -1;              // close the pipe after this many bytes (-1: read all)
    int stops = 0;                     // stop and continue the child this often while reading
    unsigned long address_limit = 0;   // RLIMIT_AS in bytes (0: none)
    unsigned long file_limit = 0;      // RLIMIT_FSIZE in bytes, SIGXFSZ ignored (0: none)
    int time_limit = 120;              // seconds before the child is killed
};

// Statuses that are not the tool's own.
enum {
    status_timed_out = -2,    // killed after time_limit seconds
    status_limit_ignored = -3 // address_limit asked for, but this system does not enforce it
};

struct run_result {
    int status;      // exit status, 128 + signal number, or one of the statuses above
    std::string out; // what reached the standard output pipe
    std::string err; // standard error
};

// The binary under test: $FALLOFF_EXE, or the one this build made.
const char *tool_path();

// What runs the binary, or null: $FALLOFF_WRAPPER (for instance "wine"), or
// the emulator of a cross build (qemu user mode).
const char *tool_wrapper();

// Whether the wrapper is wine, which re-encodes arguments that are not
// printable ASCII.
bool wrapper_is_wine();

// The address-space limit under which the command-line table runs the tool,
// so that a kernel too large is refused within seconds however much memory
// the host would grant: 2 GiB where this system enforces such a limit in a
// child. 0 (none) where it cannot: under AddressSanitizer, whose start-up
// needs more, under wine, and where the limit is accepted but not enforced
// (qemu user mode).
unsigned long table_address_limit();

// A new empty file of this process's own (mkstemp in GoogleTest's temporary
// folder, its name starting with "falloff-" and tag), for a test to write and
// remove; so two test runs at once never share one. Aborts if none can be made.
std::string temporary_file(const char *tag);

// Runs the tool (or options.program) with args (not counting argv[0]).
run_result run_tool(const std::vector<std::string> &args, const run_options &options = {});

// The SHA-256 of bytes as 64 lower-case hexadecimal digits, from coreutils'
// sha256sum run on them; or, where that fails, a text saying so, which no
// digest equals.
std::string sha256_hex(const std::string &bytes);
