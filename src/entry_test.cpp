// The entry in-process, for what no child process can show: Linux gives a
// program started with an empty argument vector an argv[0] of "" instead.
#include "entry.hpp"

#include <gtest/gtest.h>

namespace {

TEST(entry, empty_argument_vector_is_misuse) {
    char *argv[] = {nullptr};
    EXPECT_EXIT(falloff_main(0, argv), testing::ExitedWithCode(1),
                "^usage: falloff \\[-weight f\\] width \\[height\\]\n$");
}

} // namespace
