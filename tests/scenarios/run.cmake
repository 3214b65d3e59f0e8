# Runs SCRIPT (on the nodes of BOARD, if given) through SIM and compares its
# output with EXPECTED, byte for byte, and its exit status with the script's
# "# exit status: N" (default 0). Without SCRIPT, SIM runs with no argument:
# the built-in demo.
set(want_status 0)
set(args "")
if(DEFINED SCRIPT)
  file(STRINGS ${SCRIPT} status_line REGEX "^# exit status: [0-9]+$" LIMIT_COUNT 1)
  if(status_line)
    string(REGEX REPLACE "^# exit status: " "" want_status "${status_line}")
  endif()
  if(DEFINED BOARD)
    list(APPEND args --board ${BOARD})
  endif()
  list(APPEND args ${SCRIPT})
endif()

execute_process(COMMAND ${SIM} ${args} OUTPUT_VARIABLE actual RESULT_VARIABLE status)
file(READ ${EXPECTED} expected)
file(WRITE ${ACTUAL} "${actual}")
if(NOT actual STREQUAL expected)
  execute_process(COMMAND diff -u ${EXPECTED} ${ACTUAL})
  message(FATAL_ERROR "output differs from ${EXPECTED} (actual output in ${ACTUAL})")
endif()
if(NOT status EQUAL want_status)
  message(FATAL_ERROR "exit status ${status}, expected ${want_status}")
endif()
