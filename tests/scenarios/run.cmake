# Runs SCRIPT through SIM and compares its output with EXPECTED, byte for
# byte, and its exit status with the script's "# exit status: N" (default 0).
# Without EXPECTED, the expected output is that of SIM run with no argument
# (the built-in demo) and SCRIPT is the demo's source.
file(STRINGS ${SCRIPT} status_line REGEX "^# exit status: [0-9]+$" LIMIT_COUNT 1)
set(want_status 0)
if(status_line)
  string(REGEX REPLACE "^# exit status: " "" want_status "${status_line}")
endif()

execute_process(COMMAND ${SIM} ${SCRIPT} OUTPUT_VARIABLE actual RESULT_VARIABLE status)
if(DEFINED EXPECTED)
  file(READ ${EXPECTED} expected)
else()
  execute_process(COMMAND ${SIM} OUTPUT_VARIABLE expected RESULT_VARIABLE builtin_status)
  if(NOT builtin_status EQUAL 0)
    message(FATAL_ERROR "the built-in demo exited ${builtin_status}")
  endif()
  set(EXPECTED "the built-in demo's output")
endif()

file(WRITE ${ACTUAL} "${actual}")
if(NOT actual STREQUAL expected)
  if(EXISTS ${EXPECTED})
    execute_process(COMMAND diff -u ${EXPECTED} ${ACTUAL})
  endif()
  message(FATAL_ERROR "output differs from ${EXPECTED} (actual output in ${ACTUAL})")
endif()
if(NOT status EQUAL want_status)
  message(FATAL_ERROR "exit status ${status}, expected ${want_status}")
endif()
