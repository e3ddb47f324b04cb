# The test vorn_add_host_test adds (VORNHostTest.cmake): the host on the trace build with a rules
# file, then vorn-probe --verify on its log. Run as cmake -P with NAME HOST ARGUMENTS DLLS TRACE_DLL
# PROBE RULES FOLDER EMULATOR.
cmake_minimum_required(VERSION 3.21)

# A fresh folder each run, so that the log holds this run's loads only.
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
get_filename_component(host_name "${HOST}" NAME)
if(DLLS)
  file(COPY ${DLLS} DESTINATION "${FOLDER}")
endif()
file(COPY "${HOST}" DESTINATION "${FOLDER}")
# Last, so that it replaces the product's VORN.dll among the host's DLLs.
file(COPY_FILE "${TRACE_DLL}" "${FOLDER}/VORN.dll")

set(ENV{VORN_RULES} "${RULES}")
execute_process(COMMAND ${EMULATOR} "${FOLDER}/${host_name}" ${ARGUMENTS}
                WORKING_DIRECTORY "${FOLDER}" RESULT_VARIABLE host_result)
unset(ENV{VORN_RULES})
execute_process(COMMAND ${EMULATOR} "${PROBE}" --verify "${FOLDER}/${host_name}-VORN.log" --rules "${RULES}"
                        --junit "${FOLDER}/${NAME}.junit.xml" --html "${FOLDER}/${NAME}.html"
                WORKING_DIRECTORY "${FOLDER}" RESULT_VARIABLE verify_result)
if(NOT verify_result EQUAL 0)
  message(FATAL_ERROR "${NAME}: vorn-probe --verify ended with ${verify_result}: an expectation of ${RULES} is "
                      "not met, or could not be judged (the host ended with ${host_result})")
endif()
if(NOT host_result EQUAL 0)
  message(FATAL_ERROR "${NAME}: the host ${host_name} ended with ${host_result}")
endif()
