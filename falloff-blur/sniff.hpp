// What a file is, from its first bytes.
#pragma once

#include "blur.hpp"

#include <cstddef>

// The format that bytes start as, of those read: format_pnm for any PBM,
// PGM or PPM; format_none for anything else.
image_format sniffed_format(const unsigned char *bytes, size_t count);

// The name of the picture format that bytes start as, read or not ("a
// JPEG picture", "a BMP picture", ...), or null where it is none known.
const char *sniffed_format_name(const unsigned char *bytes, size_t count);
