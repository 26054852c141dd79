// falloff against an independent model: tests/differential.py computes, in
// plain Python floats, the image for each of the argument vectors drawn from a
// fixed seed (mid-sized grids, fractional sizes, small, negative and extreme
// weights) and commits its SHA-256 to differential_cases.txt. The tool must
// write exactly those bytes. No code or compiler flag is shared with the tool,
// so a build that fuses or widens an operation cannot pass by accident.
#include "run_tool.hpp"
#include "sha256.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct vector_case {
    std::string digest;            // SHA-256 of the model's image
    std::vector<std::string> args; // what the tool is given
    std::string text;              // the arguments as one line, for messages
};

// The cases of the file at path, and in *stated the count its "# cases: N"
// line gives (-1 without one).
std::vector<vector_case> read_cases(const char *path, long *stated) {
    std::vector<vector_case> cases;
    std::ifstream in(path);
    std::string line;
    const std::string count_line = "# cases: ";
    *stated = -1;
    while (std::getline(in, line)) {
        if (line.compare(0, count_line.size(), count_line) == 0)
            *stated = std::stol(line.substr(count_line.size()));
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        vector_case c;
        words >> c.digest;
        for (std::string a; words >> a;)
            c.args.push_back(a);
        c.text = line.substr(c.digest.size() + 1);
        cases.push_back(c);
    }
    return cases;
}

TEST(sha256, known_digests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(differential, same_bytes_as_an_independent_model) {
    long stated = 0;
    const std::vector<vector_case> cases = read_cases(DIFFERENTIAL_CASES, &stated);
    ASSERT_GT(stated, 0) << DIFFERENTIAL_CASES << " says how many cases it holds";
    ASSERT_EQ(cases.size(), size_t(stated)) << DIFFERENTIAL_CASES;
    for (const vector_case &c : cases) {
        const run_result r = run_tool(c.args);
        EXPECT_EQ(r.status, 0) << c.text << ": " << r.err;
        EXPECT_EQ(sha256_hex(r.out), c.digest) << c.text;
    }
}

} // namespace
