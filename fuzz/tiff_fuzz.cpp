// libFuzzer target: a TIFF's header facts (tiff_facts) and directory walk (check_tiff) over
// any bytes: every count bounded by the file's length.
// The walks are run twice: they keep no state between runs.
#include "blur_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    walk_picture("tiff_fuzz", data, size, tiff_facts, check_tiff, true);
    return 0;
}
