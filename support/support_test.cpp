// The support layer: keyword matching, the program name, and what the two
// reports print.
#include "support.hpp"

#include <gtest/gtest.h>

#include <string>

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

TEST(pm_reports, usage_names_the_program_and_exits_1) {
    for (const name_case &c : name_cases) {
        std::string argv0 = c.argv0 ? c.argv0 : "";
        char *argv[] = {c.argv0 ? &argv0[0] : nullptr, nullptr};
        int argc = c.argv0 ? 1 : 0;
        EXPECT_EXIT(
            {
                pgm_init(&argc, argv);
                pm_usage("[-weight f] width [height]");
            },
            testing::ExitedWithCode(1),
            "^usage: " + std::string(c.name) + " \\[-weight f\\] width \\[height\\]\n$")
            << (c.argv0 ? c.argv0 : "(none)");
        EXPECT_EQ(argc, c.argv0 ? 1 : 0);
        EXPECT_EQ(argv[0], c.argv0 ? &argv0[0] : nullptr);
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

} // namespace
