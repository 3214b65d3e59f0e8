# Runs SIM from the directory of SCRIPT or STDIN, with the options ARGS, the
# nodes of BOARD beside it if given, and the scripts of the list SCRIPT
# named as they are named there (as the kernel runner names them in the
# guest's /scenarios), STDIN (if given) as its standard input. Its output
# must equal EXPECTED byte for byte (without EXPECTED, be empty), its
# standard error EXPECTED_STDERR if given, and its exit status STATUS, else
# the last other than 0 that a script or STDIN expects, as the kernel stage
# reads it (tests/qemu/scenario_tests.py). With neither, SIM runs the
# built-in demo.
set(args ${ARGS})
set(dir ${CMAKE_CURRENT_BINARY_DIR})
set(input_args "")
set(want_status 0)
foreach(file ${SCRIPT} ${STDIN})
  get_filename_component(dir ${file} DIRECTORY)
endforeach()
if(DEFINED STATUS)
  set(want_status ${STATUS})
elseif(SCRIPT OR STDIN)
  find_program(python3 python3 REQUIRED)
  execute_process(COMMAND ${python3} -B ${CMAKE_CURRENT_LIST_DIR}/../qemu/scenario_tests.py
                          ${SCRIPT} ${STDIN}
                  OUTPUT_VARIABLE lines COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "\n$" "" lines "${lines}")
  string(REPLACE "\n" ";" lines "${lines}")
  foreach(line ${lines})
    string(REPLACE "\t" ";" fields "${line}")
    list(GET fields 3 status)
    if(NOT status EQUAL 0)
      set(want_status ${status})
    endif()
  endforeach()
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
