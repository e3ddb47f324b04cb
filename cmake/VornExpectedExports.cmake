# The export table a host expects (tools/probe/expected_exports.txt), read once when this file is
# included: VORN_EXPECTED_EXPORTS holds its rows for CMake code, each "ordinal exported-name function
# answer arguments", and in a project ExpectedExports.inc holds them as C++ rows. The probe embodies
# it, and the tests check the built VORN.dll against it. It is kept apart from entry/VORN.def on
# purpose, so that a wrong change there fails the tests.
set(VORN_EXPECTED_EXPORTS_FILE ${PROJECT_SOURCE_DIR}/tools/probe/expected_exports.txt)

file(STRINGS ${VORN_EXPECTED_EXPORTS_FILE} vorn_expected_lines REGEX "^[ \t]*[^# \t]")
set(VORN_EXPECTED_EXPORTS)
foreach(line IN LISTS vorn_expected_lines)
  string(STRIP "${line}" line)
  string(REGEX REPLACE "[ \t]+" " " line "${line}")
  if(NOT line MATCHES "^[0-9]+ [?@A-Za-z0-9_]+ [A-Za-z0-9_]+ (1|none) (\\.\\.\\.|(word|GUID)(,word|,GUID)*)$")
    message(FATAL_ERROR "${VORN_EXPECTED_EXPORTS_FILE}: not a row of ordinal, exported name, function, answer "
                        "and argument words: ${line}")
  endif()
  list(APPEND VORN_EXPECTED_EXPORTS "${line}")
endforeach()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VORN_EXPECTED_EXPORTS_FILE})
  # One VORN_EXPECTED_EXPORT(ordinal, "exported name", function, answers, "argument words") a row; the
  # includer defines the macro.
  set(text "// Made by CMake from ${VORN_EXPECTED_EXPORTS_FILE}; edit that file instead.\n")
  foreach(row IN LISTS VORN_EXPECTED_EXPORTS)
    string(REGEX REPLACE "^([^ ]+) ([^ ]+) ([^ ]+) ([^ ]+) ([^ ]+)$" "VORN_EXPECTED_EXPORT(\\1, \"\\2\", \\3, \\4, \"\\5\")"
                         row "${row}")
    string(REPLACE ", 1, \"" ", true, \"" row "${row}")
    string(REPLACE ", none, \"" ", false, \"" row "${row}")
    string(APPEND text "${row}\n")
  endforeach()
  set(VORN_EXPECTED_EXPORTS_INCLUDE_DIR ${PROJECT_BINARY_DIR}/expected_exports)
  # Through a variable, so that the "@...@" inside decorated names is left alone.
  file(CONFIGURE OUTPUT ${VORN_EXPECTED_EXPORTS_INCLUDE_DIR}/ExpectedExports.inc CONTENT "@text@" @ONLY)
endif()

# vorn_use_expected_exports(target): lets the target include "ExpectedExports.inc".
function(vorn_use_expected_exports target)
  target_include_directories(${target} PRIVATE ${VORN_EXPECTED_EXPORTS_INCLUDE_DIR})
endfunction()
