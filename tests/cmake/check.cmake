# Small assertions for the `cmake -P` tests of this folder: each failure is printed, and the script
# ends with an error when there was any.
set(check_failures 0)

function(check_equal what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(SEND_ERROR "${what}: got '${actual}', expected '${expected}'")
  endif()
endfunction()

# check_fails(what script_text expected_message): the CMake code in script_text, run in a CMake of its
# own, stops with an error whose text matches expected_message.
function(check_fails what script_text expected_message)
  string(MD5 name "${script_text}")
  set(script ${WORK_DIR}/${name}.cmake)
  file(WRITE ${script} "cmake_minimum_required(VERSION 3.25)\n${script_text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${script} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  # CMake wraps long messages: compare with the lines joined again.
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  if(result EQUAL 0)
    message(SEND_ERROR "${what}: accepted, expected an error matching '${expected_message}'")
  elseif(NOT output MATCHES "${expected_message}")
    message(SEND_ERROR "${what}: the error does not match '${expected_message}':\n${output}")
  endif()
endfunction()
