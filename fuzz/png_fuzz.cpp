// libFuzzer target: a PNG's structure walk (check_png) over any bytes: chunks, CRCs, the
// image data inflated whole.
// The walks are run twice: they keep no state between runs.
#include "blur_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    walk_picture("png_fuzz", data, size, nullptr, check_png, true);
    return 0;
}
