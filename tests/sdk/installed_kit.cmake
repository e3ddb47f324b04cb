# Installs the kit into an empty folder and uses it as a host developer would: both hosts are built
# against the installed header and import libraries and run beside the installed DLL, and the
# installed probe checks that DLL.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DRUNNER=<wine-run> -DCLANG=... -DLLD_LINK=... -DMINGW_CXX=...
#         -DSOURCE_DIR=<tests/sdk> -DKERNEL32_LIB=... -P installed_kit.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX} ${PREFIX}-objects)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} OUTPUT_QUIET
                COMMAND_ERROR_IS_FATAL ANY)

set(missing)
foreach(file bin/VORN.dll bin/trace/VORN.dll bin/vorn-probe.exe include/VORN.h lib/libVORN.dll.a lib/VORN.lib lib/VORN.def)
  if(NOT EXISTS ${PREFIX}/${file})
    list(APPEND missing ${file})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not installed under ${PREFIX}: ${missing}")
endif()

set(INCLUDE_DIR ${PREFIX}/include)
set(VORN_LIB ${PREFIX}/lib/VORN.lib)
set(OUTPUT ${PREFIX}/bin/msvc-host.exe)
set(OBJECT_DIR ${PREFIX}-objects)
include(${CMAKE_CURRENT_LIST_DIR}/build_msvc_host.cmake)

execute_process(
  COMMAND ${MINGW_CXX} -std=c++17 -O2 -Wall -Wextra -Werror -I${PREFIX}/include
          ${SOURCE_DIR}/mingw_host.cpp ${SOURCE_DIR}/host_checks.cpp ${PREFIX}/lib/libVORN.dll.a
          -static -o ${PREFIX}/bin/mingw-host.exe
  COMMAND_ERROR_IS_FATAL ANY)

set(failures)
foreach(program msvc-host.exe mingw-host.exe vorn-probe.exe)
  execute_process(COMMAND ${RUNNER} ${PREFIX}/bin/${program} RESULT_VARIABLE exit_code
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT exit_code EQUAL 0)
    list(APPEND failures "${program} exited with ${exit_code}:\n${output}")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
