# Checks that a host imports every VORN.dll function by its exported name: an import library that
# imported by ordinal, or under the DLL's internal routine names, would still link.
#   cmake -DREADOBJ=llvm-readobj -DHOST=<host.exe> -DNAMES=<exported names> -P check_imports.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${READOBJ} --coff-imports ${HOST} OUTPUT_VARIABLE imports COMMAND_ERROR_IS_FATAL ANY)

# Keep only the import entry of VORN.dll.
string(REGEX MATCH "Name: VORN\\.dll\n.*" vorn_imports "${imports}")
string(REGEX REPLACE "\n *Name: [^\n]*\n.*" "" vorn_imports "${vorn_imports}")
if(vorn_imports STREQUAL "")
  message(FATAL_ERROR "${HOST} does not import from VORN.dll:\n${imports}")
endif()

set(failures)
if(vorn_imports MATCHES "Ordinal:")
  list(APPEND failures "imports by ordinal")
endif()
string(REGEX MATCHALL "Symbol: [^ \n]+" imported "${vorn_imports}")
list(TRANSFORM imported REPLACE "^Symbol: " "")
foreach(name IN LISTS NAMES)
  list(FIND imported "${name}" index)
  if(index EQUAL -1)
    list(APPEND failures "does not import \"${name}\" by name")
  endif()
endforeach()
list(LENGTH imported count)
list(LENGTH NAMES expected)
if(NOT count EQUAL expected)
  list(APPEND failures "imports ${count} names from VORN.dll, expected ${expected}")
endif()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${HOST}:\n  ${text}\n${vorn_imports}")
endif()
