# The names of a Windows export list `def` that begin with `prefix`, without
# their stdcall decoration, into `out_var`.
function(corvane_def_names def prefix out_var)
  file(STRINGS ${def} def_lines REGEX "^[ \t]+${prefix}")
  set(names "")
  foreach(line IN LISTS def_lines)
    string(REGEX REPLACE "^[ \t]+([A-Za-z_]+).*" "\\1" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

# The host build's linker version script `map`: those names are exported,
# nothing else.
function(corvane_export_map def prefix map)
  corvane_def_names(${def} ${prefix} names)
  list(JOIN names "; " exported)
  file(WRITE ${map} "{ global: ${exported}; local: *; };\n")
endfunction()
