# What a Windows program or DLL imports, read with llvm-readobj. For
# scripts run with `cmake -P`; LLVM_READOBJ names the tool.

# The lines that llvm-readobj prints for the arguments.
function(readobj_lines out_var)
  execute_process(COMMAND ${LLVM_READOBJ} ${ARGN} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "llvm-readobj ${ARGN} exited with ${status}")
  endif()
  string(REPLACE "\n" ";" lines "${dump}")
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

# Sets `dlls_var` to the DLLs that `file` imports from, in its table's order,
# and `imports_var` to its imports as DLL!function, or DLL!ordinal N for an
# import by ordinal (which llvm-readobj shows with an empty name).
function(read_imports file dlls_var imports_var)
  readobj_lines(lines --coff-imports ${file})
  set(dlls "")
  set(imports "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *Name: (.*)$")
      set(dll "${CMAKE_MATCH_1}")
      list(APPEND dlls "${dll}")
    elseif(line MATCHES "^ *Symbol: (.*) \\(([0-9]+)\\)$")
      if(CMAKE_MATCH_1 STREQUAL "")
        list(APPEND imports "${dll}!ordinal ${CMAKE_MATCH_2}")
      else()
        list(APPEND imports "${dll}!${CMAKE_MATCH_1}")
      endif()
    endif()
  endforeach()
  set(${dlls_var} "${dlls}" PARENT_SCOPE)
  set(${imports_var} "${imports}" PARENT_SCOPE)
endfunction()
