# cmake -DLLVM_READOBJ=... -DEXE=... -DIMPORT_LIB=... -DX86=0|1 -P check_imports.cmake
#
# The consumer's import table names corvane.dll's six functions by their
# plain names (an ordinal import shows with an empty name) and no DLL but
# corvane.dll and KERNEL32.dll. On x86 every function of corvane.lib carries
# its stdcall decoration and is imported undecorated.
cmake_minimum_required(VERSION 3.20)

set(functions VXR_CloseDevice VXR_Configure VXR_DataIn VXR_OpenDevice VXR_Start VXR_Stop)
# Bytes of arguments of each function, as its prototype in corvane.h has them.
set(argument_bytes 4 16 12 4 4 4)

include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/coff_imports.cmake)

set(failures "")

read_imports(${EXE} dlls imports)
set(got "")
foreach(import IN LISTS imports)
  if(import MATCHES "^corvane\\.dll!(.*)$")
    list(APPEND got "${CMAKE_MATCH_1}")
  endif()
endforeach()

list(SORT dlls)
if(NOT dlls STREQUAL "KERNEL32.dll;corvane.dll")
  string(APPEND failures "imported DLLs: expected KERNEL32.dll;corvane.dll, got '${dlls}'\n")
endif()
list(SORT got)
if(NOT got STREQUAL "${functions}")
  string(APPEND failures "imports from corvane.dll: expected '${functions}', got '${got}'\n")
endif()

if(X86)
  # One short import member per function: its name type, then its symbols.
  readobj_lines(lines ${IMPORT_LIB})
  set(name_type "")
  set(symbols "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Name type: (.*)$")
      set(name_type "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^Symbol: (.*)$")
      list(APPEND symbols "${CMAKE_MATCH_1}")
      string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" key)
      set(name_type_of_${key} "${name_type}")
    endif()
  endforeach()
  foreach(function bytes IN ZIP_LISTS functions argument_bytes)
    set(symbol "_${function}@${bytes}")
    if(NOT symbol IN_LIST symbols)
      string(APPEND failures "corvane.lib has no symbol ${symbol}; its symbols: '${symbols}'\n")
    else()
      string(MAKE_C_IDENTIFIER "${symbol}" key)
      if(NOT name_type_of_${key} STREQUAL "undecorate")
        string(APPEND failures "corvane.lib imports ${symbol} with name type '${name_type_of_${key}}', expected undecorate\n")
      endif()
    endif()
  endforeach()
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "${EXE} imports ${functions} from corvane.dll by name, and no other DLL but KERNEL32.dll")
if(X86)
  message(STATUS "${IMPORT_LIB} has each function's stdcall symbol, imported undecorated")
endif()
