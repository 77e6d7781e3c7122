# What every corvane.dll has, the real one and the simulation: the one
# export list with its ordinals, the plain names, and the version resource,
# whose description and comments are given. SIMULATION marks the simulation
# in the product name and the file version, where a program or a person
# checking which DLL is loaded looks.
function(corvane_windows_dll target description comments)
  cmake_parse_arguments(PARSE_ARGV 3 dll "SIMULATION" "" "")
  set(variant "")
  if(dll_SIMULATION)
    set(variant SIMULATION)
  endif()
  corvane_version_resource(${target} corvane.dll VFT_DLL "${description}" "${comments}" ${variant})
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/corvane.def)
  target_link_options(${target} PRIVATE -Wl,--kill-at)
  corvane_shipped_binary(${target})
endfunction()

# On x86 the linker's import library of `target` would offer the killed
# names only; dlltool keeps the decorated symbols that stdcall callers refer
# to while importing the plain names of `dll`, from its export list `def`.
# dlltool names its internal symbols after the output's path as given, so
# it is given the file name alone.
function(corvane_mingw_import_library target def dll)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${MINGW_TRIPLET}-dlltool --def ${def} --dllname ${dll} --output-lib $<TARGET_LINKER_FILE_NAME:${target}>
              --kill-at
      WORKING_DIRECTORY $<TARGET_LINKER_FILE_DIR:${target}>
      VERBATIM)
  endif()
endfunction()
