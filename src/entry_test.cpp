// The entry in-process, for what no child process can show: Linux gives a
// program started with an empty argument vector an argv[0] of "" instead.
// And the memory the too-large report names, at the boundaries of its
// units and decimals, which no machine's allocator shows on demand.
#include "entry.hpp"
#include "usage.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

TEST(entry, empty_argument_vector_is_misuse) {
    char *argv[] = {nullptr};
    EXPECT_EXIT(falloff_main(0, argv), testing::ExitedWithCode(1), testing::Eq(USAGE));
}

// --help and --version return to the caller, as an image does: the status
// is the entry's, not an exit of the support layer's.
TEST(entry, answers_return_0) {
    for (const char *first : {"--help", "--version"}) {
        char name[] = "falloff", *argv[] = {name, const_cast<char *>(first), nullptr};
        EXPECT_EXIT(
            {
                const int null = open("/dev/null", O_WRONLY);
                if (null < 0 || dup2(null, 1) < 0) std::_Exit(5);
                std::_Exit(falloff_main(2, argv) == 0 ? 3 : 4);
            },
            testing::ExitedWithCode(3), "")
            << first;
    }
}

struct memory_case {
    double bytes;
    const char *text;
};

const double KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024, EiB = GiB * 1024 * 1024 * 1024;

const memory_case memory_cases[] = {
    {8, "0.0 KiB"},
    {1024 * KiB, "1.0 MiB"},
    {9.9 * MiB, "9.9 MiB"},
    {9.96 * MiB, "10.0 MiB"}, // never "10.00"
    {99.94 * MiB, "99.9 MiB"},
    {99.96 * MiB, "100.0 MiB"},
    {512 * MiB, "512.0 MiB"},
    {1023 * MiB, "1023.0 MiB"},
    {1023.94 * MiB, "1023.9 MiB"},
    {1023.95 * MiB, "1.0 GiB"}, // never "1024.0 MiB"
    {1023.99 * MiB, "1.0 GiB"},
    {1024 * MiB, "1.0 GiB"},
    {10 * GiB, "10.0 GiB"},
    {107.3 * GiB, "107.3 GiB"},
    {2147483647.0 * 2147483647.0 * 8, "32.0 EiB"},
    {4096 * EiB, "4096.0 EiB"}, // no unit beyond
};

TEST(memory_text, unit_chosen_after_rounding) {
    for (const memory_case &c : memory_cases) {
        char text[32];
        memory_text(c.bytes, text, sizeof text);
        EXPECT_EQ(std::string(text), c.text) << c.bytes << " bytes";
    }
}

} // namespace
