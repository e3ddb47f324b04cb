# The one place that takes the version number apart. Everything that shows the version (the header's
# macros, the version resources, the probe's expectations, the kit's package files and the tests) takes
# it from vorn_version_parts, so a new number is written once, in project(), and a mix-up of two parts
# here is caught by tests/cmake/version_test.cmake.

# vorn_version_parts(version prefix): for a version "a.b.c.d" of four numbers from 0 to 255 sets, in
# the caller's scope:
#   <prefix>_MAJOR, _MINOR, _PATCH, _BUILD  the four numbers, in that order
#   <prefix>_STRING                         "a.b.c.d"
#   <prefix>_TEXT                           "a, b, c, d", as a version resource writes its numbers
#   <prefix>_NUM                            0xAABBCCDD, a byte a part, for comparisons in a host's code
#   <prefix>_MACROS                         the header's #define lines of all of the above but _TEXT
# Stops the configuration for anything else: the header packs each part into one byte.
function(vorn_version_parts version prefix)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "The version must be four numbers a.b.c.d; it is '${version}'")
  endif()
  set(numbers ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
  set(names MAJOR MINOR PATCH BUILD)
  set(packed 0x)
  set(canonical)
  foreach(index RANGE 3)
    list(GET numbers ${index} number)
    list(GET names ${index} name)
    # Leading zeros would make "01" and "1" two spellings of one version.
    math(EXPR number "${number}")
    if(number GREATER 255)
      message(FATAL_ERROR "The version '${version}' has ${name} ${number}; each part must fit one byte (0 to 255)")
    endif()
    set(${prefix}_${name} ${number} PARENT_SCOPE)
    set(${name} ${number})
    list(APPEND canonical ${number})
    math(EXPR byte "${number}" OUTPUT_FORMAT HEXADECIMAL)
    string(REGEX REPLACE "^0x" "" byte "${byte}")
    string(LENGTH "${byte}" length)
    if(length EQUAL 1)
      set(byte "0${byte}")
    endif()
    string(TOUPPER "${byte}" byte)
    string(APPEND packed ${byte})
  endforeach()
  list(JOIN canonical "." string)
  list(JOIN canonical ", " text)
  set(${prefix}_STRING "${string}" PARENT_SCOPE)
  set(${prefix}_TEXT "${text}" PARENT_SCOPE)
  set(${prefix}_NUM ${packed} PARENT_SCOPE)
  set(macros
      "#define ${prefix}_MAJOR ${MAJOR}\n"
      "#define ${prefix}_MINOR ${MINOR}\n"
      "#define ${prefix}_PATCH ${PATCH}\n"
      "#define ${prefix}_BUILD ${BUILD}\n"
      "#define ${prefix}_STRING \"${string}\"\n"
      "/* All four in one number for comparisons in #if, one byte each: 0xMMmmppbb. */\n"
      "#define ${prefix}_NUM ${packed}")
  string(CONCAT macros ${macros})
  set(${prefix}_MACROS "${macros}" PARENT_SCOPE)
endfunction()

# vorn_fill_version(template output): output is template with each @VORN_VERSION_<part>@ of
# vorn_version_parts (STRING, TEXT, NUM, MACROS, ...) replaced by its value. Filled by name only, since
# the texts it serves (the header, the guide) are full of "@...@" and "${...}" that configure_file would
# take for variables; any @VORN_...@ left unfilled stops the configuration. Written only when the text
# changes, so an unchanged output rebuilds nothing.
function(vorn_fill_version template output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${template})
  file(READ ${template} text)
  foreach(part MAJOR MINOR PATCH BUILD STRING TEXT NUM MACROS)
    string(REPLACE "@VORN_VERSION_${part}@" "${VORN_VERSION_${part}}" text "${text}")
  endforeach()
  if(text MATCHES "@VORN_[A-Z_]+@")
    message(FATAL_ERROR "${template} has a placeholder that vorn_fill_version does not fill: ${CMAKE_MATCH_0}")
  endif()
  file(CONFIGURE OUTPUT ${output} CONTENT "@text@" @ONLY)
endfunction()
