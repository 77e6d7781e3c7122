# cmake -DLLVM_READOBJ=... -DDLL=... -DALLOWED=... -DMAX_BYTES=... -P check_dll_budget.cmake
#
# The DLL is at most MAX_BYTES long and imports exactly the functions that
# ALLOWED lists for its machine, x64 or x86. Each line of ALLOWED is "DLL function builds
# reason", builds being x64, x86 or both; # starts a comment. A listed
# function the DLL no longer imports fails as well, so the list stays the
# DLL's real imports.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/coff_imports.cmake)

set(failures "")

readobj_lines(lines --file-headers ${DLL})
set(arch "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Arch: x86_64$")
    set(arch x64)
  elseif(line MATCHES "^Arch: i386$")
    set(arch x86)
  endif()
endforeach()
if(NOT arch)
  message(FATAL_ERROR "${DLL} is neither an x64 nor an x86 file")
endif()

file(STRINGS ${ALLOWED} lines)
set(allowed "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*(#|$)")
    continue()
  endif()
  if(NOT line MATCHES "^([^ \t]+)[ \t]+([^ \t]+)[ \t]+(x64|x86|both)[ \t]+([^ \t].*)$")
    string(APPEND failures "${ALLOWED}: not \"DLL function x64|x86|both reason\": '${line}'\n")
  elseif(CMAKE_MATCH_3 STREQUAL "both" OR CMAKE_MATCH_3 STREQUAL arch)
    set(import "${CMAKE_MATCH_1}!${CMAKE_MATCH_2}")
    if(import IN_LIST allowed)
      string(APPEND failures "${ALLOWED}: ${import} is listed twice for ${arch}\n")
    endif()
    list(APPEND allowed "${import}")
  endif()
endforeach()

read_imports(${DLL} dlls imports)
foreach(import IN LISTS imports)
  if(NOT import IN_LIST allowed)
    string(APPEND failures "${DLL} imports ${import}, which ${ALLOWED} does not list for ${arch}: list it with its reason\n")
  endif()
endforeach()
foreach(import IN LISTS allowed)
  if(NOT import IN_LIST imports)
    string(APPEND failures "${ALLOWED} lists ${import} for ${arch}, which ${DLL} does not import\n")
  endif()
endforeach()

file(SIZE ${DLL} bytes)
if(bytes GREATER MAX_BYTES)
  string(APPEND failures "${DLL} is ${bytes} bytes, more than ${MAX_BYTES}\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH imports count)
message(STATUS "${DLL} (${arch}): ${bytes} bytes (at most ${MAX_BYTES}), ${count} imports, each listed in ${ALLOWED}")
