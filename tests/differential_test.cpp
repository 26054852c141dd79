// falloff against the straightforward implementation in bench/baseline.cpp
// (one malloc, sqrt and printf per cell) on argument vectors drawn at random
// from a fixed seed: fractional sizes, non-square grids, zero, negative and
// large weights. Both must write the same bytes.
#include "run_tool.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct draw {
    uint64_t state;
    uint64_t next() { // 64-bit LCG (Knuth's MMIX constants), high bits
        state = state * 6364136223846793005u + 1442695040888963407u;
        return state >> 33;
    }
    std::string size() {
        char text[32];
        const unsigned whole = 2 + unsigned(next() % 120);
        switch (next() % 4) {
        case 0:
            std::snprintf(text, sizeof text, "%u", whole);
            break;
        case 1:
            std::snprintf(text, sizeof text, "%u.5", whole);
            break;
        case 2:
            std::snprintf(text, sizeof text, "%u.%03u", whole - 1, unsigned(next() % 1000));
            break;
        default:
            std::snprintf(text, sizeof text, "%u.%07u", whole - 1, unsigned(next() % 10000000));
        }
        return text;
    }
    std::string weight() {
        static const char *const weights[] = {"6",   "0",     "2",      "0.01",
                                              "0.3", "-0.02", "-1",     "-0.15",
                                              "1e6", "1e300", "-1e300", "0.123456789"};
        return weights[next() % (sizeof weights / sizeof *weights)];
    }
};

TEST(differential, same_bytes_as_the_straightforward_implementation) {
    if (tool_wrapper()) GTEST_SKIP() << "the baseline is a native program";
    draw d = {20261215};
    for (int i = 0; i < 300; i++) {
        std::vector<std::string> args = {"-weight", d.weight(), d.size()};
        if (d.next() % 2) args.push_back(d.size());
        std::string name;
        for (const std::string &a : args)
            name += " " + a;
        const run_result tool = run_tool(args);
        run_options baseline;
        baseline.program = BASELINE_BINARY;
        const run_result base = run_tool(args, baseline);
        ASSERT_EQ(base.status, 0) << name;
        EXPECT_EQ(tool.status, 0) << name << ": " << tool.err;
        EXPECT_TRUE(tool.out == base.out) << name; // whole images: no diff dump
    }
}

} // namespace
