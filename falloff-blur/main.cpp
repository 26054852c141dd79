// falloff-blur: blurs a picture through a falloff kernel and writes the
// same kind of picture back, as ImageMagick's -morphology Convolve blurs:
// the kernel read back from falloff's PGM image and normalised, the edges
// extended, colour weighted by alpha; its depth, bands and metadata kept.
//
// usage: falloff-blur [-format name] [-quality n] [--] kernel input output
#include "falloff_blur.hpp"

namespace {

// Before any library's constructor: so that nothing a library prints at
// its start reaches standard error, and no closed standard stream is taken
// by the first file a library opens.
void before_the_libraries(int, char **, char **) {
    start_early();
}

__attribute__((section(".preinit_array"),
               used)) void (*const early)(int, char **, char **) = before_the_libraries;

} // namespace

int main(int argc, char **argv) {
    blur_main(argc, argv);
}
