# Run by cpack once it has written the kit (CPACK_POST_BUILD_SCRIPTS): finish_kit_zip.py rewrites each
# ZIP so that its bytes depend on the kit's files alone, and checks that the SHA256SUMS the install
# wrote lists them.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.zip$")
    execute_process(COMMAND ${CPACK_VORN_PYTHON} ${CPACK_VORN_FINISH_ZIP} ${package} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "Could not finish ${package}: ${result}")
    endif()
  endif()
endforeach()
