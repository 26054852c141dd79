// falloff: writes a convolution kernel whose cells fall off with distance from
// the centre, 1 / (1 + weight * distance), to standard output as a PGM image,
// plain (text) or with -raw binary, at a maximum grey value of 255 or the
// one -maxval gives.
//
// usage: falloff [-weight f] [-maxval n] [-raw] width [height]
#include "entry.hpp"

int main(int argc, char **argv) {
    return falloff_main(argc, argv);
}
