# How every build of VORN.dll is made: the product, the trace build, and the variants that tests and
# benchmarks build from the same sources with the same options. Included once, at the top; the
# functions refer to files by their full paths, since they are called from several folders.

# vorn_configure_version_resource(output [SPECIAL_BUILD text] [SET item=value...]): the version
# resource of a build of VORN.dll, by default the product's, from the project's one version number.
# A special build says so the way Windows marks one: VS_FF_SPECIALBUILD in the file flags and their
# mask, and a SpecialBuild string. SET changes single items (FILEVERSION, PRODUCTVERSION as
# "1, 0, 0, 1", FILEFLAGS, FILEFLAGSMASK and the strings CompanyName, FileDescription, FileVersion,
# InternalName, OriginalFilename, ProductVersion, SpecialBuild), for test builds that must differ.
function(vorn_configure_version_resource output)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SPECIAL_BUILD" "SET")
  set(FILEVERSION "${VORN_VERSION_TEXT}")
  set(PRODUCTVERSION "${VORN_VERSION_TEXT}")
  set(FILEFLAGSMASK 0x17L)
  set(FILEFLAGS 0x0L)
  set(CompanyName ${PROJECT_NAME})
  set(FileDescription "${PROJECT_NAME} Bluetooth adapter")
  set(FileVersion "${VORN_VERSION_TEXT}")
  set(InternalName ${PROJECT_NAME})
  set(OriginalFilename ${PROJECT_NAME}.dll)
  set(ProductVersion "${VORN_VERSION_TEXT}")
  set(SpecialBuild "")
  if(arg_SPECIAL_BUILD)
    set(FILEFLAGSMASK 0x37L)
    set(FILEFLAGS 0x20L)
    set(SpecialBuild "${arg_SPECIAL_BUILD}")
  endif()
  set(items FILEVERSION PRODUCTVERSION FILEFLAGS FILEFLAGSMASK CompanyName FileDescription FileVersion
            InternalName OriginalFilename ProductVersion SpecialBuild)
  foreach(item IN LISTS arg_SET)
    if(NOT item MATCHES "^([A-Za-z]+)=(.*)$" OR NOT CMAKE_MATCH_1 IN_LIST items)
      message(FATAL_ERROR "vorn_configure_version_resource: no version item '${item}'")
    endif()
    set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endforeach()
  set(special_build_value "")
  if(NOT SpecialBuild STREQUAL "")
    set(special_build_value "\n            VALUE \"SpecialBuild\", \"${SpecialBuild}\"")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/entry/version.rc.in ${output} @ONLY)
endfunction()

# vorn_set_library_options(target): how a static library linked into the module is compiled: it
# neither throws nor asks for type information, which keeps the unwinding runtime out of the DLL.
function(vorn_set_library_options target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables)
endfunction()

# vorn_set_module_options(target [UNSTRIPPED]): how every DLL of the project is compiled and linked,
# so that VORN.dll, its variants and the empty DLL it is measured against differ only in their code.
function(vorn_set_module_options target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "UNSTRIPPED" "" "")
  vorn_set_library_options(${target})
  # Static runtime pieces only, so the DLL imports nothing but KERNEL32 and msvcrt.
  target_link_options(${target} PRIVATE -static)
  # No link time in the image (header and export directory), so a build can be checked byte for byte.
  target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
  # The module has no SEH handler, and says so (IMAGE_DLLCHARACTERISTICS_NO_SEH), as binary checkers
  # that require SafeSEH or NO_SEH of an x86 image expect.
  target_link_options(${target} PRIVATE -Wl,--no-seh)
  if(NOT arg_UNSTRIPPED)
    target_link_options(${target} PRIVATE -s)
  endif()
endfunction()

# vorn_add_module(target OUTPUT_DIRECTORY dir [DEF file] [HOST_LOGGER source | NO_HOST_LOGGER]
#                 [DLL_MAIN source] [VERSION_RC file | NO_VERSION_RESOURCE] [DEFINITIONS def...]
#                 [SOURCES source...] [UNSTRIPPED]): a build of VORN.dll. The product is `vorn`; the
# trace build, tests and benchmarks build variants (another export table, another host logger in place
# of host_logger.cpp or none and no attach set-up, another entry callback in place of DllMain.cpp,
# another version resource or none, extra bodies, an unstripped copy) from the same sources with the
# same options, each named VORN.dll in its own folder.
function(vorn_add_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "UNSTRIPPED;NO_VERSION_RESOURCE;NO_HOST_LOGGER"
                        "OUTPUT_DIRECTORY;DEF;HOST_LOGGER;DLL_MAIN;VERSION_RC"
                        "DEFINITIONS;SOURCES")
  if(NOT arg_DEF)
    set(arg_DEF ${PROJECT_SOURCE_DIR}/entry/VORN.def)
  endif()
  if(NOT arg_DLL_MAIN)
    set(arg_DLL_MAIN ${PROJECT_SOURCE_DIR}/entry/DllMain.cpp)
  endif()
  # By its full path: variants are defined from other folders, where this folder's variables are unset.
  if(NOT arg_VERSION_RC)
    set(arg_VERSION_RC ${PROJECT_BINARY_DIR}/entry/version.rc)
  endif()
  if(arg_NO_VERSION_RESOURCE)
    set(arg_VERSION_RC)
  endif()
  set(sources ${arg_DLL_MAIN} ${PROJECT_SOURCE_DIR}/entry/allocation.cpp ${PROJECT_SOURCE_DIR}/entry/exports.cpp)
  if(NOT arg_NO_HOST_LOGGER AND arg_HOST_LOGGER)
    list(APPEND sources ${arg_HOST_LOGGER})
  endif()
  add_library(${target} SHARED ${sources} ${arg_SOURCES} ${arg_DEF} ${arg_VERSION_RC})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME VORN
    PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY}
    ARCHIVE_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY})
  target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
  if(arg_UNSTRIPPED)
    vorn_set_module_options(${target} UNSTRIPPED)
  else()
    vorn_set_module_options(${target})
  endif()
  # The attach set-up with the product's MakeHostLogger or the variant's own, which then comes first.
  if(arg_NO_HOST_LOGGER)
    target_link_libraries(${target} PRIVATE vorn_logging)
  elseif(arg_HOST_LOGGER)
    target_link_libraries(${target} PRIVATE vorn_attach)
  else()
    target_link_libraries(${target} PRIVATE vorn_attach vorn_host_logger)
  endif()
endfunction()

# vorn_add_trace_module(target OUTPUT_DIRECTORY dir [RESTART_LINES source] [BATCH source] [CLOCK source]):
# a build of the trace build, from the export table and bodies that trace/CMakeLists.txt generates.
# It writes its own log, so it registers no logger and has no attach set-up. For test builds,
# RESTART_LINES replaces TraceRestartLines.cpp (a log that restarts after a few lines), BATCH
# TraceBatch.cpp (a smaller batch of lines for one write) and CLOCK TraceClock.cpp (another clock).
function(vorn_add_trace_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_DIRECTORY;RESTART_LINES;BATCH;CLOCK" "")
  set(trace_dir ${PROJECT_SOURCE_DIR}/trace)
  set(generated ${PROJECT_BINARY_DIR}/trace/generated)
  if(NOT arg_RESTART_LINES)
    set(arg_RESTART_LINES ${trace_dir}/TraceRestartLines.cpp)
  endif()
  if(NOT arg_BATCH)
    set(arg_BATCH ${trace_dir}/TraceBatch.cpp)
  endif()
  if(NOT arg_CLOCK)
    set(arg_CLOCK ${trace_dir}/TraceClock.cpp)
  endif()
  vorn_add_module(${target} OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY}
    DEF ${generated}/VORN-trace.def
    DLL_MAIN ${trace_dir}/TraceDllMain.cpp
    NO_HOST_LOGGER
    VERSION_RC ${generated}/version.rc
    SOURCES ${trace_dir}/Trace.cpp ${trace_dir}/traced_exports.cpp ${trace_dir}/TraceLog.cpp
            ${trace_dir}/TraceText.cpp ${trace_dir}/ModuleNames.cpp ${trace_dir}/RulesFile.cpp
            ${arg_RESTART_LINES} ${arg_BATCH} ${arg_CLOCK}
    DEFINITIONS VORN_VERSION_STRING="${VORN_VERSION_STRING}")
  target_include_directories(${target} PRIVATE ${trace_dir} ${generated})
  target_link_libraries(${target} PRIVATE vorn_rules vorn_log_path vorn_module_names)
endfunction()
