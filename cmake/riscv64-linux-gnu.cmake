# Cross-compiling falloff for riscv64 Linux with Debian's g++-riscv64-linux-gnu, run
# under qemu-riscv64-static (package qemu-user-static):
#   cmake -S . -B build-riscv64 -DCMAKE_TOOLCHAIN_FILE=cmake/riscv64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(falloff_triplet riscv64-linux-gnu)
set(falloff_qemu qemu-riscv64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
