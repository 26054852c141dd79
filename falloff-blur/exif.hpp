// The EXIF data a blurred picture keeps: all of it but the thumbnail,
// which would show the picture unblurred, and its orientation wherever the
// format can hold one.
#pragma once

#include <vips/vips.h>

// Takes the thumbnail (the second directory, IFD1, and the bytes it points
// to) out of image's EXIF data, and the metadata libvips made of it.
void drop_exif_thumbnail(VipsImage *image);

// Gives image EXIF data holding its orientation where it has an
// orientation but no EXIF data (a TIFF's tag), so that PNG and WebP keep it.
void keep_orientation(VipsImage *image);
