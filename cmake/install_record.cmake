# Run by cmake --install (see install.cmake): what an install found and left,
# written to a record that uninstall.cmake reads. A CPack staging install
# (below _CPack_Packages) writes no record, so it never replaces the one of a
# real install.

# The folder files go to: $DESTDIR and the prefix given to cmake --install.
set(falloff_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/+$" "" falloff_root "${falloff_root}")

# dirs: the install's folders, relative to the prefix. Notes each of them,
# and each folder between it and the prefix, that does not exist yet.
function(falloff_note_new_dirs dirs)
  set(new "")
  foreach(dir IN LISTS dirs)
    set(path "${falloff_root}/${dir}")
    while(NOT path STREQUAL falloff_root AND NOT EXISTS "${path}")
      list(APPEND new "${path}")
      get_filename_component(path "${path}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES new)
  set_property(GLOBAL PROPERTY falloff_new_dirs "${new}")
endfunction()

# Writes the record: the prefix, every file installed, the folders created.
# Folders created by an earlier install into the same prefix stay recorded.
function(falloff_record_install record)
  if(falloff_root MATCHES "/_CPack_Packages/")
    return()
  endif()
  get_property(new GLOBAL PROPERTY falloff_new_dirs)
  if(EXISTS "${record}")
    file(STRINGS "${record}" old)
    if("prefix ${falloff_root}" IN_LIST old)
      foreach(line IN LISTS old)
        if(line MATCHES "^dir (.*)")
          list(APPEND new "${CMAKE_MATCH_1}")
        endif()
      endforeach()
    endif()
  endif()
  set(text "prefix ${falloff_root}\n")
  foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    string(APPEND text "file ${file}\n")
  endforeach()
  list(REMOVE_DUPLICATES new)
  list(SORT new ORDER DESCENDING) # a folder before the one that holds it
  foreach(dir IN LISTS new)
    string(APPEND text "dir ${dir}\n")
  endforeach()
  file(WRITE "${record}" "${text}")
endfunction()
