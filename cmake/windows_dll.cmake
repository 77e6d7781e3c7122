# What every corvane.dll has, the real one and the simulation: the one
# export list with its ordinals, the plain names, and the version resource,
# whose description is given.
function(corvane_windows_dll target description)
  set(corvane_file_description "${description}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/src/corvane.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/corvane.def ${rc})
  target_link_options(${target} PRIVATE -Wl,--kill-at)
endfunction()
