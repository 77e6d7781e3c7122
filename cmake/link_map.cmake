# The linker's map of each shipped binary, which names every archive member
# and object linked into it: the third-party notices are checked against
# what the maps show was linked statically, and against the headers that
# the compiler's dependency files show were compiled in.
function(corvane_shipped_binary target)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}-link.map)
  target_link_options(${target} PRIVATE "LINKER:-Map=${map}")
  set_property(GLOBAL APPEND PROPERTY CORVANE_SHIPPED_MAPS ${map})
  set_property(GLOBAL APPEND PROPERTY CORVANE_SHIPPED_TARGETS ${target})
endfunction()

# The object folders of `target` and of the project's static libraries it
# links, transitively: their dependency files name every header compiled in.
function(corvane_object_dirs target out)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(dirs ${binary_dir}/CMakeFiles/${target}.dir)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  foreach(library IN LISTS libraries)
    if(TARGET ${library})
      get_target_property(type ${library} TYPE)
      if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
        corvane_object_dirs(${library} more)
        list(APPEND dirs ${more})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()
