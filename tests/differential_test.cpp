// falloff against an independent model: tests/differential.py computes, in
// plain Python floats, the image for each argument vector of
// differential_cases.txt (mid-sized grids, fractional sizes, small, negative
// and extreme weights, maximum grey values, plain and binary images) and
// keeps its SHA-256 there. The
// tool must write exactly those bytes. No code or compiler flag is shared
// with the tool, so a build that fuses or widens an operation cannot pass by
// accident. On a mismatch the model is run again, where Python is at hand, to
// name the first cell that differs.
#include "run_tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

// The cases of the file at path; *end is its last line, which must be the
// marker "# end: N cases" that the model writes after the last case.
std::vector<vector_case> read_cases(const char *path, std::string *end) {
    std::vector<vector_case> cases;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        *end = line;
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

// Where two binary (P5) images first differ: "row R, column C: tool V,
// model W", or the header or the length of the samples.
std::string first_raw_difference(const std::string &tool, const std::string &model) {
    std::istringstream a(tool), b(model);
    std::string magic_a, magic_b;
    long columns_a, rows_a, maxval_a, columns_b, rows_b, maxval_b;
    a >> magic_a >> columns_a >> rows_a >> maxval_a;
    b >> magic_b >> columns_b >> rows_b >> maxval_b;
    if (!a || !b || magic_a != magic_b || columns_a != columns_b || rows_a != rows_b ||
        maxval_a != maxval_b || a.tellg() != b.tellg())
        return "the header";
    const size_t start = size_t(a.tellg()) + 1, sample = maxval_a > 255 ? 2 : 1;
    const auto level = [&](const std::string &image, size_t i) {
        const unsigned char *at =
            reinterpret_cast<const unsigned char *>(image.data()) + start + i * sample;
        return sample == 2 ? at[0] * 256L + at[1] : long(at[0]);
    };
    for (size_t i = 0; start + (i + 1) * sample <= std::min(tool.size(), model.size()); i++)
        if (level(tool, i) != level(model, i))
            return "row " + std::to_string(i / size_t(columns_a)) + ", column " +
                   std::to_string(i % size_t(columns_a)) + ": tool " +
                   std::to_string(level(tool, i)) + ", model " + std::to_string(level(model, i));
    return tool.size() == model.size() ? "none, so the digest in the file is not the model's"
                                       : "the length of the samples";
}

// Where two images first differ: "row R, column C: tool V, model W", or the
// header or a row's length when the words do not line up.
std::string first_difference(const std::string &tool, const std::string &model) {
    if (tool.compare(0, 2, "P5") == 0 || model.compare(0, 2, "P5") == 0)
        return first_raw_difference(tool, model);
    std::istringstream a(tool), b(model);
    std::string line_a, line_b;
    for (int line = 0;; line++) {
        const bool more_a = bool(std::getline(a, line_a)), more_b = bool(std::getline(b, line_b));
        if (!more_a && !more_b) return "none, so the digest in the file is not the model's";
        if (!more_a || !more_b) return "the number of lines";
        if (line_a == line_b) continue;
        if (line < 3) return "header line " + std::to_string(line + 1) + ": " + line_a;
        std::istringstream wa(line_a), wb(line_b);
        std::string va, vb;
        for (int column = 0; wa >> va && wb >> vb; column++)
            if (va != vb)
                return "row " + std::to_string(line - 3) + ", column " + std::to_string(column) +
                       ": tool " + va + ", model " + vb;
        return "the length of row " + std::to_string(line - 3);
    }
}

// What the model writes for args; empty where it cannot be run here.
std::string model_image(const std::vector<std::string> &args) {
#if defined(FALLOFF_PYTHON)
    if (wrapper_is_wine()) return "";
    std::vector<std::string> words = {DIFFERENTIAL_MODEL, "--image"};
    words.insert(words.end(), args.begin(), args.end());
    run_options o;
    o.program = FALLOFF_PYTHON;
    const run_result r = run_tool(words, o);
    return r.status == 0 ? r.out : "";
#else
    (void)args;
    return "";
#endif
}

// The cases are dealt out to four tests, case i to part i % 4, so that a
// parallel ctest (and an emulated target's above all) runs them side by side.
constexpr int parts = 4;

class differential : public testing::TestWithParam<int> {};

TEST_P(differential, same_bytes_as_an_independent_model) {
    std::string end;
    const std::vector<vector_case> cases = read_cases(DIFFERENTIAL_CASES, &end);
    ASSERT_EQ(end, "# end: " + std::to_string(cases.size()) + " cases")
        << DIFFERENTIAL_CASES << " must end in the model's marker (a cut or hand-edited file?)";
    for (size_t i = size_t(GetParam()); i < cases.size(); i += parts) {
        const vector_case &c = cases[i];
        const run_result r = run_tool(c.args);
        EXPECT_EQ(r.status, 0) << c.text << ": " << r.err;
        if (sha256_hex(r.out) == c.digest) continue;
        const std::string model = model_image(c.args);
        ADD_FAILURE() << c.text << ": not the model's image; first difference: "
                      << (model.empty() ? "(the model cannot run here)"
                                        : first_difference(r.out, model));
    }
}

INSTANTIATE_TEST_SUITE_P(part, differential, testing::Range(0, parts));

} // namespace
