# A cross toolchain for 32-bit Windows hosts with LLVM's clang-cl and lld-link (Debian: clang, lld,
# llvm), for hosts built the Microsoft way from Linux. Two cases:
# - A Windows SDK and Visual C++ libraries at hand (copied from a Windows machine into the layout
#   clang-cl's /winsysroot reads): -DVORN_WINSYSROOT=<that folder>. Hosts link as with MSVC.
# - None at hand: hosts get no C runtime and no default libraries. They name their entry point
#   (/entry:...) and bring the import libraries they use, such as a kernel32.lib made by llvm-dlltool
#   from a .def file, in CMAKE_C_STANDARD_LIBRARIES (see "CMake" in the kit's guide).
# It searches packages in the target's root only, and the kit this file belongs to is that root, so
# find_package(VORN CONFIG) finds it with nothing more. A compiler or linker named on the command line
# is kept.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)

# Debian names LLVM's tools with their version; other systems without it.
if(NOT CMAKE_C_COMPILER OR NOT CMAKE_CXX_COMPILER)
  find_program(VORN_TOOLCHAIN_CLANG_CL NAMES clang-cl clang-cl-14 clang-cl-15 clang-cl-16 REQUIRED)
endif()
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER ${VORN_TOOLCHAIN_CLANG_CL})
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER ${VORN_TOOLCHAIN_CLANG_CL})
endif()
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET i686-pc-windows-msvc)
if(NOT CMAKE_LINKER)
  find_program(VORN_TOOLCHAIN_LLD_LINK NAMES lld-link lld-link-14 lld-link-15 lld-link-16 REQUIRED)
  set(CMAKE_LINKER ${VORN_TOOLCHAIN_LLD_LINK})
endif()
if(NOT CMAKE_MT)
  find_program(VORN_TOOLCHAIN_LLVM_MT NAMES llvm-mt llvm-mt-14 llvm-mt-15 llvm-mt-16)
  if(VORN_TOOLCHAIN_LLVM_MT)
    set(CMAKE_MT ${VORN_TOOLCHAIN_LLVM_MT})
  endif()
endif()
if(NOT CMAKE_RC_COMPILER)
  find_program(VORN_TOOLCHAIN_LLVM_RC NAMES llvm-rc llvm-rc-14 llvm-rc-15 llvm-rc-16)
  if(VORN_TOOLCHAIN_LLVM_RC)
    set(CMAKE_RC_COMPILER ${VORN_TOOLCHAIN_LLVM_RC})
  endif()
endif()

if(VORN_WINSYSROOT)
  set(CMAKE_C_FLAGS_INIT "/winsysroot \"${VORN_WINSYSROOT}\"")
  set(CMAKE_CXX_FLAGS_INIT "/winsysroot \"${VORN_WINSYSROOT}\"")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "/winsysroot:\"${VORN_WINSYSROOT}\"")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "/winsysroot:\"${VORN_WINSYSROOT}\"")
else()
  # No C runtime: no security cookie or stack probes to call into, no default libraries to name.
  set(CMAKE_C_FLAGS_INIT "/GS- /Zl")
  set(CMAKE_CXX_FLAGS_INIT "/GS- /Zl")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "/nodefaultlib")
  set(CMAKE_C_STANDARD_LIBRARIES_INIT "")
  set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "")
  # CMake's own checks cannot link a program without a C runtime.
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
endif()

# This file lies in <kit>/share/VORN/toolchains.
get_filename_component(_vorn_kit_root "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
list(APPEND CMAKE_FIND_ROOT_PATH "${_vorn_kit_root}")
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
unset(_vorn_kit_root)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
