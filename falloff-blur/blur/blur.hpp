// blur/: the blur. The convolution of a picture's planes with a kernel, a
// tile at a time, directly or by FFT (convolve.hpp); and here the pipeline
// around it: the picture read ahead on a thread of its own, blurred in
// bands of rows on the run's workers, and its rows handed to a saver as it
// asks for them, so that reading, blurring and writing overlap and the
// memory taken does not grow with the picture's height.
#pragma once

#include "read/read.hpp"

#include <vips/vips.h>

// What the blurred picture's samples are, as the output's plan says.
struct blurred_samples {
    int bands;           // samples a pixel
    int source_band[4];  // for each, the picture's band it is the blur of
    sample_kind kind;    // 8 or 16 bits (scaled from the picture's, rounded and held within
                         // range), or float (as they are, from a float picture)
    bool flatten;        // the colour laid on background by alpha, which is not written
    float background[4]; // flatten: for each colour band, the colour beneath, 0 to 1
};

// How the picture is blurred.
struct blur_rules {
    edge_rule edge; // what lies beyond its edges (each page's own)
};

struct blur_pipeline;

// The picture blurred through kernel, made as a saver asks for its rows,
// top to bottom, each page on its own. Colour under alpha is weighted by it.
// Under edge_wrap each page is held whole (its last rows reach its first). Everything it needs
// (rows, scratch, the kernel's transform) is allocated and planned here,
// before any of its threads starts: a failure is noted for the picture and
// null returned. *pipeline is what stop_blur ends.
VipsImage *blurred_image(picture *p, const blur_kernel &kernel, const blur_rules &rules,
                         const blurred_samples &out, blur_pipeline **pipeline);

// Stops the blur's threads (once the saver is done with its image, or has
// failed) and frees what it took.
void stop_blur(blur_pipeline *pipeline);
