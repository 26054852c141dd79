# Everything a release is made of, from one version: project(VERSION) and its
# section in CHANGELOG.md, which must exist ("## [1.0.0] - 2026-12-16") and
# gives the release date. From them: the manual page footer, the Debian
# changelog and the packages. Install rules and CPack live here too.
include(GNUInstallDirs)

# One pass over CHANGELOG.md: the release's date, and its entries for the
# Debian changelog.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md changelog_lines)
set(FALLOFF_RELEASE_DATE "")
set(FALLOFF_RELEASE_ENTRIES "")
set(in_release OFF)
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^## ")
    set(in_release OFF)
    if(line MATCHES "^## \\[${PROJECT_VERSION}\\] - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
      set(in_release ON)
      set(FALLOFF_RELEASE_DATE ${CMAKE_MATCH_1})
    endif()
  elseif(in_release AND line MATCHES "^- (.*)")
    string(APPEND FALLOFF_RELEASE_ENTRIES "  * ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(NOT FALLOFF_RELEASE_DATE)
  message(FATAL_ERROR "CHANGELOG.md has no section \"## [${PROJECT_VERSION}] - YYYY-MM-DD\" "
                      "for the version in project(); the two must agree")
endif()

# The release date as an RFC 2822 time for the Debian changelog: days since
# 1970 by the civil-from-days inverse, formatted by string(TIMESTAMP), which
# reads SOURCE_DATE_EPOCH.
string(REGEX MATCHALL "[0-9]+" ymd "${FALLOFF_RELEASE_DATE}")
list(GET ymd 0 y)
list(GET ymd 1 m)
list(GET ymd 2 d)
math(EXPR m "1${m} - 100") # no leading zero
math(EXPR d "1${d} - 100")
if(m LESS_EQUAL 2) # the year starts in March
  math(EXPR y "${y} - 1")
  math(EXPR m "${m} + 9")
else()
  math(EXPR m "${m} - 3")
endif()
math(EXPR era "${y} / 400")
math(EXPR yoe "${y} - ${era} * 400")
math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + (153 * ${m} + 2) / 5 + ${d} - 1")
math(EXPR epoch "(${era} * 146097 + ${doe} - 719468) * 86400")
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
string(TIMESTAMP FALLOFF_RELEASE_TIME "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")

set(FALLOFF_MAINTAINER "The falloff developers <falloff@falloff.invalid>")

configure_file(cmake/debian-changelog.in changelog @ONLY)
configure_file(doc/falloff.1.in falloff.1 @ONLY)

# The licence as a machine-readable Debian copyright file.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
set(FALLOFF_LICENSE_TEXT "")
foreach(line IN LISTS license_lines)
  if(line STREQUAL "")
    set(line ".")
  endif()
  string(APPEND FALLOFF_LICENSE_TEXT " ${line}\n")
endforeach()
configure_file(cmake/copyright.in copyright @ONLY)

if(WIN32)
  install(TARGETS falloff RUNTIME DESTINATION .)
  install(FILES LICENSE README.md DESTINATION .)
else()
  add_custom_command(OUTPUT changelog.gz
                     COMMAND gzip -9n < changelog > changelog.gz
                     DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS changelog.gz)
  install(TARGETS falloff RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/falloff.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# make uninstall: removes what install_manifest.txt lists, then the
# directories that leaves empty, up to the prefix.
add_custom_target(uninstall COMMAND ${CMAKE_COMMAND}
                  -DMANIFEST=${CMAKE_CURRENT_BINARY_DIR}/install_manifest.txt
                  -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake)

# The source tarball: exactly the files git tracks at HEAD.
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  add_custom_target(dist
    COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} archive --format=tar.gz
            --prefix=falloff-${PROJECT_VERSION}/
            -o ${CMAKE_CURRENT_BINARY_DIR}/falloff-${PROJECT_VERSION}.tar.gz HEAD
    COMMENT "falloff-${PROJECT_VERSION}.tar.gz from HEAD")
endif()

set(CPACK_PACKAGE_NAME falloff)
set(CPACK_PACKAGE_VENDOR "The falloff developers")
set(CPACK_PACKAGE_CONTACT "${FALLOFF_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  include(cmake/debian_package.cmake)
endif()
include(CPack)
