# cmake -DLLVM_READOBJ=... -DDLL=... -DDEF=... -P check_imports.cmake
#
# The streaming DLL needs no DLL beside it but the system's, KERNEL32.dll
# and msvcrt.dll: corvane.dll in particular is loaded by the path a caller
# gives, never imported. It exports the functions of its .def by their
# plain names, and nothing else.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/coff_imports.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/export_map.cmake)

set(failures "")
read_imports(${DLL} dlls imports)
list(SORT dlls)
if(NOT dlls STREQUAL "KERNEL32.dll;msvcrt.dll")
  string(APPEND failures "imported DLLs: expected KERNEL32.dll;msvcrt.dll, got '${dlls}'\n")
endif()

corvane_def_names(${DEF} corvane_stream_ expected)
readobj_lines(lines --coff-exports ${DLL})
set(exported "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *Name: (.+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT expected)
list(SORT exported)
if(NOT exported STREQUAL expected)
  string(APPEND failures "exports: expected '${expected}', got '${exported}'\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "${DLL} imports ${dlls} only and exports the ${DEF} names")
