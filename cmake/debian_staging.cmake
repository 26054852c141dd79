# Run by CPack before it packs the staged tree, for the Debian package:
# gzips the manual pages (gzip -9n: no name or time stamp inside), takes the
# .comment section out of the binaries, as dh_strip does, and gives every
# directory mode 755, which CPack would otherwise take from the umask.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
  set(failed 0)
  if(IS_DIRECTORY "${file}")
    file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  elseif(file MATCHES "/man/man[1-9]/[^/]+\\.[1-9]$")
    execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  elseif(file MATCHES "/bin/[^/]+$")
    execute_process(COMMAND objcopy --remove-section=.comment --remove-section=.note "${file}"
                    RESULT_VARIABLE failed)
  endif()
  if(failed)
    message(FATAL_ERROR "preparing ${file} for the package failed")
  endif()
endforeach()
