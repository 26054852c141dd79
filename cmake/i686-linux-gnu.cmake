# Cross-compiling falloff for i686 Linux with Debian's g++-i686-linux-gnu, run
# natively on an x86-64 host:
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(falloff_triplet i686-linux-gnu)
# An x86-64 kernel runs i386 binaries itself: no emulator.
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
