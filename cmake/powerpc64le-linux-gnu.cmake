# Cross-compiling falloff for ppc64le Linux with Debian's g++-powerpc64le-linux-gnu, run
# under qemu-ppc64le-static (package qemu-user-static):
#   cmake -S . -B build-ppc64le -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc64le-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(falloff_triplet powerpc64le-linux-gnu)
set(falloff_qemu qemu-ppc64le-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
