// The output's bytes on their way out: every write checked, and a libvips
// target that holds the last of them back until the picture has passed
// its check, so that a failed run never leaves a whole-looking output.
#pragma once

#include "blur.hpp"

#include <cstddef>

#include <vips/vips.h>

// The reason of a failed write_fully (support.hpp): errno's text, or "no
// bytes written".
const char *write_failure();

// A libvips target onto target->fd through a buffer of its own: each full
// buffer is written when more comes, and the last, at the end, only once
// check_picture(p) has passed. Seeks and reads back where the file can.
// A failure is noted, naming the output (or, from the check, the picture),
// and the saver is told. Release with g_object_unref.
VipsTarget *output_vips_target(output_target *target, const picture &p);
