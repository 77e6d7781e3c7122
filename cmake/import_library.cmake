# MSVC-format import libraries, made with llvm-dlltool from a .def whose
# names carry the 32-bit stdcall decoration (F@N, N bytes of arguments).
find_program(LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)

# Makes the import library `lib` of `dll` from `def` and sets `list_var` to
# the export list it was made from: `def` with a heading for this DLL alone.
# On x86 the library keeps the decorated symbols that stdcall callers refer
# to while importing the plain names. The 64-bit target has no decoration
# and dlltool would keep @N as part of a name, so there the list is written
# without it.
function(corvane_msvc_import_library def dll lib list_var)
  get_filename_component(name ${def} NAME)
  set(list ${CMAKE_CURRENT_BINARY_DIR}/${name})
  file(READ ${def} text)
  # The list goes into the SDK for one DLL, so its heading speaks of that one.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    string(REGEX REPLACE "^(;[^\n]*\n)+"
           "; The exports of the 32-bit ${dll}. Names carry the stdcall decoration\n; (bytes of arguments) that callers refer to; the DLL exports them plain.\n"
           text "${text}")
    set(options -m i386 -k)
  else()
    string(REGEX REPLACE "^(;[^\n]*\n)+" "; The exports of the 64-bit ${dll}.\n" text "${text}")
    # Only a decoration follows a name directly; an ordinal stands apart.
    string(REGEX REPLACE "([A-Za-z0-9_])@[0-9]+" "\\1" text "${text}")
    set(options -m i386:x86-64)
  endif()
  file(GENERATE OUTPUT ${list} CONTENT "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  add_custom_command(OUTPUT ${lib}
    COMMAND ${LLVM_DLLTOOL} ${options} -d ${list} -D ${dll} -l ${lib}
    DEPENDS ${list}
    VERBATIM)
  set(${list_var} ${list} PARENT_SCOPE)
endfunction()
