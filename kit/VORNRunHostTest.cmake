# The test vorn_add_host_test adds (VORNHostTest.cmake): the host on the trace build with a rules
# file, then vorn-probe --verify on its log. Run as cmake -DSETTINGS=<file> -P, the file written by
# vorn_add_host_test: NAME HOST HOST_ARGUMENTS DLLS TRACE_DLL PROBE RULES FOLDER TIMEOUT EXIT_CODE
# RUNTIME_FOLDERS OBJDUMP EMULATOR.
cmake_minimum_required(VERSION 3.21)
include("${SETTINGS}")

# A fresh folder each run, so that the log holds this run's loads only.
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
get_filename_component(host_name "${HOST}" NAME)
if(DLLS)
  file(COPY ${DLLS} DESTINATION "${FOLDER}")
endif()
file(COPY "${HOST}" DESTINATION "${FOLDER}")
set(host "${FOLDER}/${host_name}")

# The compiler's runtime DLLs the host imports (libstdc++-6.dll and the like), found where the
# compiler keeps its libraries, and what the host imports that is found nowhere, named if it cannot
# start. Only a tool that reads PE files can say.
set(not_found "")
if(OBJDUMP)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${OBJDUMP}")
  file(GET_RUNTIME_DEPENDENCIES EXECUTABLES "${host}" DIRECTORIES "${FOLDER}" ${RUNTIME_FOLDERS}
       PRE_EXCLUDE_REGEXES "^[Vv][Oo][Rr][Nn]\\.[Dd][Ll][Ll]$"
       RESOLVED_DEPENDENCIES_VAR runtime_dlls UNRESOLVED_DEPENDENCIES_VAR not_found)
  foreach(dll IN LISTS runtime_dlls)
    get_filename_component(dll_folder "${dll}" DIRECTORY)
    if(NOT dll_folder STREQUAL FOLDER)
      file(COPY "${dll}" DESTINATION "${FOLDER}")
    endif()
  endforeach()
endif()
# Last, so that it replaces the product's VORN.dll among the host's DLLs.
file(COPY_FILE "${TRACE_DLL}" "${FOLDER}/VORN.dll")

# The arguments are CMake code (one bracket argument each), so that each reaches the host whole.
set(ENV{VORN_RULES} "${RULES}")
# Wine names a DLL a program lacks on its module channel, which is otherwise quiet.
if(NOT DEFINED ENV{WINEDEBUG})
  set(ENV{WINEDEBUG} "-all,err+module")
endif()
cmake_language(EVAL CODE "
  execute_process(COMMAND \${EMULATOR} \"\${host}\" ${HOST_ARGUMENTS}
                  WORKING_DIRECTORY \"\${FOLDER}\" TIMEOUT \${TIMEOUT} RESULT_VARIABLE host_result
                  OUTPUT_VARIABLE host_output ERROR_VARIABLE host_errors
                  ECHO_OUTPUT_VARIABLE ECHO_ERROR_VARIABLE)")
unset(ENV{VORN_RULES})

# An exit code, or how the host ended without one (ended at its time limit).
set(ended_by_limit FALSE)
set(exited FALSE)
if(host_result MATCHES "^-?[0-9]+$")
  set(exited TRUE)
elseif(host_result MATCHES "timeout")
  set(ended_by_limit TRUE)
endif()

# The log as it stands, also when the host was ended: what is already broken is UNMET, the rest is
# not judged. The verdict names the test and carries what the host did.
set(verify_options --name "${NAME}" --expect-exit "${EXIT_CODE}")
if(exited)
  list(APPEND verify_options --host-exit "${host_result}")
elseif(ended_by_limit)
  list(APPEND verify_options --time-limit "${TIMEOUT}")
endif()
execute_process(COMMAND ${EMULATOR} "${PROBE}" --verify "${FOLDER}/${host_name}-VORN.log" --rules "${RULES}"
                        --junit "${FOLDER}/${NAME}.junit.xml" --html "${FOLDER}/${NAME}.html" ${verify_options}
                WORKING_DIRECTORY "${FOLDER}" RESULT_VARIABLE verify_result)

# Windows ends a host that cannot start with 0xC0000135, STATUS_DLL_NOT_FOUND (Wine with its low byte,
# 53), and Wine names the DLL it lacks.
set(missing "")
string(REGEX MATCHALL "import_dll Library [^ \r\n]+" lacking "${host_output}${host_errors}")
foreach(line IN LISTS lacking)
  string(REPLACE "import_dll Library " "" dll "${line}")
  list(APPEND missing "${dll}")
endforeach()
list(REMOVE_DUPLICATES missing)
if(NOT missing AND (host_result EQUAL 3221225781 OR host_result EQUAL -1073741515 OR
                    host_result MATCHES "[Cc]0000135"))
  set(missing ${not_found})
  if(NOT missing)
    set(missing "which one, the system does not say")
  endif()
endif()

# Every cause of a failure, each named, whatever the verdict said about it.
set(failures "")
if(ended_by_limit)
  list(APPEND failures "the host ${host_name} did not end within ${TIMEOUT} s (TIMEOUT) and was ended after \
${TIMEOUT} s, its log judged as it stood")
elseif(missing)
  list(JOIN missing ", " missing)
  list(APPEND failures "the host ${host_name} cannot start: a DLL the host needs is missing (${missing}), \
neither beside it nor where the compiler keeps its runtime DLLs")
elseif(NOT exited)
  list(APPEND failures "the host ${host_name} did not end with an exit code: ${host_result}")
elseif(NOT host_result EQUAL EXIT_CODE)
  list(APPEND failures "the host ${host_name} ended with ${host_result}, expected ${EXIT_CODE} (EXIT_CODE)")
endif()
if(NOT verify_result EQUAL 0)
  list(APPEND failures "vorn-probe --verify ended with ${verify_result}: an expectation of ${RULES} is not \
met, or could not be judged")
endif()
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${NAME}:\n  ${text}")
endif()
