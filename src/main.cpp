// falloff: writes a convolution kernel whose cells fall off with distance from
// the centre, 1 / (1 + weight * distance), to standard output as a plain PGM
// image.
//
// usage: falloff [-weight f] width [height]
#include "entry.hpp"

int main(int argc, char **argv) {
    return falloff_main(argc, argv);
}
