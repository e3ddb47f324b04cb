# Runs vorn-probe under Wine on one adapter DLL and checks its exit code, its report and the probe's
# own folder.
#   cmake -DRUNNER=<wine-run> -DPROBE=<vorn-probe.exe> [-DOPTIONS=<probe options>] -DADAPTER=<dll>
#         -DEXPECT_EXIT=<code> -DEXPECT=<regular expressions> [-DREJECT=<regular expressions>] -P run_probe.cmake
# Every EXPECT expression must match one whole line of the report, and no REJECT expression any line,
# the lines taken with their indentation removed and each run of spaces shortened to one. The report
# must end with its Result: lines, and the folder holding the probe must list the same files after
# the run as before.
cmake_minimum_required(VERSION 3.25)
get_filename_component(probe_folder ${PROBE} DIRECTORY)
file(GLOB before RELATIVE ${probe_folder} ${probe_folder}/*)
execute_process(COMMAND ${RUNNER} ${PROBE} ${OPTIONS} ${ADAPTER} RESULT_VARIABLE exit_code OUTPUT_VARIABLE report
                ERROR_VARIABLE errors)
file(GLOB after RELATIVE ${probe_folder} ${probe_folder}/*)
message("${report}${errors}")

set(failures)
if(NOT exit_code STREQUAL EXPECT_EXIT)
  list(APPEND failures "exit code ${exit_code}, expected ${EXPECT_EXIT}")
endif()
if(NOT before STREQUAL after)
  list(APPEND failures "the probe's folder changed: ${before} before, ${after} after")
endif()
string(REPLACE "\r" "" report "${report}")
if(NOT report MATCHES "\nResult: [^\n]*\n(  - [^\n]*\n)*$")
  list(APPEND failures "the report does not end with its Result: lines")
endif()
string(REGEX REPLACE " +" " " report "${report}")
string(REPLACE ";" "," report "${report}")  # a semicolon would split a line in two list items
string(REPLACE "\n" ";" lines "${report}")
list(TRANSFORM lines STRIP)
foreach(expected IN LISTS EXPECT)
  set(found FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^${expected}$")
      set(found TRUE)
      break()
    endif()
  endforeach()
  if(NOT found)
    list(APPEND failures "no line of the report matches: ${expected}")
  endif()
endforeach()
foreach(rejected IN LISTS REJECT)
  foreach(line IN LISTS lines)
    if(line MATCHES "^${rejected}$")
      list(APPEND failures "a line of the report matches ${rejected}: ${line}")
    endif()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "vorn-probe on ${ADAPTER}:\n  ${text}")
endif()
