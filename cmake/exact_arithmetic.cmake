# Every double operation must be rounded to double. Where the target's
# default arithmetic is wider (32-bit x86 uses the x87 unit: FLT_EVAL_METHOD
# 2), select SSE2 for doubles; where no way is known, stop here and say why,
# rather than at the build guards of src/exact.hpp, which are the probe.
# The checks run on every configure, never from a cached verdict: a
# reconfigure with other flags (-ffast-math, -m32) is judged anew.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)
unset(FALLOFF_NOT_FAST_MATH CACHE)
unset(FALLOFF_EXACT_BY_DEFAULT CACHE)
unset(FALLOFF_EXACT_WITH_SSE2 CACHE)

check_cxx_source_compiles("#if defined(__FAST_MATH__)\n#error\n#endif\nint main() {}\n"
                          FALLOFF_NOT_FAST_MATH)
if(NOT FALLOFF_NOT_FAST_MATH)
  message(FATAL_ERROR "falloff needs IEEE arithmetic: the compiler flags "
                      "(${CMAKE_CXX_FLAGS}) include -ffast-math or a part of it")
endif()

set(probe "#include \"${PROJECT_SOURCE_DIR}/src/exact.hpp\"\nint main() {}\n")
check_cxx_source_compiles("${probe}" FALLOFF_EXACT_BY_DEFAULT)
if(NOT FALLOFF_EXACT_BY_DEFAULT)
  cmake_push_check_state()
  set(CMAKE_REQUIRED_FLAGS "-msse2 -mfpmath=sse")
  check_cxx_source_compiles("${probe}" FALLOFF_EXACT_WITH_SSE2)
  cmake_pop_check_state()
  if(NOT FALLOFF_EXACT_WITH_SSE2)
    message(FATAL_ERROR
      "falloff needs double arithmetic with every operation rounded to double, "
      "but this target evaluates doubles in a wider format (FLT_EVAL_METHOD is "
      "not 0), by default and with -msse2 -mfpmath=sse alike")
  endif()
  message(STATUS "Doubles in SSE2 registers (-msse2 -mfpmath=sse), not the x87 unit")
  target_compile_options(falloff_options INTERFACE -msse2 -mfpmath=sse)
  set(FALLOFF_SSE2_SELECTED TRUE) # src/ adds the CPU check
endif()
