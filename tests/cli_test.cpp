// The command line end to end: the built binary run on each case of the table.
#include "cli_cases.hpp"
#include "run_tool.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Wine re-encodes arguments that are not printable ASCII.
bool printable(const std::vector<std::string> &args) {
    for (const std::string &a : args)
        for (char c : a)
            if (c < ' ' || c > '~') return false;
    return true;
}

// Each case in a process of its own under an address-space limit where the
// system enforces one: a kernel too large is then refused at once, on a
// host that would grant its memory too.
TEST(command_line, table) {
    run_options limited;
    limited.address_limit = table_address_limit();
    if (!limited.address_limit)
        std::printf("note: no address-space limit here; the too-large cases depend on the "
                    "host refusing their memory\n");
    for (const cli_case &c : cli_cases) {
        if (wrapper_is_wine() && !printable(c.args)) continue;
        const run_result r = run_tool(c.args, limited);
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.digest) {
            EXPECT_EQ(sha256_hex(r.out), c.digest) << c.name;
        } else {
            EXPECT_EQ(r.out, c.out) << c.name;
        }
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

// --help and --version as the first argument: the text on standard output,
// status 0, whatever follows; a failed write is status 1 with the reason.
struct answer_case {
    const char *name;
    std::vector<std::string> args;
    const char *out; // all of standard output
};

const answer_case answer_cases[] = {
    {"--help", {"--help"}, HELP_TEXT},
    {"--help with sizes after it", {"--help", "3", "4"}, HELP_TEXT},
    {"--version", {"--version"}, "falloff " FALLOFF_VERSION "\n"},
    {"--version with an option after it", {"--version", "-x"}, "falloff " FALLOFF_VERSION "\n"},
};

TEST(command_line, help_and_version) {
    for (const answer_case &c : answer_cases) {
        const run_result r = run_tool(c.args);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
    }
}

// --help names the program as it was run, as the reports do.
TEST(command_line, help_names_the_program_as_run) {
    if (wrapper_is_wine()) GTEST_SKIP() << "wine names a program by its own rules";
    std::string folder = testing::TempDir() + "falloff-name-XXXXXX";
    ASSERT_NE(mkdtemp(&folder[0]), nullptr);
    const std::string link = folder + "/kernel-maker";
    ASSERT_EQ(symlink(tool_path(), link.c_str()), 0) << link;
    run_options o;
    o.tool = link.c_str();
    const run_result help = run_tool({"--help"}, o), misuse = run_tool({"-x"}, o);
    unlink(link.c_str());
    rmdir(folder.c_str());
    const std::string text = HELP_TEXT;
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, "usage: kernel-maker" + text.substr(text.find(' ', 7)));
    EXPECT_EQ(misuse.err, usage_report("kernel-maker"));
}

// A size the image only reaches in many pieces: the same bytes as the rows
// of two smaller runs put together prove nothing, so check the shape.
TEST(command_line, large_image_has_every_row_whole) {
    const run_result r = run_tool({"-weight", "0.01", "1500.5", "301"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string header = "P2\n1501 301\n255\n";
    ASSERT_EQ(r.out.compare(0, header.size(), header), 0);
    const size_t line = 4 * 1501 + 1;
    ASSERT_EQ(r.out.size(), header.size() + 301 * line);
    for (size_t y = 0; y < 301; y++) {
        const size_t start = header.size() + y * line;
        EXPECT_EQ(r.out[start], ' ') << "row " << y;
        EXPECT_EQ(r.out[start + line - 1], '\n') << "row " << y;
        EXPECT_EQ(r.out.find('\n', start), start + line - 1) << "row " << y;
    }
}

} // namespace
