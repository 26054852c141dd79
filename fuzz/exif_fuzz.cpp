// libFuzzer target: EXIF from a picture, as falloff-blur keeps it. The input
// is an APP1 segment's EXIF data ("Exif\0\0" put before it where it lacks
// it), spliced into a small JPEG made at the start. libvips' loader parses
// it (libexif under it), keep_metadata drops the thumbnail's fields and
// gives the orientation, the saver rebuilds the EXIF, and the JPEG written
// to memory is loaded again: it must hold no thumbnail, neither IFD1's
// fields nor the thumbnail's bytes.
#include "blur_fuzz.hpp"
#include "write/write.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#include <vips/vips.h>

// write/metadata.cpp's, called by the saver.
void keep_metadata(VipsImage *image, const output_plan &plan);

namespace {

const char target[] = "exif_fuzz";

std::string small_jpeg; // an 8 x 8 grey JPEG with no metadata

void quiet(const char *, GLogLevelFlags, const char *, void *) {}

void *find_thumbnail(VipsImage *, const char *name, GValue *, void *found) {
    if (std::strncmp(name, "exif-ifd1-", 10) == 0 || std::strcmp(name, "jpeg-thumbnail-data") == 0)
        *static_cast<std::string *>(found) = name;
    return nullptr;
}

VipsImage *load(const std::string &bytes) {
    VipsImage *image = nullptr;
    if (vips_jpegload_buffer(const_cast<char *>(bytes.data()), bytes.size(), &image, nullptr) != 0)
        return nullptr;
    return image;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv) {
    if (VIPS_INIT((*argv)[0]) != 0) std::abort();
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    g_log_set_default_handler(quiet, nullptr);
    VipsImage *black = nullptr, *grey = nullptr;
    void *bytes = nullptr;
    size_t length = 0;
    if (vips_black(&black, 8, 8, nullptr) != 0 || vips_cast_uchar(black, &grey, nullptr) != 0 ||
        vips_jpegsave_buffer(grey, &bytes, &length, "strip", TRUE, nullptr) != 0)
        std::abort();
    small_jpeg.assign(static_cast<const char *>(bytes), length);
    g_free(bytes);
    g_object_unref(grey);
    g_object_unref(black);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    const bool prefixed = size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0;
    const size_t exif = size + (prefixed ? 0 : 6);
    if (exif + 2 > 65535) return 0;
    std::string jpeg = small_jpeg.substr(0, 2) + "\xff\xe1";
    jpeg += char((exif + 2) >> 8);
    jpeg += char((exif + 2) & 0xff);
    if (!prefixed) jpeg.append("Exif\0\0", 6);
    jpeg.append(reinterpret_cast<const char *>(data), size);
    jpeg += small_jpeg.substr(2);

    VipsImage *loaded = load(jpeg);
    if (!loaded) {
        vips_error_clear();
        return 0;
    }
    VipsImage *copy = nullptr;
    if (vips_copy(loaded, &copy, nullptr) != 0) std::abort();
    g_object_unref(loaded);
    output_plan plan = {};
    plan.format = format_named("jpeg");
    keep_metadata(copy, plan);
    void *bytes = nullptr;
    size_t length = 0;
    const int saved = vips_jpegsave_buffer(copy, &bytes, &length, nullptr);
    g_object_unref(copy);
    if (saved != 0) {
        vips_error_clear();
        return 0;
    }
    const std::string written(static_cast<const char *>(bytes), length);
    g_free(bytes);
    VipsImage *again = load(written);
    if (!again) fuzz_fault(target, "the JPEG written does not load", vips_error_buffer());
    std::string thumbnail;
    vips_image_map(again, find_thumbnail, &thumbnail);
    g_object_unref(again);
    if (!thumbnail.empty()) fuzz_fault(target, "the output keeps the thumbnail", thumbnail.c_str());
    return 0;
}
