# A round trip through battct-sim --from-log: a log converts to a script whose run logs the same
# driver lines.
#
# The expected lines are the driver's lines ("<L>text") of SIM run with SCRIPT (on the nodes of
# BOARD, if given), followed by rmmod when UNLOADED is set (as the kernel stage unloads the
# module after each script). The log is LOG, a log as captured, or else those lines: as they
# stand (battct-sim's form, each record on one line), printed by PRINT_LOG in the FORM of a
# tool among other drivers' lines (tests/log-forms/), and with only the lines of LEVEL (3 or
# 6) when it is given, as dmesg --level reads them (the expected lines are then those alone).
# Without SCRIPT, LOG is in battct-sim's form, and its driver lines are the expected ones.
#
# The log converts into WORK.scn, which plays with no malformed line; its driver lines are the
# expected ones less those that the script lists as not understood or not reconstructable, of
# which there are UNEXPLAINED (default 0). A log without a line of the driver must fail to
# convert with exit status 2 and a message of one line, and write no script.

cmake_minimum_required(VERSION 3.25)

# The driver lines of a run's output, each with its newline.
function(driver_lines output var)
  string(REGEX REPLACE "(^|\n)[^<\n][^\n]*" "" lines "\n${output}")
  string(REGEX REPLACE "^\n" "" lines "${lines}")
  set(${var} "${lines}" PARENT_SCOPE)
endfunction()

set(board_args "")
if(DEFINED BOARD)
  set(board_args --board ${BOARD})
endif()
set(scripts ${SCRIPT})
if(UNLOADED)
  file(WRITE ${WORK}.unload.scn "rmmod\n")
  list(APPEND scripts ${WORK}.unload.scn)
endif()
if(DEFINED SCRIPT)
  execute_process(COMMAND ${SIM} ${board_args} ${scripts} OUTPUT_VARIABLE played)
else()
  file(READ ${LOG} played)
endif()
driver_lines("${played}" expected)

if(NOT DEFINED LOG)
  if(DEFINED LEVEL)
    string(REGEX REPLACE "(^|\n)<[^${LEVEL}\n]>[^\n]*" "" expected "\n${expected}")
    string(REGEX REPLACE "^\n" "" expected "${expected}")
  endif()
  set(LOG ${WORK}.log)
  file(WRITE ${LOG} "${expected}")
  if(DEFINED FORM)
    execute_process(COMMAND ${PRINT_LOG} ${FORM} INPUT_FILE ${LOG} OUTPUT_FILE ${WORK}.${FORM}.log
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${PRINT_LOG} ${FORM}: exit status ${status}")
    endif()
    set(LOG ${WORK}.${FORM}.log)
  endif()
endif()

file(REMOVE ${WORK}.scn)
execute_process(COMMAND ${SIM} --from-log ${LOG} -o ${WORK}.scn
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(expected STREQUAL "")
  if(NOT status EQUAL 2 OR NOT err MATCHES "^battct-sim: [^\n]+\n$" OR EXISTS ${WORK}.scn)
    message(FATAL_ERROR "a log without a driver line: exit status ${status}, expected 2 and a "
                        "line on stderr and no script; stderr:\n${err}")
  endif()
  return()
endif()
if(NOT status EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "--from-log ${LOG}: exit status ${status}\n${out}${err}")
endif()

# The lines that the script lists, in the form of the expected ones, leave those.
file(READ ${WORK}.scn script)
set(expected "\n${expected}")
set(unexplained 0)
while(script MATCHES "of the log, not [a-z]+:\n#   (<[^\n]*)\n(.*)$")
  set(line "${CMAKE_MATCH_1}")
  set(script "${CMAKE_MATCH_2}")
  string(FIND "${expected}" "\n${line}\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "${WORK}.scn lists a line that the log does not hold:\n${line}")
  endif()
  string(SUBSTRING "${expected}" 0 ${at} before)
  string(LENGTH "\n${line}" skip)
  math(EXPR after "${at} + ${skip}")
  string(SUBSTRING "${expected}" ${after} -1 rest)
  set(expected "${before}${rest}")
  math(EXPR unexplained "${unexplained} + 1")
endwhile()
string(SUBSTRING "${expected}" 1 -1 expected)
if(NOT DEFINED UNEXPLAINED)
  set(UNEXPLAINED 0)
endif()
if(NOT unexplained EQUAL UNEXPLAINED)
  message(FATAL_ERROR "${WORK}.scn lists ${unexplained} lines as not understood or not "
                      "reconstructable, expected ${UNEXPLAINED}")
endif()

execute_process(COMMAND ${SIM} ${WORK}.scn OUTPUT_VARIABLE replayed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${WORK}.scn: exit status ${status}")
endif()
driver_lines("${replayed}" actual)
if(NOT actual STREQUAL expected)
  file(WRITE ${WORK}.expected "${expected}")
  file(WRITE ${WORK}.actual "${actual}")
  execute_process(COMMAND diff -u ${WORK}.expected ${WORK}.actual)
  message(FATAL_ERROR "the replay's driver lines differ from the log's (${WORK}.scn)")
endif()
