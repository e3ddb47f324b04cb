# Builds a Microsoft-ABI host of the kit's tests: clang for the i686 Microsoft target and lld-link
# with no default libraries, against the given VORN.h and VORN.lib. There is no Windows SDK here, so
# the host has no C runtime and starts at HostStart.
#   cmake -DCLANG=... -DLLD_LINK=... -DSOURCE=<host.c> -DLANGUAGE=c|c++ -DINCLUDE_DIR=... -DVORN_LIB=...
#         -DKERNEL32_LIB=... -DOUTPUT=<host.exe> -P build_msvc_host.cmake
cmake_minimum_required(VERSION 3.25)
foreach(input CLANG LLD_LINK SOURCE LANGUAGE INCLUDE_DIR VORN_LIB KERNEL32_LIB OUTPUT)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "build_msvc_host.cmake needs -D${input}=...")
  endif()
endforeach()

# Freestanding: no C runtime to call into, so the compiler must not emit calls to one either.
set(standard c89)
if(LANGUAGE STREQUAL "c++")
  set(standard c++17)
endif()
set(object ${OUTPUT}.obj)
execute_process(COMMAND ${CLANG} --target=i686-pc-windows-msvc -x ${LANGUAGE} -std=${standard} -O2 -ffreestanding
                        -fno-stack-protector -Wall -Wextra -Werror -I${INCLUDE_DIR} -c ${SOURCE} -o ${object}
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${LLD_LINK} /nologo /subsystem:console /entry:HostStart /nodefaultlib /out:${OUTPUT} ${object}
          ${VORN_LIB} ${KERNEL32_LIB}
  COMMAND_ERROR_IS_FATAL ANY)
