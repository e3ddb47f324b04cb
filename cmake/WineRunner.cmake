# Every Windows program of the build runs under Wine through scripts/wine/run.sh, which CTest uses as
# the emulator. The helpers it needs on the Linux side are built here with the host's clang.
set(VORN_WINE_TOOLS ${CMAKE_BINARY_DIR}/wine-tools)
set(VORN_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(wine_sources ${PROJECT_SOURCE_DIR}/scripts/wine)
set(i386_lib ${VORN_WINE_TOOLS}/lib/i386-linux-gnu)
set(x86_64_lib ${VORN_WINE_TOOLS}/lib/x86_64-linux-gnu)

add_custom_command(
  OUTPUT ${VORN_WINE_TOOLS}/i386-probe ${i386_lib}/vorn-trapfix.so ${x86_64_lib}/vorn-trapfix.so
  COMMAND ${CMAKE_COMMAND} -E make_directory ${i386_lib} ${x86_64_lib}
  COMMAND ${VORN_CLANG} --target=i686-linux-gnu -nostdlib -static -fuse-ld=lld -O2
          -o ${VORN_WINE_TOOLS}/i386-probe ${wine_sources}/probe.c
  COMMAND ${VORN_CLANG} --target=i686-linux-gnu -nostdlib -fuse-ld=lld -shared -fPIC -O2 -Wall -Wextra
          -o ${i386_lib}/vorn-trapfix.so ${wine_sources}/trapfix.c
  COMMAND ${VORN_CLANG} -x c /dev/null -nostdlib -fuse-ld=lld -shared -fPIC -o ${x86_64_lib}/vorn-trapfix.so
  DEPENDS ${wine_sources}/probe.c ${wine_sources}/trapfix.c
  COMMENT "Building the Wine helpers (i386 probe, fault-number preload)")
add_custom_target(wine_tools ALL DEPENDS ${i386_lib}/vorn-trapfix.so)

set(VORN_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
file(CONFIGURE OUTPUT ${VORN_WINE_RUN} CONTENT [[#!/bin/sh
VORN_WINEPREFIX='@VORN_WINEPREFIX@' VORN_WINE_TOOLS='@VORN_WINE_TOOLS@' exec '@wine_sources@/run.sh' "$@"
]] @ONLY)
file(CHMOD ${VORN_WINE_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VORN_WINE_RUN})
