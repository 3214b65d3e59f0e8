# Runs SIM from the directory of SCRIPT or STDIN, naming the script as it is
# named there (as the kernel runner names it in the guest's /scenarios), with
# the options ARGS and the nodes of BOARD beside it if given, STDIN (if
# given) as its standard input. Its output must equal EXPECTED byte for
# byte, its standard error EXPECTED_STDERR if given, and its exit status the
# "# exit status: N" line of SCRIPT or STDIN (default 0). With neither, SIM
# runs the built-in demo.
set(args ${ARGS})
set(dir ${CMAKE_CURRENT_BINARY_DIR})
set(input_args "")
foreach(file ${SCRIPT} ${STDIN})
  file(STRINGS ${file} status_line REGEX "^# exit status: [0-9]+$" LIMIT_COUNT 1)
  get_filename_component(dir ${file} DIRECTORY)
endforeach()
set(want_status 0)
if(status_line)
  string(REGEX REPLACE "^# exit status: " "" want_status "${status_line}")
endif()
if(DEFINED BOARD)
  get_filename_component(board ${BOARD} NAME)
  list(APPEND args --board ${board})
endif()
if(DEFINED SCRIPT)
  get_filename_component(name ${SCRIPT} NAME)
  list(APPEND args ${name})
endif()
if(DEFINED STDIN)
  set(input_args INPUT_FILE ${STDIN})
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
