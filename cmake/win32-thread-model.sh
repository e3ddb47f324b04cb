#!/bin/sh
# A compiler launcher: runs Debian's win32-thread-model MinGW compiler in place of the posix one that
# the toolchain names, with the same arguments. The posix model links winpthreads statically, which
# imports functions newer than Windows XP; the win32 model links none.
compiler=$1
shift
exec "${compiler%-posix}-win32" "$@"
