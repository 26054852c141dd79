# The Debian package made by cpack -G DEB: falloff_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FALLOFF_MAINTAINER}")
# The extended description, below the summary: lines of at most 79
# characters; CPack indents them and marks the empty one as a paragraph break.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "falloff computes a convolution kernel whose cells fall off with their
distance d from the kernel's centre, 1 / (1 + weight * d), and writes it to
standard output as a plain (text) PGM image: zero at mid grey, the largest
value at 255. Sizes may be fractional, which moves the centre off the middle.

Every value is computed in IEEE double arithmetic with each operation
rounded, so the image is the same to the byte on every architecture.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debian ships manual pages gzipped, and binaries stripped as dh_strip does.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_staging.cmake)
# Members of the archive with fixed modes.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_archive.cmake)
