// libFuzzer target: a GIF's structure walk (check_gif) over any bytes: its blocks, and each
// frame's LZW codes counted out to its pixels.
// The walks are run twice: they keep no state between runs.
#include "blur_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    walk_picture("gif_fuzz", data, size, nullptr, check_gif, true);
    return 0;
}
