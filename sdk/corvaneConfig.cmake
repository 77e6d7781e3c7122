# corvane::corvane for the target being built: on Windows the DLL of the
# target's bitness with the import library of its toolchain, on Linux the
# simulation build. One SDK folder serves every target, so the choice is
# made here rather than by separate packages.
#
# corvane_SIMULATED=ON picks the Windows simulation DLL (sim/corvane.dll,
# with simulated cards 0 and 1 inside) instead of the one that talks to the
# card's driver; it links through the same import library. The Linux build
# is always the simulation.
if(TARGET corvane::corvane)
  return()
endif()

# The architecture a Windows target builds for: what an MSVC-like compiler
# reports, what a GNU-like one says it makes (its -dumpmachine), or else
# what the toolchain says.
function(_corvane_windows_architecture result)
  foreach(lang IN ITEMS C CXX)
    if(CMAKE_${lang}_COMPILER_ARCHITECTURE_ID)
      set(${result} "${CMAKE_${lang}_COMPILER_ARCHITECTURE_ID}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  foreach(lang IN ITEMS C CXX)
    if(CMAKE_${lang}_COMPILER AND CMAKE_${lang}_COMPILER_FRONTEND_VARIANT STREQUAL "GNU")
      set(target "")
      if(CMAKE_${lang}_COMPILER_TARGET)
        set(target "--target=${CMAKE_${lang}_COMPILER_TARGET}")
      endif()
      execute_process(COMMAND "${CMAKE_${lang}_COMPILER}" ${target} -dumpmachine
                      OUTPUT_VARIABLE machine OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
      if(NOT failed AND machine)
        string(REGEX REPLACE "-.*" "" machine "${machine}")
        set(${result} "${machine}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${result} "${CMAKE_SYSTEM_PROCESSOR}" PARENT_SCOPE)
endfunction()

get_filename_component(_corvane_prefix "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(WIN32)
  # The DLLs are for x64 and x86 only; an ARM target would otherwise get
  # the x64 one by its pointer size and fail to link or load much later.
  _corvane_windows_architecture(_corvane_architecture)
  string(TOUPPER "${_corvane_architecture}" _corvane_upper)
  if(_corvane_upper MATCHES "^(ARM|AARCH)")
    set(corvane_FOUND FALSE)
    set(corvane_NOT_FOUND_MESSAGE
        "corvane has no library for Windows on ${_corvane_architecture}: this SDK has x64 and x86 DLLs only")
    unset(_corvane_architecture)
    unset(_corvane_upper)
    return()
  endif()
  unset(_corvane_architecture)
  unset(_corvane_upper)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_corvane_dir "${_corvane_prefix}/x64")
  else()
    set(_corvane_dir "${_corvane_prefix}/x86")
  endif()
  if(corvane_SIMULATED)
    set(_corvane_library "${_corvane_dir}/sim/corvane.dll")
  else()
    set(_corvane_library "${_corvane_dir}/corvane.dll")
  endif()
  if(MINGW)
    set(_corvane_implib "${_corvane_dir}/libcorvane.dll.a")
    set(_corvane_stream_implib "${_corvane_dir}/libcorvane_stream.dll.a")
  else()
    set(_corvane_implib "${_corvane_dir}/corvane.lib")
    set(_corvane_stream_implib "${_corvane_dir}/corvane_stream.lib")
  endif()
  set(_corvane_stream_library "${_corvane_dir}/corvane_stream.dll")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(_corvane_dir "${_corvane_prefix}/linux-${CMAKE_SYSTEM_PROCESSOR}")
  set(_corvane_library "${_corvane_dir}/libcorvane.so")
  set(_corvane_implib "")
  set(_corvane_stream_library "${_corvane_dir}/libcorvane_stream.so")
  set(_corvane_stream_implib "")
else()
  set(_corvane_library "")
endif()

set(_corvane_missing "")
foreach(_corvane_file IN ITEMS "${_corvane_library}" "${_corvane_implib}" "${_corvane_stream_library}"
                               "${_corvane_stream_implib}")
  if(_corvane_file AND NOT EXISTS "${_corvane_file}")
    list(APPEND _corvane_missing "${_corvane_file}")
  endif()
endforeach()
if(NOT _corvane_library OR _corvane_missing)
  set(corvane_FOUND FALSE)
  if(_corvane_library)
    list(JOIN _corvane_missing ", " _corvane_missing)
    set(corvane_NOT_FOUND_MESSAGE "this corvane SDK lacks ${_corvane_missing}")
  else()
    set(corvane_NOT_FOUND_MESSAGE "corvane has no library for ${CMAKE_SYSTEM_NAME}")
  endif()
  unset(_corvane_missing)
  return()
endif()

# The simulation must not pass for the card's DLL unseen, as a cached
# corvane_SIMULATED=ON would.
if(WIN32 AND corvane_SIMULATED)
  message(STATUS "corvane: corvane_SIMULATED is ON: linking the simulation DLL ${_corvane_library}, with simulated "
                 "cards 0 and 1 and no card (-Dcorvane_SIMULATED=OFF links the card's DLL)")
elseif(NOT WIN32)
  message(STATUS "corvane: linking the simulation ${_corvane_library}, with simulated cards 0 and 1 and no card: "
                 "the library for Linux is the simulation only")
endif()

# The library `target` at `location`, linked through `implib` on Windows.
function(_corvane_imported_library target location implib)
  add_library(${target} SHARED IMPORTED)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${location}"
    INTERFACE_INCLUDE_DIRECTORIES "${_corvane_prefix}/include")
  if(implib)
    set_target_properties(${target} PROPERTIES IMPORTED_IMPLIB "${implib}")
  else()
    get_filename_component(soname "${location}" NAME)
    set_target_properties(${target} PROPERTIES IMPORTED_SONAME "${soname}")
  endif()
endfunction()

_corvane_imported_library(corvane::corvane "${_corvane_library}" "${_corvane_implib}")
# corvane::stream, the streaming library of corvane_stream.h; it loads the
# corvane library whose path the program gives it, so it links neither.
_corvane_imported_library(corvane::stream "${_corvane_stream_library}" "${_corvane_stream_implib}")

unset(_corvane_prefix)
unset(_corvane_dir)
unset(_corvane_library)
unset(_corvane_implib)
unset(_corvane_stream_library)
unset(_corvane_stream_implib)
unset(_corvane_missing)
