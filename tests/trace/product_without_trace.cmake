# Builds the product VORN.dll from the same sources with the trace build switched off, and compares it
# with the product of the main build: the trace build must leave the product's image unchanged.
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DGENERATOR=... -DTOOLCHAIN=... -DBUILD_TYPE=...
#         -DPYTHON=... -DPRODUCT=<VORN.dll of the main build> -P product_without_trace.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
          -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DVORN_WARNINGS_AS_ERRORS=ON -DVORN_TRACE_BUILD=OFF
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target vorn -j 2 OUTPUT_QUIET
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/same_image.py ${PRODUCT} ${BUILD_DIR}/bin/VORN.dll
                COMMAND_ERROR_IS_FATAL ANY)
