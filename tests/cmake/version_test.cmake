# vorn_version_parts, the one place that takes the version apart, on versions whose parts differ.
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch folder> -P version_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check.cmake)
include(${SOURCE_DIR}/cmake/VornVersion.cmake)

# version | major minor patch build | resource text | packed number
set(cases
    "1.2.3.4|1|2|3|4|1, 2, 3, 4|0x01020304"
    "255.0.7.9|255|0|7|9|255, 0, 7, 9|0xFF000709"
    "10.171.0.16|10|171|0|16|10, 171, 0, 16|0x0AAB0010"
    "01.02.003.4|1|2|3|4|1, 2, 3, 4|0x01020304")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 version)
  vorn_version_parts(${version} V)
  set(index 1)
  foreach(part MAJOR MINOR PATCH BUILD)
    list(GET fields ${index} expected)
    check_equal("${version} ${part}" "${V_${part}}" "${expected}")
    math(EXPR index "${index} + 1")
  endforeach()
  list(GET fields 5 text)
  list(GET fields 6 number)
  string(REPLACE ", " "." string "${text}")
  check_equal("${version} STRING" "${V_STRING}" "${string}")
  check_equal("${version} TEXT" "${V_TEXT}" "${text}")
  check_equal("${version} NUM" "${V_NUM}" "${number}")
  # The header's macros, read back as a compiler's preprocessor would see them.
  foreach(part MAJOR MINOR PATCH BUILD NUM)
    if(NOT V_MACROS MATCHES "#define V_${part} ([^\n]+)")
      message(SEND_ERROR "${version}: no #define V_${part} in\n${V_MACROS}")
    endif()
    check_equal("${version} #define V_${part}" "${CMAKE_MATCH_1}" "${V_${part}}")
  endforeach()
  if(NOT V_MACROS MATCHES "#define V_STRING \"([^\"\n]*)\"")
    message(SEND_ERROR "${version}: no #define V_STRING in\n${V_MACROS}")
  endif()
  check_equal("${version} #define V_STRING" "${CMAKE_MATCH_1}" "${string}")
endforeach()

# What a byte a part cannot hold, or what is not four numbers, stops the configuration.
foreach(bad "256.0.0.1" "1.0.0.300" "1.0.0" "1.0.0.1.5" "1.0.0.x" "")
  check_fails("version '${bad}'"
              "include(${SOURCE_DIR}/cmake/VornVersion.cmake)\nvorn_version_parts(\"${bad}\" V)\n"
              "version")
endforeach()

# Filling a template: every part by name, "${...}" and other "@...@" left alone, an unknown
# @VORN_...@ refused.
file(MAKE_DIRECTORY ${WORK_DIR})
vorn_version_parts(1.2.3.4 VORN_VERSION)
file(WRITE ${WORK_DIR}/template.in "@VORN_VERSION_STRING@ (@VORN_VERSION_TEXT@) @VORN_VERSION_NUM@ \${x} @y@ ?f@@YAH@Z\n")
vorn_fill_version(${WORK_DIR}/template.in ${WORK_DIR}/filled)
file(READ ${WORK_DIR}/filled filled)
check_equal("filled template" "${filled}" "1.2.3.4 (1, 2, 3, 4) 0x01020304 \${x} @y@ ?f@@YAH@Z\n")
file(WRITE ${WORK_DIR}/unknown.in "@VORN_VERSION_STRING@ @VORN_VERSION_EXTRA@\n")
check_fails("a placeholder no part fills"
            "include(${SOURCE_DIR}/cmake/VornVersion.cmake)\nvorn_version_parts(1.2.3.4 VORN_VERSION)\nvorn_fill_version(${WORK_DIR}/unknown.in ${WORK_DIR}/unknown)\n"
            "@VORN_VERSION_EXTRA@")
