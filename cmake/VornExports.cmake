# The .def format. The product's VORN.def is made from the export table, VORN.exports
# (cmake/VornExpectedExports.cmake); every build step that needs it (the trace build's table and
# bodies, the import definitions of the kit, the test adapters) reads it through vorn_read_def and
# writes a changed copy through vorn_write_def, so there is one reading of the format.

# vorn_read_def(def_file var): the EXPORTS lines of def_file as a list of rows "name routine ordinal":
# the exported name (a decorated name without its quotes), the routine behind it and its ordinal.
# A ";" starts a comment anywhere on a line. Any other line in EXPORTS that is not "name = routine @n"
# stops the configuration, naming the line, as do a repeated name or ordinal.
function(vorn_read_def def_file var)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def_file})
  file(READ ${def_file} text)
  # A list of lines; the comment character ";" would split them, so it is read as "#", which no
  # exported name or routine contains.
  string(REPLACE ";" "#" text "${text}")
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(rows)
  set(names)
  set(ordinals)
  set(in_exports FALSE)
  set(line_number 0)
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    # The first comment character outside quotes starts the comment.
    string(REGEX REPLACE "^(([^\"#]|\"[^\"]*\")*)#.*$" "\\1" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(line MATCHES "^(LIBRARY|NAME|DESCRIPTION|VERSION|HEAPSIZE|STACKSIZE|SECTIONS)([ \t]|$)")
      set(in_exports FALSE)
      continue()
    endif()
    if(line STREQUAL "EXPORTS")
      set(in_exports TRUE)
      continue()
    endif()
    if(NOT in_exports)
      message(FATAL_ERROR "${def_file}:${line_number}: not a statement of an export table: '${line}'")
    endif()
    if(NOT line MATCHES "^(\"([^\" ]+)\"|([A-Za-z_][A-Za-z0-9_]*))[ \t]*=[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*@([0-9]+)$")
      message(FATAL_ERROR "${def_file}:${line_number}: not an export 'name = routine @ordinal': '${line}'")
    endif()
    set(name "${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
    set(routine ${CMAKE_MATCH_4})
    math(EXPR ordinal "${CMAKE_MATCH_5}")
    if(name IN_LIST names OR ordinal IN_LIST ordinals)
      message(FATAL_ERROR "${def_file}:${line_number}: '${name}' or ordinal ${ordinal} is exported twice")
    endif()
    list(APPEND names "${name}")
    list(APPEND ordinals ${ordinal})
    list(APPEND rows "${name} ${routine} ${ordinal}")
  endforeach()
  if(NOT rows)
    message(FATAL_ERROR "${def_file}: no exports")
  endif()
  set(${var} "${rows}" PARENT_SCOPE)
endfunction()

# vorn_def_row(row name_var routine_var ordinal_var): the three fields of a row of vorn_read_def.
function(vorn_def_row row name_var routine_var ordinal_var)
  string(REPLACE " " ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 routine)
  list(GET fields 2 ordinal)
  set(${name_var} "${name}" PARENT_SCOPE)
  set(${routine_var} "${routine}" PARENT_SCOPE)
  set(${ordinal_var} "${ordinal}" PARENT_SCOPE)
endfunction()

# vorn_write_def(output rows comment [NO_ROUTINES]): a .def file for "VORN.dll" with the rows' exports,
# headed by the comment. NO_ROUTINES leaves out the routines, for import libraries, which would
# otherwise import the routines' names. Written only when the text changes.
function(vorn_write_def output rows comment)
  cmake_parse_arguments(PARSE_ARGV 3 arg "NO_ROUTINES" "" "")
  set(text "; ${comment}\nLIBRARY \"VORN.dll\"\nEXPORTS\n")
  foreach(row IN LISTS rows)
    vorn_def_row("${row}" name routine ordinal)
    if(name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      set(quoted "${name}")
    else()
      set(quoted "\"${name}\"")
    endif()
    if(arg_NO_ROUTINES)
      string(APPEND text "    ${quoted} @${ordinal}\n")
    else()
      string(APPEND text "    ${quoted} = ${routine} @${ordinal}\n")
    endif()
  endforeach()
  # Through a variable, so that the "@...@" inside decorated names is left alone.
  file(CONFIGURE OUTPUT ${output} CONTENT "@text@" @ONLY)
endfunction()
