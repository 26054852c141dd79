// libFuzzer target: a WebP's header facts (webp_facts) and chunk walk (check_webp) over any
// bytes.
// The walks are run twice: they keep no state between runs.
#include "blur_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    walk_picture("webp_fuzz", data, size, webp_facts, check_webp, true);
    return 0;
}
