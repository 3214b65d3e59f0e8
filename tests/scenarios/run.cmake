# Runs SIM from the directory of SCRIPT or STDIN, with the options ARGS, the
# nodes of BOARD beside it if given, and the scripts of the list SCRIPT
# named as they are named there (as the kernel runner names them in the
# guest's /scenarios), STDIN (if given) as its standard input. Its output
# must equal EXPECTED byte for byte (without EXPECTED, be empty), its
# standard error EXPECTED_STDERR if given, and its exit status STATUS, else
# the "# exit status: N" line of a script or of STDIN (default 0). With
# neither, SIM runs the built-in demo.
set(args ${ARGS})
set(dir ${CMAKE_CURRENT_BINARY_DIR})
set(input_args "")
set(want_status 0)
foreach(file ${SCRIPT} ${STDIN})
  get_filename_component(dir ${file} DIRECTORY)
  # A script that does not exist is a test of the simulator's answer.
  if(EXISTS ${file})
    file(STRINGS ${file} status_line REGEX "^# exit status: [0-9]+$" LIMIT_COUNT 1)
    if(status_line)
      string(REGEX REPLACE "^# exit status: " "" want_status "${status_line}")
    endif()
  endif()
endforeach()
if(DEFINED STATUS)
  set(want_status ${STATUS})
endif()
if(DEFINED BOARD)
  get_filename_component(board ${BOARD} NAME)
  list(APPEND args --board ${board})
endif()
foreach(script ${SCRIPT})
  get_filename_component(name ${script} NAME)
  list(APPEND args ${name})
endforeach()
if(DEFINED STDIN)
  set(input_args INPUT_FILE ${STDIN})
endif()
if(NOT DEFINED EXPECTED)
  set(EXPECTED /dev/null)
endif()

execute_process(COMMAND ${SIM} ${args} WORKING_DIRECTORY ${dir} ${input_args}
  OUTPUT_VARIABLE actual ERROR_VARIABLE actual_stderr RESULT_VARIABLE status)
# Fails unless text equals the file expected; keeps text in the file save.
function(compare text expected save)
  file(WRITE ${save} "${text}")
  file(READ ${expected} want)
  if(NOT text STREQUAL want)
    execute_process(COMMAND diff -u ${expected} ${save})
    message(FATAL_ERROR "output differs from ${expected} (actual output in ${save})")
  endif()
endfunction()

compare("${actual}" ${EXPECTED} ${ACTUAL})
if(DEFINED EXPECTED_STDERR)
  compare("${actual_stderr}" ${EXPECTED_STDERR} ${ACTUAL}.stderr)
endif()
if(NOT status EQUAL want_status)
  message(FATAL_ERROR "exit status ${status}, expected ${want_status}: ${actual_stderr}")
endif()
