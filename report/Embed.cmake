# Writes the page's own files as C++ arrays into one header, so that the report is one file without
# the sources escaped by hand. Run as cmake -P with OUTPUT and SOURCES (a list of NAME=FILE).
cmake_minimum_required(VERSION 3.21)

set(header "// Made by report/Embed.cmake from the files beside it; edit those.\n#pragma once\n\n")
foreach(source IN LISTS SOURCES)
  string(REGEX MATCH "^([A-Za-z]+)=(.+)$" matched "${source}")
  set(name "${CMAKE_MATCH_1}")
  set(file "${CMAKE_MATCH_2}")
  file(READ "${file}" text)
  # Inside the page a closing tag would end the element that holds the file.
  string(TOLOWER "${text}" lower)
  if(lower MATCHES "</(script|style)")
    message(FATAL_ERROR "${file} holds a closing script or style tag, which would end it inside the page")
  endif()
  file(READ "${file}" bytes HEX)
  string(REGEX REPLACE "(..)" "'\\\\x\\1'," bytes "${bytes}")
  string(APPEND header "constexpr char ${name}[] = {${bytes}'\\0'};\n")
endforeach()
file(WRITE "${OUTPUT}.new" "${header}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
