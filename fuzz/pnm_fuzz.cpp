// libFuzzer target: the PBM, PGM and PPM reader (read/pnm.hpp) over any
// bytes, its samples read in pieces as a picture's rows are. Once the header
// is read, the samples after it are read again here by the rules the reader
// states (plain: decimal levels within 32 bits and the maximum, each ended
// by white space, nothing but white space after the last; binary: bytes,
// two from maxval 256 on, a PBM's rows in whole bytes, nothing after the
// last): the reader must accept exactly the files these rules do, with the
// same samples.
#include "blur_fuzz.hpp"
#include "read/pnm.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char target[] = "pnm_fuzz";

bool space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The samples from byte at on, by the rules; false where they break one.
bool expected_samples(const unsigned char *data, size_t size, size_t at, const pnm_header &h,
                      std::vector<uint32_t> *out) {
    const uint64_t all = uint64_t(h.columns) * h.rows * uint64_t(h.channels);
    if (h.kind == '4') {
        const uint64_t row_bytes = (h.columns + 7) / 8;
        if (size - at != row_bytes * h.rows) return false;
        for (uint64_t y = 0; y < h.rows; y++)
            for (uint64_t x = 0; x < h.columns; x++)
                out->push_back(data[at + y * row_bytes + x / 8] >> (7 - x % 8) & 1u);
        return true;
    }
    if (h.kind >= '5') {
        const size_t width = h.maxval > 255 ? 2 : 1;
        if (all > (size - at) / width || size - at != all * width) return false;
        for (uint64_t i = 0; i < all; i++, at += width) {
            const uint32_t v = width == 2 ? uint32_t(data[at]) << 8 | data[at + 1] : data[at];
            if (v > h.maxval) return false;
            out->push_back(v);
        }
        return true;
    }
    for (uint64_t i = 0; i < all; i++) {
        while (at < size && space(data[at]))
            at++;
        if (at == size) return false;
        if (h.kind == '1') {
            if (data[at] != '0' && data[at] != '1') return false;
            out->push_back(data[at++] - '0');
            continue;
        }
        uint64_t v = 0;
        const size_t start = at;
        for (; at < size && data[at] >= '0' && data[at] <= '9'; at++)
            if ((v = v * 10 + (data[at] - '0')) > UINT32_MAX) return false;
        if (at == start || at == size || !space(data[at]) || v > h.maxval) return false;
        out->push_back(uint32_t(v));
    }
    if (at == size) return false; // the last level is ended by white space
    for (; at < size; at++)
        if (!space(data[at])) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    const byte_source source = bytes_in_memory(data, size, "fuzz input");
    pnm_reader *reader = static_cast<pnm_reader *>(std::malloc(sizeof(pnm_reader)));
    if (!read_pnm_header(reader, &source)) {
        judge_reason(target, reader->why, sizeof reader->why);
        std::free(reader);
        return 0;
    }
    const pnm_header h = reader->header;
    if (h.columns < 1 || h.rows < 1 || h.columns > INT32_MAX || h.rows > INT32_MAX ||
        h.maxval < 1 || h.maxval > 65535 || ((h.kind == '1' || h.kind == '4') && h.maxval != 1) ||
        h.channels != (h.kind == '3' || h.kind == '6' ? 3 : 1))
        fuzz_fault(target, "a header out of its ranges", "");
    const size_t header_end = size_t(stream_offset(&reader->stream));
    std::vector<uint32_t> expected;
    const bool sound = expected_samples(data, size, header_end, h, &expected);
    // A row at a time, as a picture is read, in pieces of at most 4096.
    const uint64_t row = uint64_t(h.columns) * uint64_t(h.channels);
    std::vector<uint32_t> piece(row < 4096 ? size_t(row) : 4096);
    bool ok = true;
    uint64_t taken = 0;
    for (uint64_t y = 0; ok && y < h.rows; y++) {
        for (uint64_t done = 0; ok && done < row;) {
            const size_t n = row - done < piece.size() ? size_t(row - done) : piece.size();
            ok = read_pnm_samples(reader, piece.data(), n);
            for (size_t i = 0; ok && i < n; i++, taken++)
                if (piece[i] > h.maxval || (sound && piece[i] != expected[taken]))
                    fuzz_fault(target, "a sample other than the file's", "");
            done += n;
        }
    }
    if (ok) ok = read_pnm_end(reader);
    if (!ok) judge_reason(target, reader->why, sizeof reader->why);
    if (ok != sound)
        fuzz_fault(target,
                   ok ? "a file read whole that breaks the rules"
                      : "a file refused that keeps the rules",
                   reader->why);
    std::free(reader);
    return 0;
}
