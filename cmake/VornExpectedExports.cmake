# The export table, VORN.exports, read once when this file is included: VORN_EXPECTED_EXPORTS holds its
# rows for CMake code, each "ordinal exported-name function answer arguments". In a project, two files
# are made of it: VORN.def (VORN_DEF_FILE), the export definitions every build of the DLL starts from,
# and ExpectedExports.inc, the same rows as C++ for the probe and the tests. Included after
# VornExports.cmake, whose vorn_write_def writes the .def.
set(VORN_EXPECTED_EXPORTS_FILE ${PROJECT_SOURCE_DIR}/VORN.exports)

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

# vorn_export_definitions(var): the table's rows as rows of vorn_read_def, "name routine ordinal", each
# export mapped onto the body that gives its answer: ReturnOne answers 1, ReturnNothing nothing.
function(vorn_export_definitions var)
  set(rows)
  foreach(row IN LISTS VORN_EXPECTED_EXPORTS)
    string(REPLACE " " ";" fields "${row}")
    list(GET fields 0 ordinal)
    list(GET fields 1 name)
    list(GET fields 3 answer)
    if(answer STREQUAL "none")
      list(APPEND rows "${name} ReturnNothing ${ordinal}")
    else()
      list(APPEND rows "${name} ReturnOne ${ordinal}")
    endif()
  endforeach()
  set(${var} "${rows}" PARENT_SCOPE)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  # The product's export definitions; broken adapters of the probe's tests are each one edit of them.
  set(VORN_DEF_FILE ${PROJECT_BINARY_DIR}/entry/VORN.def)
  vorn_export_definitions(vorn_definitions)
  vorn_write_def(${VORN_DEF_FILE} "${vorn_definitions}"
                 "The export table of VORN.dll, made from VORN.exports; edit that file instead.")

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
