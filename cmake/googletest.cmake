# GoogleTest for the test binary: the installed package (Debian's
# libgtest-dev), or else built from the sources that package ships in
# /usr/src/googletest, which is how a cross build gets a GoogleTest for its
# own target. Sets falloff_gtest to whether one was found.
set(falloff_gtest OFF)
find_package(GTest QUIET)
set(falloff_gtest_source /usr/src/googletest)
if(GTest_FOUND)
  set(falloff_gtest ON)
elseif(EXISTS ${falloff_gtest_source}/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "GoogleMock is not needed")
  set(INSTALL_GTEST OFF CACHE BOOL "GoogleTest is only built for the tests")
  add_subdirectory(${falloff_gtest_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(falloff_gtest ON)
endif()
