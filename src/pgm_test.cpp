// write_plain_pgm and write_raw_pgm: the exact bytes for small grids,
// clamped and non-finite cells, every grey level at 255 and at 65535, other
// maximum grey values, rows longer than the output buffer, the binary
// samples level for level as the plain texts, and the failure each reports
// when standard output cannot take the bytes.
#include "kernel.hpp"
#include "pgm.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// What write_plain_pgm (or with raw write_raw_pgm) writes for a grid; name
// is the case, for the report of a write that failed.
std::string written(const char *name, int32_t columns, int32_t rows, std::vector<double> cells,
                    double maximum, int maxval = 255, bool raw = false) {
    const kernel_grid grid = {columns, rows, cells.data(), maximum};
    testing::internal::CaptureStdout();
    const bool ok = raw ? write_raw_pgm(grid, maxval) : write_plain_pgm(grid, maxval);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok) << name << ": the writer reported a failure";
    return out;
}

struct pgm_case {
    const char *name;
    int32_t columns, rows;
    std::vector<double> cells;
    double maximum;
    const char *bytes;
    int maxval = 255;
};

const double inf = INFINITY;
const double nan = NAN;

const pgm_case cases[] = {
    {"one cell", 1, 1, {0.75}, 0.75, "P2\n1 1\n255\n 255\n"},
    {"zero is mid grey, -maximum black", 3, 1, {1, 0, -1}, 1, "P2\n3 1\n255\n 255 127   0\n"},
    {"two rows", 2, 2, {1, 0.5, 0.25, 0.125}, 1, "P2\n2 2\n255\n 255 191\n 159 143\n"},
    {"below -maximum clamps to 0", 2, 1, {2, -7}, 2, "P2\n2 1\n255\n 255   0\n"},
    {"above maximum clamps to 255", 2, 1, {1, 3}, 1, "P2\n2 1\n255\n 255 255\n"},
    {"infinite maximum", 3, 1, {inf, 1, -2}, inf, "P2\n3 1\n255\n 255 127 127\n"},
    {"zero maximum", 3, 1, {0, -1, 0}, 0, "P2\n3 1\n255\n 127   0 127\n"},
    {"NaN cell", 2, 1, {nan, 1}, 1, "P2\n2 1\n255\n 127 255\n"},
    {"NaN cell, zero maximum", 2, 1, {nan, 0}, 0, "P2\n2 1\n255\n 127 127\n"},
    {"65535: zero is 32767", 3, 1, {1, 0, -1}, 1, "P2\n3 1\n65535\n 65535 32767   0\n", 65535},
    {"65535: clamped", 2, 1, {3, -7}, 1, "P2\n2 1\n65535\n 65535   0\n", 65535},
    {"65535: NaN cell", 2, 1, {nan, 1}, 1, "P2\n2 1\n65535\n 32767 65535\n", 65535},
    {"65535: infinite maximum",
     3,
     1,
     {inf, 1, -2},
     inf,
     "P2\n3 1\n65535\n 65535 32767 32767\n",
     65535},
    {"65535: zero maximum", 2, 1, {0, -1}, 0, "P2\n2 1\n65535\n 32767   0\n", 65535},
    {"3: odd, zero is 1", 4, 1, {1, 0, -1, 0.5}, 1, "P2\n4 1\n3\n   3   1   0   2\n", 3},
    {"2: even, zero is 1", 3, 1, {1, 0, nan}, 1, "P2\n3 1\n2\n   2   1   1\n", 2},
    {"1: zero is 0", 3, 1, {1, 0.99, nan}, 1, "P2\n3 1\n1\n   1   0   0\n", 1},
    {"1000: 5 bytes beside 4", 3, 1, {1, 0.999, 0}, 1, "P2\n3 1\n1000\n 1000 999 500\n", 1000},
    {"10000: 6, 5 and 4 bytes",
     4,
     1,
     {1, 0.2, -0.5, -0.96},
     1,
     "P2\n4 1\n10000\n 10000 6000 2500 200\n",
     10000},
};

// Whether two long images are the same, naming the case and the first byte
// where they differ rather than printing both.
testing::AssertionResult same_image(const char *name, const std::string &got,
                                    const std::string &want) {
    if (got == want) return testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        at++;
    return testing::AssertionFailure() << name << ": " << got.size() << " bytes against "
                                       << want.size() << ", first differing at byte " << at;
}

TEST(write_plain_pgm, exact_bytes) {
    for (const pgm_case &c : cases)
        EXPECT_EQ(written(c.name, c.columns, c.rows, c.cells, c.maximum, c.maxval), c.bytes)
            << c.name;
}

// The same image as printf(" %3d") per cell would give it, for cells whose
// levels lie in 0..maxval.
std::string printf_image(int32_t columns, int32_t rows, const std::vector<double> &cells,
                         double maximum, int maxval = 255) {
    std::string out = "P2\n" + std::to_string(columns) + " " + std::to_string(rows) + "\n" +
                      std::to_string(maxval) + "\n";
    char text[16];
    for (int32_t y = 0; y < rows; y++) {
        for (int32_t x = 0; x < columns; x++) {
            const int g = int(maxval * (cells[size_t(y) * columns + x] / (2 * maximum) + 0.5));
            std::snprintf(text, sizeof text, " %3d", g);
            out += text;
        }
        out += "\n";
    }
    return out;
}

TEST(write_plain_pgm, every_grey_level_as_printf_writes_it) {
    std::vector<double> cells;
    for (int g = 0; g < 256; g++)
        cells.push_back((g + 0.25) / 127.5 - 1); // grey g
    EXPECT_EQ(written("every level", 16, 16, cells, 1), printf_image(16, 16, cells, 1));
}

TEST(write_plain_pgm, every_level_of_65535_as_printf_writes_it) {
    std::vector<double> cells;
    for (int g = 0; g < 65536; g++)
        cells.push_back((g + 0.25) / 32767.5 - 1); // grey g
    EXPECT_TRUE(same_image("every level of 65535",
                           written("every level of 65535", 256, 256, cells, 1, 65535),
                           printf_image(256, 256, cells, 1, 65535)));
}

TEST(write_plain_pgm, rows_longer_than_the_buffer_stay_whole) {
    const int32_t columns = 150001, rows = 3;
    std::vector<double> cells(size_t(columns) * rows);
    for (size_t i = 0; i < cells.size(); i++)
        cells[i] = double(i % 977) / 976.0;
    EXPECT_TRUE(same_image("150001 columns", written("150001 columns", columns, rows, cells, 1),
                           printf_image(columns, rows, cells, 1)));
    // At 65535, texts of 4 to 6 bytes meet the buffer's end anywhere.
    EXPECT_TRUE(same_image("150001 columns at 65535",
                           written("150001 columns at 65535", columns, rows, cells, 1, 65535),
                           printf_image(columns, rows, cells, 1, 65535)));
}

struct raw_case {
    const char *name;
    int32_t columns, rows;
    std::vector<double> cells;
    double maximum;
    int maxval;
    std::string bytes;
};

const raw_case raw_cases[] = {
    {"255: a byte a cell", 3, 1, {1, 0, -1}, 1, 255, std::string("P5\n3 1\n255\n\xff\x7f\x00", 14)},
    {"255: rows run on",
     2,
     2,
     {1, 0.5, nan, inf},
     1,
     255,
     std::string("P5\n2 2\n255\n\xff\xbf\x7f\xff", 15)},
    {"256: two bytes, most significant first",
     3,
     1,
     {1, 0, -1},
     1,
     256,
     std::string("P5\n3 1\n256\n\x01\x00\x00\x80\x00\x00", 17)},
    {"65535",
     3,
     1,
     {1, 0, 0.5},
     1,
     65535,
     std::string("P5\n3 1\n65535\n\xff\xff\x7f\xff\xbf\xff", 19)},
    {"1000: clamped", 2, 1, {3, -7}, 1, 1000, std::string("P5\n2 1\n1000\n\x03\xe8\x00\x00", 16)},
};

TEST(write_raw_pgm, exact_bytes) {
    for (const raw_case &c : raw_cases)
        EXPECT_EQ(written(c.name, c.columns, c.rows, c.cells, c.maximum, c.maxval, true), c.bytes)
            << c.name;
}

// The binary image holds the plain image's levels, cell for cell: its
// header's magic aside, the same header, then each text's number as a
// sample. On grids that cross the buffer's end, with every level, at
// maximum grey values of one and two bytes a sample.
TEST(write_raw_pgm, the_levels_of_the_plain_image) {
    const int32_t columns = 150001, rows = 3;
    std::vector<double> cells(size_t(columns) * rows);
    for (size_t i = 0; i < cells.size(); i++)
        cells[i] = double(i % 977) / 488.0 - 1.1; // clamped below -1
    cells[7] = nan;
    cells[8] = inf;
    for (int maxval : {1, 2, 255, 256, 999, 65535}) {
        const std::string name = std::to_string(columns) + " x 3 at " + std::to_string(maxval);
        const std::string plain = written(name.c_str(), columns, rows, cells, 1, maxval);
        const std::string raw = written(name.c_str(), columns, rows, cells, 1, maxval, true);
        const std::string header =
            "2\n" + std::to_string(columns) + " 3\n" + std::to_string(maxval) + "\n";
        ASSERT_EQ(plain.compare(1, header.size(), header), 0) << name;
        ASSERT_EQ(raw.compare(0, header.size() + 1, "P5" + header.substr(1)), 0) << name;
        const size_t sample = maxval > 255 ? 2 : 1;
        ASSERT_EQ(raw.size(), header.size() + 1 + cells.size() * sample) << name;
        const char *text = plain.c_str() + header.size() + 1;
        const unsigned char *at =
            reinterpret_cast<const unsigned char *>(raw.data()) + header.size() + 1;
        for (size_t i = 0; i < cells.size(); i++, at += sample) {
            char *end = nullptr;
            const long level = std::strtol(text, &end, 10);
            text = end;
            const long got = sample == 2 ? at[0] * 256L + at[1] : at[0];
            ASSERT_EQ(got, level) << name << ", cell " << i;
        }
    }
}

// The room the writer keeps free for a put: however long the texts (4 to 6
// bytes) and whatever the 8-byte copies leave behind them, put_texts
// touches nothing from the byte kept for the line feed on. Each level is
// the widest of its maximum grey value, where the texts are longest.
TEST(put_texts, stays_within_text_room) {
    const int maxvals[] = {1, 255, 999, 1000, 9999, 10000, 65535};
    const int counts[] = {1, 2, 7, 1024};
    make_grey_texts(65535);
    for (int maxval : maxvals) {
        for (int count : counts) {
            const std::string name = std::to_string(count) + " cells at " + std::to_string(maxval);
            const std::vector<int32_t> grey(size_t(count), maxval);
            const size_t room = text_room(count);
            std::vector<char> out(room + 64, '\x7f');
            const size_t length = put_texts(grey.data(), count, maxval < 1000, out.data());
            char text[16];
            EXPECT_EQ(length,
                      size_t(count) * size_t(std::snprintf(text, sizeof text, " %3d", maxval)))
                << name;
            size_t touched = out.size();
            while (touched > 0 && out[touched - 1] == '\x7f')
                touched--;
            EXPECT_LT(touched, room) << name << ": the line feed's byte was written over";
        }
    }
}

// On a full device: a grid small enough to sit in the buffer until the last
// write, and one that fails in mid-stream, each plain and raw. Each must
// give false with errno ENOSPC, without help from the caller's close of
// standard output.
TEST(write_plain_pgm, reports_a_failed_write) {
    const int32_t sizes[][2] = {{1, 1}, {2000, 300}};
    for (bool raw : {false, true}) {
        for (const auto &size : sizes) {
            std::vector<double> cells(size_t(size[0]) * size[1], 0.5);
            const kernel_grid grid = {size[0], size[1], cells.data(), 0.5};
            EXPECT_EXIT(
                {
                    const int full = open("/dev/full", O_WRONLY);
                    if (full < 0 || dup2(full, 1) < 0) std::_Exit(5);
                    const bool ok = raw ? write_raw_pgm(grid) : write_plain_pgm(grid);
                    std::_Exit(ok ? 0 : errno == ENOSPC ? 3 : 4);
                },
                testing::ExitedWithCode(3), "")
                << size[0] << " x " << size[1] << (raw ? ", raw" : "");
        }
    }
}

} // namespace
