# cmake -DLLVM_READOBJ=... -DREAL=corvane.dll -DSIMULATED=corvane.dll -P same_exports.cmake
#
# The simulation DLL replaces the real one without a change to the
# application, so both export the same names at the same ordinals.
cmake_minimum_required(VERSION 3.20)

function(exports dll out_var)
  execute_process(COMMAND ${LLVM_READOBJ} --coff-exports ${dll} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "llvm-readobj --coff-exports ${dll} exited with ${status}")
  endif()
  string(REGEX MATCHALL "Ordinal: [0-9]+\n *Name: [A-Za-z_0-9@]*" entries "${dump}")
  string(REGEX REPLACE "\n *" " " entries "${entries}")
  set(${out_var} "${entries}" PARENT_SCOPE)
endfunction()

exports(${REAL} real)
exports(${SIMULATED} simulated)
list(LENGTH real count)
if(count EQUAL 0 OR NOT real STREQUAL simulated)
  message(FATAL_ERROR "exports differ:\n  ${REAL}: ${real}\n  ${SIMULATED}: ${simulated}")
endif()
message(STATUS "both export ${real}")
