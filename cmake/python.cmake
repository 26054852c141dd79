# falloff_find_python(VAR MODULE...): sets VAR to a Python 3 interpreter that
# imports every MODULE (Debian's python3-pil is Pillow, "PIL"), or to
# VAR-NOTFOUND. The first python3 on the search path that does, so that an
# interpreter of its own earlier in PATH (a pyenv or virtualenv without the
# modules) does not hide the system's; before CMake 3.25, which cannot
# search that way, the one find_package(Python3) picks.

# Sets result to FALSE unless the interpreter candidate imports every module
# of falloff_python_modules (a variable of the caller's); a find_program
# VALIDATOR.
function(falloff_python_imports result candidate)
  string(REPLACE ";" "," modules "${falloff_python_modules}")
  execute_process(COMMAND ${candidate} -c "import ${modules}" RESULT_VARIABLE failed
                  OUTPUT_QUIET ERROR_QUIET)
  if(failed)
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(falloff_find_python var)
  set(falloff_python_modules ${ARGN})
  if(NOT CMAKE_VERSION VERSION_LESS 3.25)
    find_program(found NAMES python3 VALIDATOR falloff_python_imports NO_CACHE)
  else()
    find_package(Python3 COMPONENTS Interpreter QUIET)
    set(found ${Python3_EXECUTABLE})
    set(imports TRUE)
    if(found)
      falloff_python_imports(imports ${found})
    endif()
    if(NOT found OR NOT imports)
      set(found ${var}-NOTFOUND)
    endif()
  endif()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# falloff_python_test(NAME SCRIPT NEEDS MODULE...): the test NAME, which runs
# SCRIPT [EMULATOR] FALLOFF under a Python 3 that imports every MODULE; where
# there is none, a note that the Debian packages NEEDS are missing.
function(falloff_python_test name script needs)
  falloff_find_python(python ${ARGN})
  if(python)
    add_test(NAME ${name} COMMAND ${python} ${script} ${CMAKE_CROSSCOMPILING_EMULATOR}
                                  $<TARGET_FILE:falloff>)
  else()
    message(STATUS "${name} test skipped: needs ${needs}")
  endif()
endfunction()
