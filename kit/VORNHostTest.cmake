# vorn_add_host_test(NAME name COMMAND host [arguments...] RULES rules-file)
#
# One CTest test that runs the host on the kit's trace build with the rules file (VORN_RULES), then
# judges the host's log with `vorn-probe --verify LOG --rules FILE`: it passes when the host exits
# with 0 and every expectation of the rules file is met. The host runs from a folder of its own
# (<build>/vorn-host-tests/<name>) beside a copy of bin/trace/VORN.dll and of the DLLs CMake knows it
# needs, so the product's VORN.dll beside it elsewhere is left alone. The verdicts are also written
# as JUnit XML, <name>.junit.xml in that folder. When cross-compiling, the host and the probe run
# through CMAKE_CROSSCOMPILING_EMULATOR.
set_property(GLOBAL PROPERTY VORN_RUN_HOST_TEST "${CMAKE_CURRENT_LIST_DIR}/VORNRunHostTest.cmake")

function(vorn_add_host_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;RULES" "COMMAND")
  if(NOT arg_NAME OR NOT arg_COMMAND OR NOT arg_RULES)
    message(FATAL_ERROR "vorn_add_host_test needs NAME, COMMAND and RULES")
  endif()
  if(NOT TARGET VORN::trace)
    message(FATAL_ERROR "vorn_add_host_test: this kit has no trace build (bin/trace/VORN.dll)")
  endif()
  list(POP_FRONT arg_COMMAND host)
  set(dlls "")
  if(TARGET ${host})
    set(dlls "$<TARGET_RUNTIME_DLLS:${host}>")
    set(host "$<TARGET_FILE:${host}>")
  endif()
  get_filename_component(rules "${arg_RULES}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_property(script GLOBAL PROPERTY VORN_RUN_HOST_TEST)
  # Lists travel as one argument each.
  list(JOIN arg_COMMAND "$<SEMICOLON>" arguments)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "$<SEMICOLON>" emulator)
  add_test(NAME ${arg_NAME}
    COMMAND ${CMAKE_COMMAND} "-DNAME=${arg_NAME}" "-DHOST=${host}" "-DARGUMENTS=${arguments}" "-DDLLS=${dlls}"
            "-DTRACE_DLL=$<TARGET_FILE:VORN::trace>" "-DPROBE=$<TARGET_FILE:VORN::probe>" "-DRULES=${rules}"
            "-DFOLDER=${CMAKE_CURRENT_BINARY_DIR}/vorn-host-tests/${arg_NAME}" "-DEMULATOR=${emulator}"
            -P "${script}")
endfunction()
