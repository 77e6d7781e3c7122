# The version resource of a shipped Windows file, and for programs also the
# application manifest.

# corvane_version_resource(target file_name file_type description comments [SIMULATION])
# The simulation's file version has 1 for its last part where the real
# files have 0, and "-simulation" after its text.
function(corvane_version_resource target file_name file_type description comments)
  cmake_parse_arguments(PARSE_ARGV 5 resource "SIMULATION" "" "")
  set(corvane_file_name ${file_name})
  get_filename_component(corvane_internal_name ${file_name} NAME_WE)
  set(corvane_file_type ${file_type})
  set(corvane_description "${description}")
  set(corvane_comments "${comments}")
  if(resource_SIMULATION)
    set(corvane_file_build 1)
    set(corvane_file_version ${PROJECT_VERSION}-simulation)
    set(corvane_product_name "Corvane simulation")
  else()
    set(corvane_file_build 0)
    set(corvane_file_version ${PROJECT_VERSION})
    set(corvane_product_name "Corvane")
  endif()
  if(file_type STREQUAL "VFT_APP")
    set(manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/program.manifest.in ${manifest} @ONLY)
    # 1 and 24: the manifest a process is created with, as a manifest resource.
    set(corvane_manifest_resource "1 24 \"${manifest}\"")
  else()
    set(corvane_manifest_resource "")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# A shipped program: its version resource, and the manifest that makes its
# ANSI calls take UTF-8 and lets its paths exceed MAX_PATH.
function(corvane_windows_program target description comments)
  corvane_version_resource(${target} ${target}.exe VFT_APP "${description}" "${comments}")
  corvane_shipped_binary(${target})
endfunction()
