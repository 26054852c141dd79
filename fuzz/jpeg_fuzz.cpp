// libFuzzer target: a JPEG's header facts (jpeg_facts) and its walk
// (check_jpeg: the segments, then a sequential JPEG's scans decoded by
// libjpeg) over any bytes. falloff-blur checks a picture only once its loader has read a
// header within the pixel limit; here the frame header is found first and
// a frame beyond 2^22 pixels is walked for its facts alone, so that the
// decode's memory and time stay those of a small picture.
#include "blur_fuzz.hpp"

#include <cstdint>

namespace {

// The pixels of the first frame header (SOFn), found by the segment
// lengths from the start as check_jpeg's walk finds it; 0 where there is
// none before the first scan.
uint64_t frame_pixels(const unsigned char *data, size_t size) {
    for (size_t at = 2; at + 4 <= size;) {
        if (data[at] != 0xff) return 0;
        const int marker = data[at + 1];
        if (marker == 0xff) {
            at++;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) { // no length
            at += 2;
            continue;
        }
        const size_t length = size_t(data[at + 2]) << 8 | data[at + 3];
        const bool frame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame && length >= 7 && at + 9 <= size)
            return uint64_t(data[at + 5] << 8 | data[at + 6]) *
                   uint64_t(data[at + 7] << 8 | data[at + 8]);
        if (frame || marker == 0xda || marker == 0xd9) return 0;
        at += 2 + length;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    const bool small = frame_pixels(data, size) <= uint64_t(1) << 22;
    walk_picture("jpeg_fuzz", data, size, jpeg_facts, small ? check_jpeg : jpeg_facts, false);
    return 0;
}
