# A cross toolchain for 32-bit Windows hosts with MinGW-w64 (Debian: g++-mingw-w64-i686). Like CMake's
# own example, it searches packages in the target's root only: find the kit with
#   -DVORN_DIR=<kit>/lib/cmake/VORN
# (CMAKE_PREFIX_PATH is not searched under CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
