# falloff_find_python(VAR MODULE...): sets VAR to a Python 3 interpreter that
# imports every MODULE (Debian's python3-pil is Pillow, "PIL"), or to
# VAR-NOTFOUND. The first python3 on the search path that does, so that an
# interpreter of its own earlier in PATH (a pyenv or virtualenv without the
# modules) does not hide the system's; before CMake 3.25, which cannot
# search that way, the one find_package(Python3) picks.
function(falloff_find_python var)
  set(falloff_python_modules ${ARGN})
  if(CMAKE_VERSION VERSION_LESS 3.25) # no VALIDATOR: the interpreter find_package picks
    find_package(Python3 COMPONENTS Interpreter QUIET)
    set(${var} ${var}-NOTFOUND PARENT_SCOPE)
    if(Python3_FOUND)
      string(REPLACE ";" "," modules "${falloff_python_modules}")
      execute_process(COMMAND ${Python3_EXECUTABLE} -c "import ${modules}" RESULT_VARIABLE failed
                      OUTPUT_QUIET ERROR_QUIET)
      if(NOT failed)
        set(${var} ${Python3_EXECUTABLE} PARENT_SCOPE)
      endif()
    endif()
    return()
  endif()
  function(falloff_python_imports result candidate)
    string(REPLACE ";" "," modules "${falloff_python_modules}")
    execute_process(COMMAND ${candidate} -c "import ${modules}" RESULT_VARIABLE failed
                    OUTPUT_QUIET ERROR_QUIET)
    if(failed)
      set(${result} FALSE PARENT_SCOPE)
    endif()
  endfunction()
  find_program(${var} NAMES python3 VALIDATOR falloff_python_imports NO_CACHE)
  set(${var} ${${var}} PARENT_SCOPE)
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
