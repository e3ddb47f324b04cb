# Builds the product VORN.dll from the same sources with the trace build switched off, and compares it
# with the product of the main build: the trace build must leave the product's image unchanged.
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DGENERATOR=... -DTOOLCHAIN=... -DBUILD_TYPE=...
#         -DPRODUCT=<VORN.dll of the main build> -P product_without_trace.cmake
# The build carries no link time, so the two images are compared byte for byte.
cmake_minimum_required(VERSION 3.25)
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
          -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DVORN_WARNINGS_AS_ERRORS=ON -DVORN_TRACE_BUILD=OFF
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target vorn -j 2 OUTPUT_QUIET
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${PRODUCT} ${BUILD_DIR}/bin/VORN.dll
                RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "the product VORN.dll differs with the trace build switched off")
endif()
