# The guide's word on -static: MinGW's linker then finds VORN.lib through -lVORN, which serves every
# plain name but not the three decorated ones. A host that calls BT_Init links, in C and C++ alike; a
# host that calls BT_ListDevices fails to link, in C and C++ alike, naming the decorated name.
#   cmake -DCC=... -DCXX=... -DINCLUDE_DIR=... -DLIB_DIR=... -DWORK=... -P check_static_link.cmake
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/plain.c "#include \"VORN.h\"\nint main(void) { return BT_Init() == 1 ? 0 : 1; }\n")
file(WRITE ${WORK}/decorated.c
     "#include \"VORN.h\"\nint main(void)\n{\n    unsigned long count = 0;\n"
     "    return BT_ListDevices(0, 0, 0, 0, &count) == 1 ? 0 : 1;\n}\n")
foreach(host plain decorated)
  configure_file(${WORK}/${host}.c ${WORK}/${host}.cpp COPYONLY)
  foreach(language c cpp)
    if(language STREQUAL "c")
      set(compiler ${CC})
    else()
      set(compiler ${CXX})
    endif()
    execute_process(
      COMMAND ${compiler} -I${INCLUDE_DIR} ${WORK}/${host}.${language} -L${LIB_DIR} -lVORN -static
              -o ${WORK}/${host}-${language}.exe
      RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_VARIABLE output)
    if(host STREQUAL "plain" AND NOT result EQUAL 0)
      message(FATAL_ERROR "a ${language} host that calls no decorated function did not link with -static:\n${errors}")
    endif()
    if(host STREQUAL "decorated")
      if(result EQUAL 0)
        message(FATAL_ERROR "a ${language} host that calls BT_ListDevices linked with -static")
      endif()
      if(NOT errors MATCHES "undefined reference to `\\?BT_ListDevices@@")
        message(FATAL_ERROR "a ${language} host that calls BT_ListDevices failed otherwise:\n${errors}")
      endif()
    endif()
  endforeach()
endforeach()
