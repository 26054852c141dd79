# Toolchain file for another Linux architecture: Debian 12's g++-TRIPLET, a
# static build, and qemu user mode (package qemu-user-static) to run what it
# builds (qemu-i386-static for i686, as not every x86-64 kernel runs 32-bit
# code). The target is the triplet:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake \
#         -DFALLOFF_TRIPLET=aarch64-linux-gnu
# with i686, aarch64, powerpc64le, s390x or riscv64 before -linux-gnu.
if(NOT FALLOFF_TRIPLET MATCHES "^([a-z0-9_]+)-linux-gnu$")
  message(FATAL_ERROR "set FALLOFF_TRIPLET to a Debian cross triplet, e.g. aarch64-linux-gnu")
endif()
set(arch ${CMAKE_MATCH_1})
# The configure checks' own projects read this file too: hand them the triplet.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FALLOFF_TRIPLET)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${arch})
set(qemu_arch ${arch})
if(arch STREQUAL "powerpc64le")
  set(CMAKE_SYSTEM_PROCESSOR ppc64le)
  set(qemu_arch ppc64le)
elseif(arch MATCHES "^i[3-6]86$")
  set(qemu_arch i386)
endif()
set(CMAKE_C_COMPILER ${FALLOFF_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${FALLOFF_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${FALLOFF_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One file that the emulator runs without a foreign library tree.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
find_program(falloff_emulator qemu-${qemu_arch}-static)
if(falloff_emulator)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${falloff_emulator})
endif()
