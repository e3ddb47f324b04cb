# A cross toolchain for 32-bit Windows hosts with MinGW-w64 (Debian: g++-mingw-w64-i686). Like CMake's
# own example, it searches packages in the target's root only; the kit this file belongs to is one of
# those roots, so find_package(VORN CONFIG) finds it with nothing more. A compiler named on the command
# line (-DCMAKE_CXX_COMPILER=i686-w64-mingw32-g++-posix for the posix thread model) is kept.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
endif()
if(NOT CMAKE_RC_COMPILER)
  set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
endif()

# This file lies in <kit>/share/VORN/toolchains.
get_filename_component(_vorn_kit_root "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
list(APPEND CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 "${_vorn_kit_root}")
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
unset(_vorn_kit_root)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
