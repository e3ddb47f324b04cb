# vorn_add_host_test(NAME name COMMAND host [arguments...] RULES rules-file [TIMEOUT seconds]
#                    [EXIT_CODE code])
#
# One CTest test that runs the host on the kit's trace build with the rules file (VORN_RULES), then
# judges the host's log with `vorn-probe --verify LOG --rules FILE`: it passes when the host exits
# with EXIT_CODE (default 0) within TIMEOUT seconds (default 60) and every expectation of the rules file
# is met. A host still running at its limit is ended and its log judged as it stands. The host runs
# from a folder of its own (<build>/vorn-host-tests/<name>, emptied before each run) beside a copy of
# bin/trace/VORN.dll, of the DLLs CMake knows it needs and of the compiler's runtime DLLs it imports, so
# the product's VORN.dll beside it elsewhere is left alone. The verdicts are also written as JUnit XML,
# <name>.junit.xml in that folder. The arguments reach the host exactly as add_test would pass them.
# When cross-compiling, the host and the probe run through CMAKE_CROSSCOMPILING_EMULATOR. The function
# enables testing in the project (enable_testing()), so that ctest finds the test.
set_property(GLOBAL PROPERTY VORN_RUN_HOST_TEST "${CMAKE_CURRENT_LIST_DIR}/VORNRunHostTest.cmake")

# The verify step, the copies and CTest's own start, beyond the host's limit: the probe's start alone
# takes seconds under an emulated Wine.
set(_VORN_HOST_TEST_MARGIN 120)

# Why NAME cannot name the test's folder and files, or "" when it can. The name becomes a folder and a
# file name that the host and the probe use through the Windows file functions, in the ANSI code page,
# which differs between machines and is not known here: printable ASCII is the part every code page
# writes the same. Path separators and ".." could reach outside the build folder.
function(_vorn_host_test_name_problem name result)
  set(problem "")
  if(name STREQUAL "")
    set(problem "it is empty")
  elseif(name MATCHES "[/\\]")
    set(problem "it holds a path separator (/ or \\), which would place the test's folder elsewhere")
  elseif(name STREQUAL "." OR name STREQUAL ".." OR name MATCHES "\\.\\.")
    set(problem "it is \".\" or holds \"..\", which name the folder itself or its parent")
  elseif(NOT name MATCHES "^[ -~]+$")
    set(problem "it holds a character outside printable ASCII (a control character or a letter such as "
                "\"\\u00e4\"): the name becomes a Windows file name written in the ANSI code page, which "
                "differs between machines, and only printable ASCII is written the same in every code page")
  elseif(name MATCHES "[<>:\"|?*]")
    set(problem "it holds one of < > : \" | ? *, which a Windows file name cannot hold")
  elseif(name MATCHES ";")
    set(problem "it holds ';', at which CMake splits a name into a list")
  elseif(name MATCHES "[. ]$")
    set(problem "it ends with a dot or a space, which Windows drops from a file name")
  elseif(name MATCHES "^([Cc][Oo][Nn]|[Pp][Rr][Nn]|[Aa][Uu][Xx]|[Nn][Uu][Ll]|[Cc][Oo][Mm][1-9]|[Ll][Pp][Tt][1-9])(\\.|$)")
    set(problem "it is a Windows device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9)")
  endif()
  set(${result} "${problem}" PARENT_SCOPE)
endfunction()

# A CMake bracket argument holding text exactly, whatever brackets the text holds.
function(_vorn_bracket text result)
  set(equals "=")
  while(text MATCHES "]${equals}]")
    string(APPEND equals "=")
  endwhile()
  set(${result} "[${equals}[${text}]${equals}]" PARENT_SCOPE)
endfunction()

# Appends set(<variable> <value>) to the CMake code in the variable `code`, the value kept exactly.
function(_vorn_setting code variable value)
  _vorn_bracket("${value}" quoted)
  set(${code} "${${code}}set(${variable} ${quoted})\n" PARENT_SCOPE)
endfunction()

# The folders where the compiler finds its libraries (and so its runtime DLLs, such as libstdc++-6.dll,
# libgcc_s_dw2-1.dll and libwinpthread-1.dll), and the compiler's own folder, where a Windows install of
# MinGW keeps them. Asked once per project.
function(_vorn_runtime_folders result)
  get_property(known GLOBAL PROPERTY _VORN_RUNTIME_FOLDERS SET)
  if(NOT known)
    set(folders "")
    foreach(compiler "${CMAKE_CXX_COMPILER}" "${CMAKE_C_COMPILER}")
      if(compiler AND NOT MSVC)
        get_filename_component(compiler_folder "${compiler}" DIRECTORY)
        execute_process(COMMAND "${compiler}" -print-search-dirs OUTPUT_VARIABLE dirs ERROR_QUIET
                        RESULT_VARIABLE dirs_result)
        if(dirs_result EQUAL 0 AND dirs MATCHES "(^|\n)libraries: =([^\n]*)")
          set(library_dirs "${CMAKE_MATCH_2}")
          if(NOT CMAKE_HOST_WIN32)
            string(REPLACE ":" ";" library_dirs "${library_dirs}")
          endif()
          foreach(dir IN LISTS library_dirs compiler_folder)
            if(IS_DIRECTORY "${dir}")
              get_filename_component(dir "${dir}" REALPATH)
              list(APPEND folders "${dir}")
            endif()
          endforeach()
        endif()
        break()
      endif()
    endforeach()
    list(REMOVE_DUPLICATES folders)
    set_property(GLOBAL PROPERTY _VORN_RUNTIME_FOLDERS "${folders}")
  endif()
  get_property(folders GLOBAL PROPERTY _VORN_RUNTIME_FOLDERS)
  set(${result} "${folders}" PARENT_SCOPE)
endfunction()

function(vorn_add_host_test)
  # $<TARGET_RUNTIME_DLLS> and calls deferred to the end of a folder.
  if(CMAKE_VERSION VERSION_LESS 3.21)
    message(FATAL_ERROR "vorn_add_host_test needs CMake 3.21 or later, not ${CMAKE_VERSION}")
  endif()
  # The arguments one by one: cmake_parse_arguments would drop nothing, but escapes the ';' of an
  # argument, which the host must get as it is.
  set(keywords NAME COMMAND RULES TIMEOUT EXIT_CODE)
  set(keyword "")
  set(command_count 0)
  set(given "")
  if(ARGC GREATER 0)
    math(EXPR last "${ARGC} - 1")
    foreach(index RANGE 0 ${last})
      set(value "${ARGV${index}}")
      # list(FIND), not IN_LIST: the function keeps to the policies of any project that includes it.
      list(FIND keywords "${value}" keyword_index)
      list(FIND given "${value}" given_index)
      if(NOT keyword_index EQUAL -1)
        if(NOT given_index EQUAL -1)
          message(FATAL_ERROR "vorn_add_host_test: ${value} is given twice")
        endif()
        set(keyword "${value}")
        list(APPEND given "${value}")
      elseif(keyword STREQUAL "COMMAND")
        set(command_${command_count} "${value}")
        math(EXPR command_count "${command_count} + 1")
      elseif(keyword AND NOT DEFINED arg_${keyword})
        set(arg_${keyword} "${value}")
      else()
        message(FATAL_ERROR "vorn_add_host_test: unexpected argument \"${value}\"")
      endif()
    endforeach()
  endif()
  if(NOT DEFINED arg_NAME OR command_count EQUAL 0 OR NOT DEFINED arg_RULES)
    message(FATAL_ERROR "vorn_add_host_test needs NAME, COMMAND and RULES")
  endif()
  _vorn_host_test_name_problem("${arg_NAME}" problem)
  if(problem)
    message(FATAL_ERROR "vorn_add_host_test: NAME \"${arg_NAME}\" cannot name the test: ${problem}. The "
                        "name becomes the folder vorn-host-tests/<NAME> and the file <NAME>.junit.xml.")
  endif()
  if(NOT DEFINED arg_TIMEOUT)
    set(arg_TIMEOUT 60)
  elseif(NOT arg_TIMEOUT MATCHES "^[0-9]+$" OR arg_TIMEOUT EQUAL 0)
    message(FATAL_ERROR "vorn_add_host_test: TIMEOUT takes a whole number of seconds from 1, not \"${arg_TIMEOUT}\"")
  endif()
  if(NOT DEFINED arg_EXIT_CODE)
    set(arg_EXIT_CODE 0)
  elseif(NOT arg_EXIT_CODE MATCHES "^[0-9]+$")
    message(FATAL_ERROR "vorn_add_host_test: EXIT_CODE takes a whole number from 0, not \"${arg_EXIT_CODE}\"")
  endif()
  if(NOT TARGET VORN::trace)
    message(FATAL_ERROR "vorn_add_host_test: this kit has no trace build (bin/trace/VORN.dll)")
  endif()

  # ctest finds tests only in folders, and their parents up to the top, that enabled testing; a
  # function's enable_testing() would count for the function alone, so the call is made at the end of
  # each of those folders.
  set(folder "${CMAKE_CURRENT_SOURCE_DIR}")
  while(folder)
    cmake_language(DEFER DIRECTORY "${folder}" CALL enable_testing)
    get_directory_property(folder DIRECTORY "${folder}" PARENT_DIRECTORY)
  endwhile()

  set(host "${command_0}")
  set(dlls "")
  if(TARGET "${host}")
    set(dlls "$<TARGET_RUNTIME_DLLS:${host}>")
    set(host "$<TARGET_FILE:${host}>")
  endif()
  # The host's arguments in CMake's own quoting, so that each reaches it whole: an empty one, one with
  # ';', one with spaces. Generator expressions in them are expanded, as add_test expands them.
  set(arguments "")
  set(index 1)
  while(index LESS command_count)
    _vorn_bracket("${command_${index}}" quoted)
    string(APPEND arguments " ${quoted}")
    math(EXPR index "${index} + 1")
  endwhile()
  get_filename_component(rules "${arg_RULES}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  _vorn_runtime_folders(runtime_folders)

  # Everything the test needs, in one file per configuration: -D values would be split at ';'.
  set(settings "# The settings of the host test ${arg_NAME}, written by vorn_add_host_test.\n")
  _vorn_setting(settings NAME "${arg_NAME}")
  _vorn_setting(settings HOST "${host}")
  _vorn_setting(settings HOST_ARGUMENTS "${arguments}")
  _vorn_setting(settings DLLS "${dlls}")
  _vorn_setting(settings TRACE_DLL "$<TARGET_FILE:VORN::trace>")
  _vorn_setting(settings PROBE "$<TARGET_FILE:VORN::probe>")
  _vorn_setting(settings RULES "${rules}")
  _vorn_setting(settings FOLDER "${CMAKE_CURRENT_BINARY_DIR}/vorn-host-tests/${arg_NAME}")
  _vorn_setting(settings TIMEOUT "${arg_TIMEOUT}")
  _vorn_setting(settings EXIT_CODE "${arg_EXIT_CODE}")
  _vorn_setting(settings RUNTIME_FOLDERS "${runtime_folders}")
  _vorn_setting(settings OBJDUMP "${CMAKE_OBJDUMP}")
  _vorn_setting(settings EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
  set(settings_file "${CMAKE_CURRENT_BINARY_DIR}/vorn-host-tests/${arg_NAME}-$<CONFIG>.cmake")
  file(GENERATE OUTPUT "${settings_file}" CONTENT "${settings}")

  get_property(script GLOBAL PROPERTY VORN_RUN_HOST_TEST)
  add_test(NAME ${arg_NAME} COMMAND ${CMAKE_COMMAND} "-DSETTINGS=${settings_file}" -P "${script}")
  # Above the host's limit, so that the script's own verdict comes first, and far below CTest's
  # default of 10,000,000 s.
  math(EXPR test_limit "${arg_TIMEOUT} + ${_VORN_HOST_TEST_MARGIN}")
  set_tests_properties(${arg_NAME} PROPERTIES TIMEOUT ${test_limit})
endfunction()
