# Cross-compiling falloff for s390x Linux with Debian's g++-s390x-linux-gnu, run
# under qemu-s390x-static (package qemu-user-static):
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(falloff_triplet s390x-linux-gnu)
set(falloff_qemu qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
