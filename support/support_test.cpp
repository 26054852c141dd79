// The support layer: keyword matching, the program name, what the two
// reports print, the exit hook, and pgm_init leaving a command line alone.
#include "support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct keymatch_case {
    const char *arg;
    int min_length;
    int matches;
};

const keymatch_case keymatch_cases[] = {
    {"-w", 2, 1},       {"-we", 2, 1},     {"-weig", 2, 1},   {"-weight", 2, 1}, {"-", 2, 0},
    {"-weightx", 2, 0}, {"-W", 2, 0},      {"-x", 2, 0},      {"", 2, 0},        {"weight", 2, 0},
    {"-wx", 2, 0},      {"--w", 2, 0},     {"-", 1, 1},       {"", 0, 0},        {"", 1, 0},
    {"-weigh", 7, 0},   {"-weight", 7, 1}, {"-weight", 8, 0},
};

TEST(pm_keymatch, prefixes_of_the_keyword_at_least_min_length_long) {
    for (const keymatch_case &c : keymatch_cases)
        EXPECT_EQ(pm_keymatch(c.arg, "-weight", c.min_length) != 0, c.matches != 0)
            << '"' << c.arg << "\", " << c.min_length;
}

struct name_case {
    const char *argv0; // null: no argv[0] at all
    const char *name;  // what the reports begin with
};

const name_case name_cases[] = {
    {"falloff", "falloff"},     {"./falloff", "falloff"},
    {"a/b/falloff", "falloff"}, {"/usr/local/bin/falloff-test", "falloff-test"},
    {"dir/", "falloff"},        {"/usr/bin/", "falloff"},
    {"/", "falloff"},           {"", "falloff"},
    {nullptr, "falloff"},       {"falloff.exe", "falloff.exe"}, // ".exe" is only dropped on Windows
};

// The usage report, with the note the program sets and without one.
TEST(pm_reports, usage_names_the_program_and_exits_1) {
    for (const name_case &c : name_cases) {
        for (const char *note : {"see %s --help", static_cast<const char *>(nullptr)}) {
            std::string argv0 = c.argv0 ? c.argv0 : "";
            char *argv[] = {c.argv0 ? &argv0[0] : nullptr, nullptr};
            int argc = c.argv0 ? 1 : 0;
            const std::string want = "usage: " + std::string(c.name) + " [-w f] n\n" +
                                     (note ? "see " + std::string(c.name) + " --help\n" : "");
            EXPECT_EXIT(
                {
                    pm_usage_note = note;
                    pgm_init(&argc, argv);
                    pm_usage("[-w f] n");
                },
                testing::ExitedWithCode(1), testing::Eq(want))
                << (c.argv0 ? c.argv0 : "(none)") << (note ? ", with a note" : "");
        }
    }
}

TEST(pm_reports, error_formats_its_arguments_as_data) {
    char *argv[] = {nullptr};
    int argc = 0;
    EXPECT_EXIT(
        {
            pgm_init(&argc, argv);
            pm_error("bad size, (%s)\n", "%s%n%d");
        },
        testing::ExitedWithCode(1), "^falloff: bad size, \\(%s%n%d\\)\n$");
}

// pgm_init takes no argument of its own: the count, each entry of the
// vector and the text it points to must be as they were.
const std::vector<std::vector<const char *>> untouched_lines = {
    {},
    {"falloff"},
    {"falloff", "3"},
    {"/usr/bin/falloff", "-weight", "2", "5", "4"},
    {"falloff", "-help"},
    {"falloff", "--helpx"},
    {"falloff", "3", "--help"},
    {"falloff", "-weight", "1", "--version"},
    {"falloff", "--help"},
    {"falloff", "--version", "3"},
    {"", "--"},
};

TEST(pgm_init, leaves_the_command_line_as_it_is) {
    for (const std::vector<const char *> &line : untouched_lines) {
        std::vector<std::string> texts(line.begin(), line.end());
        std::vector<char *> argv;
        for (std::string &t : texts)
            argv.push_back(&t[0]);
        argv.push_back(nullptr);
        const std::vector<char *> before = argv;
        int argc = int(line.size());
        std::string name = line.empty() ? "(empty)" : "";
        for (const char *word : line)
            name += std::string(word) + " ";
        pgm_init(&argc, argv.data());
        EXPECT_EQ(argc, int(line.size())) << name;
        EXPECT_EQ(argv, before) << name;
        for (size_t i = 0; i < line.size(); i++)
            EXPECT_STREQ(argv[i], line[i]) << name << "entry " << i;
    }
}

// Each start-up names the program afresh: where argv[0] gives no name, the
// name is "falloff" again, not the one an earlier start-up found.
TEST(pgm_init, forgets_an_earlier_name) {
    const char *const after[] = {"", nullptr, "/"};
    for (const char *argv0 : after) {
        std::string other = "other", text = argv0 ? argv0 : "";
        char *first[] = {&other[0], nullptr};
        int one = 1;
        pgm_init(&one, first);
        ASSERT_STREQ(pm_progname, "other");
        char *second[] = {argv0 ? &text[0] : nullptr, nullptr};
        int count = argv0 ? 1 : 0;
        pgm_init(&count, second);
        EXPECT_STREQ(pm_progname, "falloff")
            << "after \"other\", argv[0] " << (argv0 ? argv0 : "(none)");
    }
}

// The hook sees the status the run would end with, and the run ends through it.
[[noreturn]] void exit_through_hook(int status) {
    std::_Exit(100 + status);
}

struct hook_case {
    const char *name;
    void (*run)();
    int status; // what the hook must receive
};

const hook_case hook_cases[] = {
    {"pm_usage", [] { pm_usage("x"); }, 1},
    {"pm_error", [] { pm_error("bad\n"); }, 1},
};

TEST(support_exit_hook, ends_every_run_with_the_status) {
    for (const hook_case &c : hook_cases) {
        EXPECT_EXIT(
            {
                support_exit_hook = exit_through_hook;
                c.run();
            },
            testing::ExitedWithCode(100 + c.status), "")
            << c.name;
    }
}

} // namespace
