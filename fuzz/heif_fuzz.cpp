// libFuzzer target: a HEIF or AVIF file's boxes (check_heif) over any bytes: each
// within the file, the ftyp first, the meta box, every extent of its item locations.
// The walks are run twice: they keep no state between runs.
#include "blur_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    walk_picture("heif_fuzz", data, size, nullptr, check_heif, true);
    return 0;
}
