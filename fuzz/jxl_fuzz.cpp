// libFuzzer target: a JPEG XL container's boxes (check_jxl) over any bytes: each
// within the file, a codestream among them.
// The walks are run twice: they keep no state between runs.
#include "blur_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    walk_picture("jxl_fuzz", data, size, nullptr, check_jxl, true);
    return 0;
}
