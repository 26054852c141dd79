// The entry in-process, for what no child process can show: Linux gives a
// program started with an empty argument vector an argv[0] of "" instead.
// And the memory the too-large report names, at the boundaries of its
// units and decimals, which no machine's allocator shows on demand.
#include "entry.hpp"
#include "usage.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(entry, empty_argument_vector_is_misuse) {
    char *argv[] = {nullptr};
    EXPECT_EXIT(falloff_main(0, argv), testing::ExitedWithCode(1), testing::Eq(USAGE));
}

struct memory_case {
    double bytes;
    const char *text;
};

const double KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024, EiB = GiB * 1024 * 1024 * 1024;

const memory_case memory_cases[] = {
    {8, "0.01 KiB"},
    {9.99 * MiB, "9.99 MiB"},
    {9.994 * MiB, "9.99 MiB"},
    {9.996 * MiB, "10.0 MiB"},
    {10 * MiB, "10.0 MiB"},
    {99.9 * MiB, "99.9 MiB"},
    {99.94 * MiB, "99.9 MiB"},
    {99.96 * MiB, "100 MiB"},
    {100 * MiB, "100 MiB"},
    {512 * MiB, "512 MiB"},
    {1023 * MiB, "1023 MiB"},
    {1023.4 * MiB, "1023 MiB"},
    {1023.99 * MiB, "1.00 GiB"},
    {1024 * MiB, "1.00 GiB"},
    {1024 * KiB, "1.00 MiB"},
    {10 * GiB, "10.0 GiB"},
    {107.3 * GiB, "107 GiB"},
    {2147483647.0 * 2147483647.0 * 8, "32.0 EiB"},
    {4096 * EiB, "4096 EiB"}, // no unit beyond
};

TEST(memory_text, unit_and_decimals_chosen_after_rounding) {
    for (const memory_case &c : memory_cases) {
        char text[32];
        memory_text(c.bytes, text, sizeof text);
        EXPECT_EQ(std::string(text), c.text) << c.bytes << " bytes";
    }
}

} // namespace
