# Cross-compiling falloff for aarch64 Linux with Debian's g++-aarch64-linux-gnu, run
# under qemu-aarch64-static (package qemu-user-static):
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(falloff_triplet aarch64-linux-gnu)
set(falloff_qemu qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
