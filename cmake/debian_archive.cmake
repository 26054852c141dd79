# Run by CPack after it made the Debian package: CPack gives the members of
# the ar archive (debian-binary, control.tar.gz, data.tar.gz) the modes of
# the umask it ran under. Rewritten with GNU ar in deterministic mode, each
# member is 644, owner 0 and time 0 whatever the umask.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(members "${deb}.members")
  file(REMOVE_RECURSE "${members}")
  file(MAKE_DIRECTORY "${members}")
  execute_process(COMMAND ar x "${deb}" WORKING_DIRECTORY "${members}" RESULT_VARIABLE failed)
  if(NOT failed)
    file(REMOVE "${deb}")
    execute_process(COMMAND ar rcD "${deb}" debian-binary control.tar.gz data.tar.gz
                    WORKING_DIRECTORY "${members}" RESULT_VARIABLE failed)
  endif()
  file(REMOVE_RECURSE "${members}")
  if(failed)
    message(FATAL_ERROR "rewriting ${deb} with ar failed")
  endif()
endforeach()
