# The hardening a Debian package is built with (dpkg-buildflags): stack
# protector, fortified libc calls where the compiler optimises, read-only
# relocations bound at start-up. On Linux with GCC or Clang; the tool's own
# code pays nothing measurable (the hot loops call no checked function).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(falloff_options INTERFACE -fstack-protector-strong
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
  target_link_options(falloff_options INTERFACE -Wl,-z,relro -Wl,-z,now)
endif()
