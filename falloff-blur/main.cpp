// falloff-blur: blurs a picture through a falloff kernel and writes the
// same kind of picture back, as ImageMagick's -morphology Convolve blurs:
// the kernel read back from falloff's PGM image and normalised, the edges
// extended, colour weighted by alpha; its depth, bands and metadata kept.
//
// usage: falloff-blur [-format name] [-quality n] [--] kernel input output
#include "blur.hpp"

int main(int argc, char **argv) {
    return blur_main(argc, argv);
}
