# Shared by the cross toolchain files: Debian 12's g++-<triplet> for another
# Linux architecture, a static build, and qemu user-mode emulation to run what
# it builds (package qemu-user-static). The including file sets
# CMAKE_SYSTEM_PROCESSOR, falloff_triplet and falloff_qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${falloff_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${falloff_triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${falloff_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One file that the emulator runs without a foreign library tree.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
if(falloff_qemu)
  find_program(falloff_emulator ${falloff_qemu})
endif()
if(falloff_emulator)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${falloff_emulator})
endif()
