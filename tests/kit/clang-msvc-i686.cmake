# A Microsoft-ABI toolchain without a Windows SDK: clang for i686-pc-windows-msvc, linked by lld-link
# with no default libraries, KERNEL32 from the import library the tests make. Hosts built with it have
# no C runtime and start at HostStart.
#   -DVORN_KERNEL32_LIB=<kernel32.lib>
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET i686-pc-windows-msvc)
# Nothing to link a test program against before the project adds its own entry point.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_FLAGS_INIT "-ffreestanding -fno-stack-protector")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -nostdlib -Wl,/nodefaultlib -Wl,/entry:HostStart -Wl,/subsystem:console")
set(CMAKE_C_STANDARD_LIBRARIES "${VORN_KERNEL32_LIB}" CACHE STRING "" FORCE)
