// The support layer: keyword matching, and what the two reports print.
#include "support.hpp"

#include <gtest/gtest.h>

namespace {

struct keymatch_case {
    const char *arg;
    int matches;
};

const keymatch_case keymatch_cases[] = {
    {"-w", 1}, {"-we", 1}, {"-weig", 1}, {"-weight", 1}, {"-", 0},   {"-weightx", 0},
    {"-W", 0}, {"-x", 0},  {"", 0},      {"weight", 0},  {"-wx", 0}, {"--w", 0},
};

TEST(pm_keymatch, prefixes_of_the_keyword_at_least_two_long) {
    for (const keymatch_case &c : keymatch_cases)
        EXPECT_EQ(pm_keymatch(c.arg, "-weight", 2) != 0, c.matches != 0) << '"' << c.arg << '"';
}

TEST(pm_reports, usage_names_the_program_and_exits_1) {
    char name[] = "/usr/local/bin/falloff-test";
    char *argv[] = {name, nullptr};
    int argc = 1;
    EXPECT_EXIT(
        {
            pgm_init(&argc, argv);
            pm_usage("[-weight f] width [height]");
        },
        testing::ExitedWithCode(1), "^usage: falloff-test \\[-weight f\\] width \\[height\\]\n$");
    EXPECT_EQ(argc, 1);
    EXPECT_EQ(argv[0], name);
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
