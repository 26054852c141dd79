// SHA-256 (FIPS 180-4), for comparing whole images with digests that
// another program wrote.
#pragma once

#include <string>

// The digest of bytes as 64 lower-case hexadecimal digits, as sha256sum
// prints it.
std::string sha256_hex(const std::string &bytes);
