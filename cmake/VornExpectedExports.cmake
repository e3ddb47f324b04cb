# The export table a host expects (tools/probe/expected_exports.txt), for CMake code and, as generated
# rows, for C++: the probe embodies it, and the tests check the built VORN.dll against it. It is kept
# apart from entry/VORN.def on purpose, so that a wrong change there fails the tests.
set(VORN_EXPECTED_EXPORTS_FILE ${PROJECT_SOURCE_DIR}/tools/probe/expected_exports.txt)

# vorn_expected_exports(var): the rows as a list, each "ordinal exported-name function kind".
function(vorn_expected_exports var)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VORN_EXPECTED_EXPORTS_FILE})
  file(STRINGS ${VORN_EXPECTED_EXPORTS_FILE} lines REGEX "^[ \t]*[^# \t]")
  set(rows)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(REGEX REPLACE "[ \t]+" " " line "${line}")
    if(NOT line MATCHES "^[0-9]+ [?@A-Za-z0-9_]+ [A-Za-z0-9_]+ (ListDevices|ListServices|SppRecvData|ReturnsOne|ReturnsNothing)$")
      message(FATAL_ERROR "${VORN_EXPECTED_EXPORTS_FILE}: not a row of ordinal, exported name, function and "
                          "signature kind: ${line}")
    endif()
    list(APPEND rows "${line}")
  endforeach()
  set(${var} ${rows} PARENT_SCOPE)
endfunction()

# vorn_use_expected_exports(target): lets the target include "ExpectedExports.inc", one
# VORN_EXPECTED_EXPORT(ordinal, "exported name", "function", kind) a row; the includer defines the macro.
function(vorn_use_expected_exports target)
  vorn_expected_exports(rows)
  set(text "// Made by CMake from ${VORN_EXPECTED_EXPORTS_FILE}; edit that file instead.\n")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^([^ ]+) ([^ ]+) ([^ ]+) ([^ ]+)$" "VORN_EXPECTED_EXPORT(\\1, \"\\2\", \"\\3\", \\4)" row
                         "${row}")
    string(APPEND text "${row}\n")
  endforeach()
  set(directory ${PROJECT_BINARY_DIR}/expected_exports)
  # Through a variable, so that the "@...@" inside decorated names is left alone.
  file(CONFIGURE OUTPUT ${directory}/ExpectedExports.inc CONTENT "@text@" @ONLY)
  target_include_directories(${target} PRIVATE ${directory})
endfunction()
