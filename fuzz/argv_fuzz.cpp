// libFuzzer target over whole argument vectors: the input is split at NUL
// bytes into at most six arguments, and the tool's entry runs on them
// in-process. The support layer's exits jump back here (support_exit_hook),
// the build caps kernels at a few thousand cells (FALLOFF_MAX_CELLS), and
// standard output is a memory stream, with memory files on descriptor 1 for
// the image and on descriptor 2 for the reports, which the writer and the
// support layer hand to write(2) themselves.
// Checked on every input:
// - status 0: standard output is exactly a P2 image (P5 after -raw) with the
//   column and row counts the size arguments imply and the maximum grey
//   value of the last -maxval (255 without one): one line per row, every
//   value " %3d" in 0..maxval, or every sample in 0..maxval, one byte or two
//   from 256 on, and nothing more; standard error is empty. After "--help"
//   or "--version", the text that starts with the synopsis or the version;
// - any other status: standard output is empty and standard error is not.
#include "entry.hpp"
#include "support.hpp"
#include "usage.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::jmp_buf back_to_harness;
int exit_status; // what the support layer exited with

[[noreturn]] void fail(const char *what, const std::string &out) {
    std::fprintf(stderr, "falloff_fuzz: %s\n--- output ---\n%.2000s\n", what, out.c_str());
    std::abort();
}

// The cell count a size argument implies, read independently of the tool.
long implied_count(const char *arg) {
    return long(std::strtod(arg, nullptr) + 0.999);
}

void check_image(const std::vector<char *> &argv, const std::string &out) {
    size_t cursor = 1;
    long maxval = 255;
    bool raw = false;
    while (cursor < argv.size() && argv[cursor][0] == '-' && argv[cursor][1] != '\0') {
        if (argv[cursor][1] == 'r') {
            raw = true;
            cursor++;
            continue;
        }
        if (argv[cursor][1] == 'm' && cursor + 1 < argv.size())
            maxval = std::strtol(argv[cursor + 1], nullptr, 10);
        cursor += 2;
    }
    if (argv.size() - cursor != 1 && argv.size() - cursor != 2)
        fail("status 0 without 1 or 2 sizes", out);
    if (maxval < 1 || maxval > 65535) fail("status 0 with a -maxval out of range", out);
    const long columns = implied_count(argv[cursor]);
    const long rows = argv.size() - cursor == 2 ? implied_count(argv[cursor + 1]) : columns;
    const std::string header = (raw ? "P5\n" : "P2\n") + std::to_string(columns) + " " +
                               std::to_string(rows) + "\n" + std::to_string(maxval) + "\n";
    if (out.compare(0, header.size(), header) != 0) fail("wrong header", out);
    if (raw) {
        const size_t sample = maxval > 255 ? 2 : 1;
        if (out.size() != header.size() + size_t(columns * rows) * sample)
            fail("not one sample a cell", out);
        const unsigned char *at =
            reinterpret_cast<const unsigned char *>(out.data()) + header.size();
        for (long i = 0; i < columns * rows; i++, at += sample)
            if ((sample == 2 ? at[0] * 256L + at[1] : long(at[0])) > maxval)
                fail("a sample above maxval", out);
        return;
    }
    char text[16];
    size_t at = header.size();
    for (long row = 0; row < rows; row++) {
        for (long column = 0; column < columns; column++) {
            const long grey = std::strtol(out.c_str() + at, nullptr, 10);
            const int length = std::snprintf(text, sizeof text, " %3ld", grey);
            if (grey < 0 || grey > maxval || out.compare(at, size_t(length), text) != 0)
                fail("a value that is not \" %3d\" in 0..maxval", out);
            at += size_t(length);
        }
        if (at >= out.size() || out[at] != '\n') fail("row not ended by a line feed", out);
        at++;
    }
    if (at != out.size()) fail("bytes after the last row", out);
}

// A descriptor (1, the image's; 2, the reports') on a memory file for one
// run, and what the run wrote there.
struct captured_fd {
    int fd;    // the descriptor captured
    int saved; // the real one
    int file;  // the memory file
};

captured_fd capture_fd(int fd) {
    const captured_fd c = {fd, dup(fd), memfd_create("falloff-fuzz-out", 0)};
    if (c.saved < 0 || c.file < 0 || dup2(c.file, fd) < 0) std::abort();
    return c;
}

std::string release_fd(const captured_fd &c) {
    std::string text;
    char piece[65536];
    for (off_t at = 0;;) {
        const ssize_t n = pread(c.file, piece, sizeof piece, at);
        if (n <= 0) break;
        text.append(piece, size_t(n));
        at += n;
    }
    if (dup2(c.saved, c.fd) < 0) std::abort();
    close(c.saved);
    close(c.file);
    return text;
}

// What a memory stream holds; closes it first unless the entry already did.
std::string drain(FILE *stream, bool closed, char **buffer, size_t *length) {
    if (!closed) std::fclose(stream);
    std::string text(*buffer, *length);
    std::free(*buffer);
    return text;
}

[[noreturn]] void back_from_exit(int status) {
    exit_status = status;
    std::longjmp(back_to_harness, 1);
}

// What "--help" and "--version" start their text with (--help's whole
// text); empty for any other first argument.
std::string answer_start(const std::vector<char *> &argv) {
    if (argv.size() < 2) return "";
    if (std::strcmp(argv[1], "--help") == 0) return HELP_TEXT;
    if (std::strcmp(argv[1], "--version") == 0) return "falloff ";
    return "";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    support_exit_hook = back_from_exit;
    std::vector<std::string> args;
    std::string arg;
    for (size_t i = 0; i < size; i++) {
        if (data[i] != 0) {
            arg += char(data[i]);
        } else if (args.size() < 6) {
            args.push_back(arg);
            arg.clear();
        }
    }
    if (size > 0 && args.size() < 6) args.push_back(arg);
    std::vector<char *> argv = {const_cast<char *>("falloff")};
    for (std::string &a : args)
        argv.push_back(&a[0]);
    std::vector<char *> passed = argv;
    passed.push_back(nullptr);

    char *out_buffer = nullptr;
    size_t out_length = 0;
    FILE *const real_out = stdout;
    const captured_fd fd1 = capture_fd(1), fd2 = capture_fd(2);
    stdout = open_memstream(&out_buffer, &out_length);
    volatile int status = 0;
    volatile bool returned = false;
    if (setjmp(back_to_harness) == 0) {
        status = falloff_main(int(argv.size()), passed.data());
        returned = true;
    } else {
        status = exit_status;
    }
    // A run that returned, or answered --help or --version, has closed
    // standard output itself.
    const std::string answer = answer_start(argv);
    const bool closed = returned || (!answer.empty() && status == 0);
    const std::string out = drain(stdout, closed, &out_buffer, &out_length) + release_fd(fd1);
    const std::string err = release_fd(fd2); // the reports are written with write(2)
    stdout = real_out;

    if (status == 0) {
        if (!err.empty()) fail("status 0 with a report on standard error", err);
        if (answer.empty()) {
            check_image(argv, out);
        } else if (out.compare(0, answer.size(), answer) != 0) {
            fail("--help or --version without its text", out);
        }
    } else {
        if (!out.empty()) fail("failed run with output", out);
        if (err.empty()) fail("failed run without a report", out);
    }
    return 0;
}
