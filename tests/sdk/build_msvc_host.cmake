# Builds the MSVC-ABI host: clang for the i686 Microsoft target and lld-link with no default
# libraries, against a given VORN.h and VORN.lib. The build uses it with the tree's files, the test
# of the installed kit with the installed ones.
#   cmake -DCLANG=... -DLLD_LINK=... -DSOURCE_DIR=<tests/sdk> -DINCLUDE_DIR=... -DVORN_LIB=...
#         -DKERNEL32_LIB=... -DOUTPUT=<host.exe> -DOBJECT_DIR=<dir> -P build_msvc_host.cmake
cmake_minimum_required(VERSION 3.25)
foreach(input CLANG LLD_LINK SOURCE_DIR INCLUDE_DIR VORN_LIB KERNEL32_LIB OUTPUT OBJECT_DIR)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "build_msvc_host.cmake needs -D${input}=...")
  endif()
endforeach()

# Freestanding: no C runtime to call into, so the compiler must not emit calls to one either.
set(flags --target=i686-pc-windows-msvc -std=c++17 -O2 -ffreestanding -fno-exceptions -fno-rtti
          -fno-stack-protector -Wall -Wextra -Werror -I${INCLUDE_DIR})
file(MAKE_DIRECTORY ${OBJECT_DIR})
set(objects)
foreach(source host_checks msvc_host)
  set(object ${OBJECT_DIR}/${source}.obj)
  execute_process(COMMAND ${CLANG} ${flags} -c ${SOURCE_DIR}/${source}.cpp -o ${object}
                  COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND objects ${object})
endforeach()
execute_process(
  COMMAND ${LLD_LINK} /nologo /subsystem:console /entry:HostStart /nodefaultlib /out:${OUTPUT}
          ${objects} ${VORN_LIB} ${KERNEL32_LIB}
  COMMAND_ERROR_IS_FATAL ANY)
