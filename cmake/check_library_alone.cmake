# cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DGENERATOR=... -DTOOLCHAIN=... -DC_COMPILER=... -DCXX_COMPILER=...
#       -P check_library_alone.cmake
#
# Configures the library alone, every CORVANE_BUILD_ option off, in a fresh
# BINARY_DIR with the toolchain file TOOLCHAIN or, without one, the given
# compilers, and builds it. Every find_program, find_path, find_library and
# find_package leaves its result in the cache, found or not, so a cache
# without any (CMake's own aside) shows that nothing but the compiler was
# looked for.
cmake_minimum_required(VERSION 3.20)

set(configure -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
    -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_TOOLS=OFF -DCORVANE_BUILD_SDK=OFF -DCORVANE_BUILD_BENCHMARKS=OFF)
if(TOOLCHAIN)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
else()
  list(APPEND configure -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()

file(REMOVE_RECURSE ${BINARY_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} ${configure} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the library alone does not configure")
endif()

file(STRINGS ${BINARY_DIR}/CMakeCache.txt lookups REGEX "^[^#/].*:(FILEPATH|PATH)=")
list(FILTER lookups EXCLUDE REGEX "^CMAKE_")
if(lookups)
  list(JOIN lookups "\n  " lookups)
  message(FATAL_ERROR "the library alone looked for more than the compiler:\n  ${lookups}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --parallel 2 RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the library alone does not build")
endif()
message(STATUS "the library alone configures with the compiler only and builds")
