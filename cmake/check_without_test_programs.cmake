# cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DGENERATOR=... -DMAKE_PROGRAM=... -DC_COMPILER=... -DCXX_COMPILER=...
#       -P check_without_test_programs.cmake
#
# Configures a host tree with the tests on in a fresh BINARY_DIR while every
# directory that holds clang-tidy, valgrind or python3 is hidden from the
# lookups, and fails unless the configure succeeds and says, for each of
# them, which tests it leaves out.
cmake_minimum_required(VERSION 3.20)

set(programs clang-tidy valgrind python3)
string(REPLACE ":" ";" directories "$ENV{PATH}")
list(APPEND directories /usr/bin)
set(hidden "")
foreach(directory IN LISTS directories)
  foreach(program IN LISTS programs)
    if(EXISTS ${directory}/${program})
      list(APPEND hidden ${directory})
    endif()
  endforeach()
endforeach()

# The build tool and the compilers are named, as they may share a hidden
# directory.
file(REMOVE_RECURSE ${BINARY_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR}
                        -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_C_COMPILER=${C_COMPILER}
                        -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_IGNORE_PATH=${hidden}"
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "without ${programs} the tree does not configure:\n${output}")
endif()
foreach(program IN LISTS programs)
  if(NOT output MATCHES "No ${program} found: leaving out [^\n]+")
    message(FATAL_ERROR "without ${program} the configure does not say which tests it leaves out:\n${output}")
  endif()
  message(STATUS "${CMAKE_MATCH_0}")
endforeach()
