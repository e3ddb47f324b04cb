# vorn_read_def and vorn_write_def, the one reading of the .def format, on the product's table as the
# build makes it from VORN.exports and on small tables that show the format's corners.
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch folder> -P def_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check.cmake)
include(${SOURCE_DIR}/cmake/VornExports.cmake)
file(MAKE_DIRECTORY ${WORK_DIR})

# The product's VORN.def, as the build makes it from the export table (VORN.exports), read back: every
# row with its name and ordinal, mapped onto the body that gives its answer, and nothing else.
set(PROJECT_SOURCE_DIR ${SOURCE_DIR})
include(${SOURCE_DIR}/cmake/VornExpectedExports.cmake)
vorn_export_definitions(definitions)
vorn_write_def(${WORK_DIR}/VORN.def "${definitions}" "made by the test")
vorn_read_def(${WORK_DIR}/VORN.def rows)
set(expected ${VORN_EXPECTED_EXPORTS})
list(LENGTH rows count)
list(LENGTH expected expected_count)
check_equal("rows of VORN.def" ${count} ${expected_count})
foreach(line IN LISTS expected)
  string(REPLACE " " ";" fields "${line}")
  list(GET fields 0 ordinal)
  list(GET fields 1 name)
  list(GET fields 3 answer)
  set(routine ReturnOne)
  if(answer STREQUAL "none")
    set(routine ReturnNothing)
  endif()
  set(found FALSE)
  foreach(row IN LISTS rows)
    vorn_def_row("${row}" row_name row_routine row_ordinal)
    if(row_name STREQUAL name)
      set(found TRUE)
      check_equal("ordinal of ${name}" ${row_ordinal} ${ordinal})
      check_equal("body of ${name}" ${row_routine} ${routine})
    endif()
  endforeach()
  check_equal("${name} read from VORN.def" ${found} TRUE)
endforeach()

# Comments anywhere, quoted and plain names, spacing, CRLF and ordinals written with a leading zero.
file(WRITE ${WORK_DIR}/corners.def
     "; a comment\r\nLIBRARY \"VORN.dll\" ; the module's name\r\nEXPORTS\r\n"
     "    \"?F@@YAHPAX@Z\" = Answer @2 ; decorated, quoted\r\n"
     "\tG=Nothing\t@01\r\n"
     "\r\n"
     "  ; an indented comment\r\n"
     "H = Answer @3;no space before it\r\n")
vorn_read_def(${WORK_DIR}/corners.def rows)
check_equal("rows of corners.def" "${rows}" "?F@@YAHPAX@Z Answer 2;G Nothing 1;H Answer 3")
vorn_def_row("?F@@YAHPAX@Z Answer 2" name routine ordinal)
check_equal("fields of a row" "${name}|${routine}|${ordinal}" "?F@@YAHPAX@Z|Answer|2")

# Written back and read again: the same rows; without routines, only names and ordinals.
vorn_write_def(${WORK_DIR}/written.def "${rows}" "written by the test")
vorn_read_def(${WORK_DIR}/written.def written)
check_equal("rows written and read again" "${written}" "${rows}")
vorn_write_def(${WORK_DIR}/import.def "${rows}" "for import libraries" NO_ROUTINES)
file(READ ${WORK_DIR}/import.def import_text)
check_equal("import definitions" "${import_text}"
            "; for import libraries\nLIBRARY \"VORN.dll\"\nEXPORTS\n    \"?F@@YAHPAX@Z\" @2\n    G @1\n    H @3\n")

# Lines the format does not allow stop the configuration, naming the file's line.
set(bad_tables
    "no ordinal|EXPORTS\n    A = Answer\n|bad.def:2: not an export"
    "no routine|EXPORTS\n    A @1\n|bad.def:2: not an export"
    "name twice|EXPORTS\n    A = Answer @1\n    A = Answer @2\n|bad.def:3: 'A' or ordinal 2 is exported twice"
    "ordinal twice|EXPORTS\n    A = Answer @1\n    B = Answer @1\n|bad.def:3: 'B' or ordinal 1 is exported twice"
    "export before EXPORTS|LIBRARY \"VORN.dll\"\n    A = Answer @1\n|bad.def:2: not a statement"
    "no exports|LIBRARY \"VORN.dll\"\nEXPORTS\n<semicolon> nothing\n|bad.def: no exports")
set(number 0)
foreach(case IN LISTS bad_tables)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 what)
  list(GET fields 1 text)
  list(GET fields 2 message)
  # The table's cells cannot hold the comment character itself.
  string(REPLACE "<semicolon>" ";" text "${text}")
  math(EXPR number "${number} + 1")
  file(WRITE ${WORK_DIR}/${number}/bad.def "${text}")
  check_fails("${what}"
              "include(${SOURCE_DIR}/cmake/VornExports.cmake)\nvorn_read_def(${WORK_DIR}/${number}/bad.def rows)\n"
              "${message}")
endforeach()
