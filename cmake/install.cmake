# Installation: the tool (src/), its manual page (doc/), and LICENSE and
# CHANGELOG.md as its documents; on Windows, a zip of falloff.exe, LICENSE
# and README.md (cpack). Also the uninstall and dist targets. Included before
# the folders, whose install rules run between the first step here and the
# last, falloff_install_record().
include(GNUInstallDirs)

# First step of an install: which of the folders it puts files in do not
# exist yet, so that an uninstall removes those and no other.
set(falloff_install_dirs ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1
    ${CMAKE_INSTALL_DOCDIR})
install(CODE "include(${PROJECT_SOURCE_DIR}/cmake/install_record.cmake)
falloff_note_new_dirs(\"${falloff_install_dirs}\")")

if(WIN32)
  install(FILES LICENSE README.md DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_PACKAGE_NAME falloff)
  set(CPACK_PACKAGE_VENDOR "The falloff developers")
  set(CPACK_STRIP_FILES ON)
  include(CPack)
else()
  install(FILES LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# Last step of an install, called after the folders: the record of what it
# put where, for the uninstall target.
function(falloff_install_record)
  install(CODE "falloff_record_install(\"${PROJECT_BINARY_DIR}/install_record.txt\")")
endfunction()

# cmake --build BUILD --target uninstall: removes what the last cmake --install
# put under its prefix, and only the folders that install created.
add_custom_target(uninstall COMMAND ${CMAKE_COMMAND}
                  -DRECORD=${PROJECT_BINARY_DIR}/install_record.txt
                  -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake)

# The source tarball: exactly the files git tracks at HEAD.
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  add_custom_target(dist
    COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} archive --format=tar.gz
            --prefix=falloff-${PROJECT_VERSION}/
            -o ${PROJECT_BINARY_DIR}/falloff-${PROJECT_VERSION}.tar.gz HEAD
    COMMENT "falloff-${PROJECT_VERSION}.tar.gz from HEAD")
endif()
