# The linker's map of each shipped binary, which names every archive member
# and object linked into it: the third-party notices are checked against
# what the maps show was linked statically.
function(corvane_shipped_binary target)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}-link.map)
  target_link_options(${target} PRIVATE "LINKER:-Map=${map}")
  set_property(GLOBAL APPEND PROPERTY CORVANE_SHIPPED_MAPS ${map})
endfunction()
